// eph-client-sim: plays the local ephemeris client on the mapped
// "/data/vendor/gnss/ctrl2adapter_eph". See README.md.
#include <android-base/file.h>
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
#include <string>
#include <vector>

#include "platform/device_path.h"
#include "sim/eph-client-sim/eph_decode.h"
#include "sim/sim-common/identity.h"

namespace {

using android::base::unique_fd;

// Mapped through MapDevicePath when used as the default; a path given with --socket is taken as it
// is.
constexpr char kDefaultSocket[] = "/data/vendor/gnss/ctrl2adapter_eph";

void Usage(FILE* out, const char* self) {
    std::fprintf(
        out,
        "usage: %s [--root DIR] [--socket PATH] [--connect-ms MS]\n"
        "          [--as-uid UID [--with-group GID]]\n"
        "          [--send MSGID HEX]... [--send-raw MSGID MSGLEN HEX]... [--short-header]\n"
        "          [--shutdown] [--pause MS]... [--frames N | --expect-close] [--timeout-ms MS]\n"
        "  --root DIR              device root (sets BSPADAPTEE_ROOT)\n"
        "  --socket PATH           connect to PATH as given (default: the mapped %s)\n"
        "  --connect-ms MS         keep trying to connect this long (default 5000)\n"
        "  --as-uid UID            drop to this user and group id before connecting\n"
        "  --with-group GID        ... keeping GID as the one supplementary group\n"
        "  --send MSGID HEX        a request: the body bytes, msgLen = their count - 1\n"
        "  --send-raw MSGID LEN HEX  a header announcing LEN, then exactly the bytes HEX\n"
        "  --short-header          10 header bytes, then end the sending side\n"
        "  --shutdown              end the sending side (reading goes on)\n"
        "  --pause MS              wait between two sends\n"
        "  --frames N              succeed once N frames have arrived\n"
        "  --expect-close          succeed when the adapter closes the connection\n"
        "  --timeout-ms MS         stop reading after this long (default 10000)\n"
        "Prints one line per frame received on stdout; status on stderr.\n"
        "Exit status: 0 done, 1 connect/read failure or expectation not met, 2 usage.\n",
        self, kDefaultSocket);
}

// Actions run in command-line order. kSend serves both --send and --send-raw, which differ only in
// how msgLen is set.
enum class StepKind { kSend, kShortHeader, kShutdown, kPause };
struct Step {
    StepKind kind;
    // Stays all zero for --short-header, so that step sends ten zero bytes.
    ephsim::Header header{};
    std::string body;
    long pauseMs = 0;
};

// Base 0 accepts decimal, 0x and octal forms: "0x501" gives 1281 and "010" gives 8. Text without
// digits, trailing characters, overflow and values above max are refused, leaving *out as it was.
// A leading '-' needs its own test because strtoull would wrap the value instead of failing.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
    *out = v;
    return true;
}

// Uses the monotonic clock, so setting the system time doesn't move a deadline.
long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Tries every 20 ms until connectMs has passed, which lets the client start before the adapter
// listens. The time is checked after an attempt, so 0 still means one try. The caller owns the
// returned descriptor and must test it with ok().
unique_fd Connect(const std::string& path, long connectMs) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero copied below needs a byte.
    if (path.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "eph-client-sim: socket path too long: %s\n", path.c_str());
        return unique_fd();
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const long until = NowMs() + connectMs;
    for (;;) {
        // Each attempt gets a fresh socket; the failed one is closed when fd leaves scope.
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.ok()) return fd;
        if (TEMP_FAILURE_RETRY(
                connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) == 0) {
            return fd;
        }
        if (NowMs() >= until) {
            std::fprintf(stderr, "eph-client-sim: connect %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return unique_fd();
        }
        usleep(20 * 1000);
    }
}

// SIGPIPE is ignored, so a closed socket shows as a failed write.
bool WriteAll(int fd, const std::string& bytes) {
    return android::base::WriteFully(fd, bytes.data(), bytes.size());
}

enum class Read { kOk, kClosed, kTimeout, kError };

