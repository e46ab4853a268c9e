// bd-factory: the factory test tool's side of the BD factory socket, the
// mapped "/dev/socket/bd_factory". One command from the command line, or
// one per line from standard input.
#include <android-base/unique_fd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/device_path.h"
#include "sim/sim-common/identity.h"
#include "tools/bd-factory/factory_commands.h"

namespace {

using android::base::unique_fd;

constexpr char kDefaultSocket[] = "/dev/socket/bd_factory";
// After the first bytes of an answer, how long to wait for the rest.
constexpr int kAnswerTailMs = 100;
// After a command the server does not answer, so that the next command
// arrives in a read of its own.
constexpr int kUnansweredPauseMs = 200;

void Usage(FILE* out, const char* self) {
    std::fprintf(out,
                 "usage: %s [--root DIR] [--socket PATH] [--timeout-ms MS]\n"
                 "          [--as-uid UID [--with-group GID]] [COMMAND [ARGUMENT]]\n"
                 "Sends COMMAND to the BD factory socket (default: the mapped %s) and\n"
                 "prints the answer. Without COMMAND, reads one command per line from\n"
                 "standard input (blank lines and lines starting with # are skipped).\n\n"
                 "Commands:\n",
                 self, kDefaultSocket);
    size_t count = 0;
    const bdfactory::Command* cmds = bdfactory::Commands(&count);
    for (size_t i = 0; i < count; ++i) {
        // Three spaces stand in for "ARG" so that the help texts line up.
        std::fprintf(out, "  %-11s %s%s  %s\n", cmds[i].name, cmds[i].needsText ? "ARG" : "",
                     cmds[i].needsText ? "" : "   ", cmds[i].help);
    }
    std::fprintf(out,
                 "  %-11s CODE [TEXT]  any code byte, the rest of the line its text (no wait\n"
                 "                    when the server does not answer that code)\n\n"
                 "Warning: start and stop take the chip from whoever has it. On a phone whose\n"
                 "host has the chip on, start restarts it for diagnostics and stop switches it\n"
                 "off under the host; the host is not told.\n\n"
                 "Options:\n"
                 "  --root DIR       device root (sets BSPADAPTEE_ROOT)\n"
                 "  --socket PATH    connect to PATH as given\n"
                 "  --timeout-ms MS  wait this long for each answer (default 30000)\n"
                 "  --as-uid UID     drop to this user and group id before connecting\n"
                 "  --with-group GID ... keeping GID as the one supplementary group\n"
                 "  --explain        name the fields of an answer and say what an ERROR\n"
                 "                   answers, beside it (the default on a terminal)\n"
                 "  --raw            the answers alone (the default otherwise)\n\n"
                 "Each answer is printed on a line of its own, bytes outside printable\n"
                 "ASCII escaped (\\0, \\n, \\r, \\xHH). The server closes the connection after\n"
                 "stop; a later command connects again. Read from standard input, every\n"
                 "line is checked before the first is sent: one bad line sends nothing.\n"
                 "Exit status: 0 when every command that the server answers was answered\n"
                 "and no answer was ERROR or NV_VALUE_INVAILD; 1 otherwise; 2 for usage.\n",
                 "raw");
}

// The monotonic clock keeps a change of the system time from stretching or cutting a timeout.
// Nanoseconds are cut to whole milliseconds: 5 s and 2500000 ns give 5002.
long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Keeps one connection across commands. Run connects when there is none, sends, and reads the
// answer; wherever the connection fails or goes silent m_fd is reset, and that makes the next Run
// connect afresh.
class Session {
public:
    Session(std::string path, int timeoutMs) : m_path(std::move(path)), m_timeoutMs(timeoutMs) {}