// Exactly len bytes before the deadline.
Read ReadExactly(int fd, uint8_t* buf, size_t len, long deadline) {
    // A length of 0 returns kOk without polling, which is how a frame with an empty body passes.
    // On any other result the bytes read so far are of no use to the caller, as their count isn't
    // returned.
    size_t got = 0;
    while (got < len) {
        // Recomputed on every pass, so signals and partial reads can't stretch the deadline.
        const long left = deadline - NowMs();
        if (left <= 0) return Read::kTimeout;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Read::kError;
        if (r == 0) return Read::kTimeout;
        // The stream may deliver less than asked for, so the loop goes on with the remainder. A
        // hangup also wakes poll and then shows here as 0 bytes.
        const ssize_t n = TEMP_FAILURE_RETRY(recv(fd, buf + got, len - got, 0));
        if (n == 0) return Read::kClosed;
        // A reset counts as a close, so --expect-close accepts both.
        if (n < 0) return errno == ECONNRESET ? Read::kClosed : Read::kError;
        got += static_cast<size_t>(n);
    }
    return Read::kOk;
}

}  // namespace

// Parses the whole command line first, then changes user, connects, runs the steps and only then
// reads frames. A bad option therefore ends the program before anything is sent.
int main(int argc, char** argv) {
    std::string socketPath;
    std::vector<Step> steps;
    long connectMs = 5000;
    long timeoutMs = 10000;
    unsigned long long frames = 0;
    bool expectClose = false;
    long asUid = -1;
    long withGroup = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The number of arguments after this one. Options with values test it before looking
        // ahead, and one that lacks its value or has a bad number, such as "--pause abc", falls
        // through to the usage text and exit status 2.
        const int left = argc - 1 - i;
        unsigned long long n = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, argv[0]);
            return 0;
        } else if (arg == "--short-header") {
            steps.push_back(Step{StepKind::kShortHeader});
        } else if (arg == "--shutdown") {
            steps.push_back(Step{StepKind::kShutdown});
        } else if (arg == "--expect-close") {
            expectClose = true;
        } else if (left >= 1 && arg == "--root") {
            setenv(bsp::platform::kRootEnv, argv[++i], 1);
        } else if (left >= 1 && arg == "--socket") {
            socketPath = argv[++i];
        } else if (left >= 1 && arg == "--connect-ms" && ParseNumber(argv[i + 1], 600000, &n)) {
            connectMs = static_cast<long>(n);
            ++i;
        } else if (left >= 1 && arg == "--timeout-ms" && ParseNumber(argv[i + 1], 600000, &n)) {
            timeoutMs = static_cast<long>(n);
            ++i;
        } else if (left >= 1 && arg == "--frames" && ParseNumber(argv[i + 1], 1000000000, &n)) {
            // 0 has the same effect as leaving the option out: no frame count ends the reading.
            frames = n;
            ++i;
        } else if (left >= 1 && arg == "--with-group" && ParseNumber(argv[i + 1], 0x7fffffff, &n)) {
            withGroup = static_cast<long>(n);
            ++i;
        } else if (left >= 1 && arg == "--as-uid" && ParseNumber(argv[i + 1], 0x7fffffff, &n)) {
            asUid = static_cast<long>(n);
            ++i;
        } else if (left >= 1 && arg == "--pause" && ParseNumber(argv[i + 1], 600000, &n)) {
            Step s{StepKind::kPause};
            s.pauseMs = static_cast<long>(n);
            steps.push_back(s);
            ++i;
        } else if (left >= 2 && arg == "--send") {
            Step s{StepKind::kSend};
            if (!ParseNumber(argv[i + 1], 0xffffffffu, &n) ||
                !ephsim::ParseHex(argv[i + 2], &s.body) || s.body.empty() ||
                s.body.size() > ephsim::kMaxRequestBody) {
                std::fprintf(stderr,
                             "eph-client-sim: --send wants a msgId and 1 to 32 hex bytes\n");
                return 2;
            }
            // msgLen is one less than the body: 24 bytes announce 23. The refusal of an empty body
            // above keeps this subtraction from wrapping.
            s.header = {ephsim::kClientSrcId, ephsim::kClientDstId, static_cast<uint32_t>(n),
                        static_cast<uint32_t>(s.body.size() - 1)};
            steps.push_back(s);
            i += 2;
        } else if (left >= 3 && arg == "--send-raw") {
            Step s{StepKind::kSend};
            unsigned long long len = 0;
            if (!ParseNumber(argv[i + 1], 0xffffffffu, &n) ||
                !ParseNumber(argv[i + 2], 0xffffffffu, &len) ||
                !ephsim::ParseHex(argv[i + 3], &s.body)) {
                std::fprintf(stderr, "eph-client-sim: --send-raw wants msgId, msgLen, hex bytes\n");
                return 2;
            }
            // The announced length isn't compared with the body, so a request can promise more or
            // fewer bytes than it carries. An empty body is accepted here.
            s.header = {ephsim::kClientSrcId, ephsim::kClientDstId, static_cast<uint32_t>(n),
                        static_cast<uint32_t>(len)};
            steps.push_back(s);
            i += 3;
        } else {
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    // Has to wait until parsing is done, because --root sets the environment variable for the
    // mapping and may come anywhere on the command line.
    if (socketPath.empty()) socketPath = bsp::platform::MapDevicePath(kDefaultSocket);
    signal(SIGPIPE, SIG_IGN);

    // Done before connecting, so the socket's file permissions and the credentials the peer sees
    // are those of the new user. Without --with-group the group passed is -1.
    if (asUid >= 0 && !simcommon::BecomeUser(static_cast<uid_t>(asUid), withGroup)) {
        std::fprintf(stderr, "eph-client-sim: cannot become uid %ld: %s\n", asUid,
                     std::strerror(errno));
        return 1;
    }

    unique_fd fd = Connect(socketPath, connectMs);
    if (!fd.ok()) return 1;
    std::fprintf(stderr, "eph-client-sim: connected to %s\n", socketPath.c_str());

    // Nothing is read while the steps run; frames that arrive meanwhile wait in the socket buffer.
    for (const Step& s : steps) {
        if (s.kind == StepKind::kPause) {
            // The parser's limit of 600000 ms gives 600000000 microseconds, which fits in 32 bits.
            usleep(static_cast<useconds_t>(s.pauseMs) * 1000);
            continue;
        }
        if (s.kind == StepKind::kShutdown) {
            shutdown(fd.get(), SHUT_WR);
            continue;
        }
        const std::string header = ephsim::EncodeHeader(s.header);
        // The first 10 of 16 header bytes cover srcId, dstId and half of msgId.
        const std::string bytes =
            s.kind == StepKind::kShortHeader ? header.substr(0, 10) : header + s.body;
        if (!WriteAll(fd.get(), bytes)) {
            // Saved at once, since the output calls below may change errno.
            const int err = errno;
            // The adapter may close a connection before it is written to.
            if (err == EPIPE || err == ECONNRESET) {
                std::fprintf(stderr, "eph-client-sim: closed by the adapter after 0 frames\n");
                return expectClose ? 0 : 1;
            }
            std::fprintf(stderr, "eph-client-sim: send failed: %s\n", std::strerror(err));
            return 1;
        }
        // Ends the sending side, so the adapter meets the end of the stream inside the header
        // instead of waiting for the rest.
        if (s.kind == StepKind::kShortHeader) shutdown(fd.get(), SHUT_WR);
    }

    // Starts after the last step and covers all frames together, so pauses don't use it up and a
    // steady flow of frames doesn't extend it.
    const long deadline = NowMs() + timeoutMs;
    unsigned long long got = 0;
    std::vector<uint8_t> body(ephsim::kMaxBodyFromAdapter);
    for (;;) {
        // Checked before each read, so the program ends right after frame N without waiting for
        // more data.
        if (frames > 0 && got >= frames) return 0;
        uint8_t head[ephsim::kHeaderLen];
        Read r = ReadExactly(fd.get(), head, sizeof(head), deadline);
        if (r == Read::kOk) {
            const ephsim::Header h = ephsim::ReadHeader(head);
            // Must come before the body is read, because msgLen is the number of bytes written
            // into the fixed-size buffer.
            if (h.msgLen > ephsim::kMaxBodyFromAdapter) {
                std::fprintf(stderr, "eph-client-sim: bad frame: msgLen %u\n", h.msgLen);
                return 1;
            }
            r = ReadExactly(fd.get(), body.data(), h.msgLen, deadline);
            if (r == Read::kOk) {
                std::printf("%s\n", ephsim::DescribeFrame(h, body.data(), h.msgLen).c_str());
                // Stdout is block-buffered on a pipe, so without the flush a script reading it
                // would see frames late.
                std::fflush(stdout);
                ++got;
                continue;
            }
        }
        // Reached from a failed header or body read alike; a frame cut off in its body isn't
        // counted.
        switch (r) {
            case Read::kClosed:
                std::fprintf(stderr, "eph-client-sim: closed by the adapter after %llu frames\n",
                             got);
                // A close is a failure only when a frame count is still open: with --frames 3 and
                // two received the status is 1.
                return expectClose || frames == 0 ? 0 : 1;
            case Read::kTimeout:
                std::fprintf(stderr, "eph-client-sim: timeout after %llu frames\n", got);
                // With neither expectation set, running until the timeout is the normal end and
                // gives 0. A missing close or missing frames give 1.
                return expectClose || frames > 0 ? 1 : 0;
            default:
                std::fprintf(stderr, "eph-client-sim: read failed: %s\n", std::strerror(errno));
                return 1;
        }
    }
}