    // Sends one message and, when answered, reads its answer and prints it,
    // with `explain` its fields' names or what an ERROR answers beside it.
    // False when the command failed (no connection, no answer, a failure
    // answer).
    bool Run(const std::string& command, const std::string& message, bool answered, bool explain) {
        if (!m_fd.ok() && !Connect()) return false;
        // The message must go out in one send, because the server takes each read as a whole
        // command: the rest of a short send would arrive as a command of its own. So a short count
        // is a failure and is not resumed. MSG_NOSIGNAL turns a closed peer into EPIPE instead of
        // a signal.
        if (TEMP_FAILURE_RETRY(send(m_fd.get(), message.data(), message.size(), MSG_NOSIGNAL)) !=
            static_cast<ssize_t>(message.size())) {
            // A refused peer may be closed before its command is out.
            if (errno == EPIPE || errno == ECONNRESET) {
                std::fprintf(stderr, "bd-factory: connection closed by the server (%s)\n",
                             std::strerror(errno));
            } else {
                std::fprintf(stderr, "bd-factory: send failed: %s\n", std::strerror(errno));
            }
            m_fd.reset();
            return false;
        }
        // Counts as success once the bytes are sent, as there is no answer to judge by.
        if (!answered) {
            usleep(kUnansweredPauseMs * 1000);
            return true;
        }
        std::string answer;
        const bool got = ReadAnswer(&answer);
        if (!got) return false;
        std::string note;
        if (explain) {
            // EncodeMessage puts the code first in every message, so message[0] exists and gives
            // "raw" its code.
            note = answer == "ERROR"
                       ? bdfactory::ErrorMeaning(command, static_cast<uint8_t>(message[0]))
                       : bdfactory::NamedFields(command, answer);
        }
        // A gpio-read answer with notes prints as: 3,1,0  (gpio_index=3 gpio_status=1
        // gpio_extra=0). Without a note the line is the escaped answer alone.
        std::printf("%s%s%s%s\n", bdfactory::Printable(answer).c_str(), note.empty() ? "" : "  (",
                    note.c_str(), note.empty() ? "" : ")");
        // Output to a pipe is buffered; flushing lets a reader see each answer before the next
        // command runs.
        std::fflush(stdout);
        return !bdfactory::IsFailureAnswer(answer);
    }

private:
    bool Connect() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The comparison is >= because the terminating zero must fit too; the copy below takes
        // size() + 1 bytes.
        if (m_path.size() >= sizeof(addr.sun_path)) {
            std::fprintf(stderr, "bd-factory: socket path too long: %s\n", m_path.c_str());
            return false;
        }
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
        // Held locally until connected: a failed attempt closes the socket on return, and m_fd
        // never holds one that is not connected.
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.ok() || TEMP_FAILURE_RETRY(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr),
                                                   sizeof(addr))) != 0) {
            std::fprintf(stderr, "bd-factory: connect %s: %s\n", m_path.c_str(),
                         std::strerror(errno));
            return false;
        }
        m_fd = std::move(fd);
        return true;
    }

    // The bytes of one answer: whatever arrives first, and what follows
    // within a short pause.
    bool ReadAnswer(std::string* answer) {
        // The deadline limits the wait for the first bytes only. Once they are in, each further
        // piece gets a new short wait.
        const long deadline = NowMs() + m_timeoutMs;
        bool first = true;
        for (;;) {
            // Worked out anew on each pass: with a timeout of 30000, a signal after 12000 ms
            // leaves 18000 and not the full time again.
            const long left = first ? deadline - NowMs() : kAnswerTailMs;
            if (left <= 0) break;
            pollfd p{m_fd.get(), POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            // A timeout is also the normal end of an answer: after the first bytes, silence for
            // kAnswerTailMs means that it is complete.
            if (r <= 0) break;
            char buf[1024];
            const ssize_t n = TEMP_FAILURE_RETRY(recv(m_fd.get(), buf, sizeof(buf), 0));
            // Bytes received before the close still count, since first is then false and the
            // function returns true. The reset makes the next command connect again.
            if (n <= 0) {
                // The server closes after stop, and closes a refused peer at once.
                m_fd.reset();
                break;
            }
            answer->append(buf, static_cast<size_t>(n));
            first = false;
        }
        // Not one byte came. Whether m_fd is still open tells a timeout from a connection that was
        // closed.
        if (first) {
            std::fprintf(stderr, "bd-factory: %s\n",
                         m_fd.ok() ? "no answer" : "connection closed by the server");
            // After a timeout the connection is dropped too, or a late answer would be read as the
            // answer to the next command.
            m_fd.reset();
            return false;
        }
        return true;
    }

    std::string m_path;
    int m_timeoutMs;
    unique_fd m_fd;
};

// "name rest of line" -> name and argument.
void SplitCommand(const std::string& line, std::string* name, std::string* arg, bool* hasArg) {
    // "gpio-write 3,1" gives the name gpio-write and the argument "3,1". A single trailing space,
    // as in "query ", counts as no argument. Without a space, npos makes the whole line the name.
    const size_t sp = line.find(' ');
    *name = line.substr(0, sp);
    *hasArg = sp != std::string::npos && sp + 1 < line.size();
    *arg = *hasArg ? line.substr(sp + 1) : "";
}

}  // namespace

// Works in a fixed order: read the options, settle the socket path, change user, build all the
// messages, and only then connect and send.
int main(int argc, char** argv) {
    std::string socketPath;
    int timeoutMs = 30000;
    long asUid = -1;
    long withGroup = -1;
    int explain = -1;  // unset: a terminal gets the notes
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that wants a value but stands last matches none of the value branches and ends
        // in the "--" branch, as a usage error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, argv[0]);
            return 0;
        } else if (hasValue && arg == "--root") {
            // Set during parsing, so it is in place before MapDevicePath maps the default socket
            // further down.
            setenv(bsp::platform::kRootEnv, argv[++i], 1);
        } else if (hasValue && arg == "--socket") {
            socketPath = argv[++i];
        } else if (hasValue && arg == "--timeout-ms") {
            timeoutMs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else if (hasValue && arg == "--with-group") {
            withGroup = std::strtol(argv[++i], nullptr, 10);
        } else if (hasValue && arg == "--as-uid") {
            asUid = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--explain" || arg == "--raw") {
            // When both are given, the later one wins.
            explain = arg == "--explain" ? 1 : 0;
        } else if (arg.rfind("--", 0) == 0) {
            Usage(stderr, argv[0]);
            return 2;
        } else {
            // The first word that is not an option starts the command, so later words may begin
            // with "--" and still belong to its argument.
            break;
        }
    }
    // strtol returns 0 for text without digits, so a value like "abc" is refused here as well.
    if (timeoutMs <= 0) {
        Usage(stderr, argv[0]);
        return 2;
    }
    // A path from --socket is used as given; only the default is mapped.
    if (socketPath.empty()) socketPath = bsp::platform::MapDevicePath(kDefaultSocket);
    // send already suppresses the signal for the socket. This covers standard output: with its
    // reader gone, writes fail instead of ending the tool halfway through a script.
    signal(SIGPIPE, SIG_IGN);
    // Must come before the session connects, so that the connection is made under the new
    // identity. A negative asUid means that the option was not given, and then --with-group has no
    // effect either.
    if (asUid >= 0 && !simcommon::BecomeUser(static_cast<uid_t>(asUid), withGroup)) {
        std::fprintf(stderr, "bd-factory: cannot become uid %ld: %s\n", asUid, std::strerror(errno));
        return 1;
    }

    // Decided by standard output, not input: a script typed or piped in still gets notes when the
    // answers go to a terminal.
    if (explain < 0) explain = isatty(STDOUT_FILENO) ? 1 : 0;

    // A command ready to send: its name, kept for the notes, the encoded bytes, and whether to
    // wait for an answer.
    struct Message {
        std::string command;
        std::string bytes;
        bool answered = false;
    };
    // One command as a line has it: its name and the rest of the line.
    auto build = [](const std::string& line, Message* m, std::string* error) {
        std::string text;
        bool hasText = false;
        SplitCommand(line, &m->command, &text, &hasText);
        return bdfactory::BuildMessage(m->command, text, hasText, &m->bytes, &m->answered, error);
    };

    std::vector<Message> messages;
    std::string error;
    if (i < argc) {
        // The words after the command are its argument, as the rest of a line.
        std::string line = argv[i];
        // Joined with single spaces, so the words raw, 0x10 and A,2 become "raw 0x10 A,2" and take
        // the same path as a line from standard input.
        for (int w = i + 1; w < argc; ++w) line += std::string(" ") + argv[w];
        Message m;
        if (!build(line, &m, &error)) {
            std::fprintf(stderr, "bd-factory: %s\n", error.c_str());
            return 2;
        }
        messages.push_back(m);
    } else {
        // Every line is checked before any is sent: a script with a bad line
        // leaves the chip alone.
        std::string line;
        // Counts skipped lines too, so that the number in an error matches the line in the script.
        int number = 0;
        bool bad = false;
        while (std::getline(std::cin, line)) {
            ++number;
            // Lines from a file with CRLF ends would otherwise send the carriage return as part of
            // the text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A # starts a comment only as the first character; later in the line it is ordinary
            // text.
            if (line.empty() || line[0] == '#') continue;
            Message m;
            if (!build(line, &m, &error)) {
                std::fprintf(stderr, "bd-factory: line %d: %s\n", number, error.c_str());
                // Reading goes on, so one run reports all the bad lines.
                bad = true;
                continue;
            }
            messages.push_back(m);
        }
        if (bad) {
            std::fprintf(stderr, "bd-factory: nothing sent\n");
            return 2;
        }
    }

    // One session for the whole list, so commands share a connection for as long as it lasts.
    Session session(socketPath, timeoutMs);
    int status = 0;
    for (const Message& m : messages) {
        // A failed command does not stop those after it, but the exit status stays 1. With no
        // messages at all, nothing connects and the status is 0.
        if (!session.Run(m.command, m.bytes, m.answered, explain == 1)) status = 1;
    }
    return status;
}
