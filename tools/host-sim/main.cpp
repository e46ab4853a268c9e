// bsp-host-sim: plays the host hardware service against the library's
// adapters, one session per adapter, with each adapter's peers simulated,
// and prints a transcript of what crosses each interface. `--help` lists
// the options, the commands and the exit status.
#include <android/log.h>
#include <getopt.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim-common/peer_process.h"
#include "tools/host-sim/record_watcher.h"
#include "tools/host-sim/session.h"
#include "tools/host-sim/transcript.h"

namespace {

using hostsim::ScriptLine;
using hostsim::SessionType;

bool g_verbose = false;

// Exit status.
constexpr int kPassed = 0;
constexpr int kStepFailed = 1;
constexpr int kUsage = 2;
constexpr int kPeerFailed = 3;

// A session that has not ended by then is stopped (its own steps all have
// deadlines far shorter).
constexpr int kSessionLimitMs = 30 * 60 * 1000;

void Usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: bsp-host-sim [--session NAME] [-i | --script FILE] [-c COMMAND]... [-q] [-v]\n"
        "                    [--json FILE] [--record FILE] [--keep-going] [--root DIR]\n"
        "                    [--keep-root] [--sim PATH] [--print-script] [NAME]\n"
        "Plays the host hardware service against the library's adapters, with their\n"
        "peers simulated, and prints a transcript of every step: the host call and its\n"
        "result, the frames on the wire, the callbacks and the records it caused.\n"
        "\n"
        "  --session NAME     the adapter session (default tt); 'all' runs each in turn,\n"
        "                     each in a process of its own;\n"
        "                     a session's NAME after the options does the same\n"
        "  -i, --interactive  start up, then one command per line from stdin\n"
        "  --script FILE      start up, run the lines of FILE, shut down\n"
        "  --print-script     print the session's scripted steps as a script and exit\n"
        "  -c COMMAND         a simulator command given at its start (repeatable)\n"
        "  -q, --quiet        print only the summary\n"
        "  -v, --verbose      also show the library's log lines on stderr\n"
        "  --json FILE        also write the transcript to FILE as JSON lines\n"
        "  --record FILE      write the lines that ran to FILE, for --script\n"
        "  --keep-going       go on after the peer stopped answering (normally the\n"
        "                     remaining steps are skipped)\n"
        "  --root DIR         device root (default: a fresh folder under /tmp)\n"
        "  --keep-root        keep the device root afterwards\n"
        "  --sim PATH         the session's simulator: the TT stack simulator's or the\n"
        "                     BD chip-service simulator's executable, the folder of the\n"
        "                     Sirocco chip libraries\n"
        "  -h, --help         this text\n"
        "\n"
        "-c commands and script files are checked before anything starts. In a script,\n"
        "sim lines before the first host command are given to the simulator at its\n"
        "start, like -c; later ones run at their place. Script and interactive lines:\n"
        "  # comment, == section, sim <command>, [!]<command> [arg], session\n");
    for (const SessionType* type : hostsim::SessionTypes()) {
        std::fprintf(out, "\nSession %s: %s. Commands:\n%s", type->name, type->summary,
                     hostsim::CommandHelp(*type).c_str());
    }
    std::fprintf(
        out,
        "\n"
        "Environment:\n"
        "  BSPADAPTEE_ROOT      set to the device root for the library and the simulators;\n"
        "                       a value it inherits is not used (--root chooses the root)\n"
        "  BSPADAPTEE_EMULATOR  put in front of every simulator it starts, e.g.\n"
        "                       \"qemu-aarch64 -L /\" for an Arm build\n"
        "\n"
        "Exit status:\n"
        "  0  every step gave what was expected\n"
        "  1  a step failed; the summary names each and the cause\n"
        "  2  a bad option, -c command or script line: nothing was started\n"
        "  3  a simulated peer could not start or exited early\n");
}

// One line on stderr; options get a pointer to the help.
int UsageError(const std::string& message, bool hint = false) {
    std::fprintf(stderr, "bsp-host-sim: %s%s\n", message.c_str(),
                 hint ? " (bsp-host-sim --help lists the options)" : "");
    return kUsage;
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// Which of two exit statuses says more: a peer that failed, then a failed
// step, then success.
int Worse(int a, int b) {
    const auto rank = [](int status) {
        return status == kPassed ? 0 : status == kStepFailed ? 1 : status == kPeerFailed ? 2 : 3;
    };
    return rank(a) >= rank(b) ? a : b;
}

// --session all: every session in a process of its own, one after another,
// as each adapter has a host process of its own on the phone. The BD
// adapter's threads and class-wide state last as long as their process, so
// a second BD session in the same process would find the first one's chip
// state. Each prints its own transcript and summary; with --json their
// lines follow each other in FILE.
int RunSessionsApart(const std::vector<const SessionType*>& types,
                     const std::vector<std::string>& passOn, const std::string& jsonPath) {
    std::error_code ec;
    const std::string self = std::filesystem::canonical("/proc/self/exe", ec).string();
    if (ec) {
        std::fprintf(stderr, "bsp-host-sim: cannot find this program: %s\n", ec.message().c_str());
        return kUsage;
    }
    std::ofstream json;
    if (!jsonPath.empty()) {
        json.open(jsonPath, std::ios::binary | std::ios::trunc);
        if (!json) {
            return UsageError(jsonPath + ": cannot be written");
        }
    }
    int worst = kPassed;
    for (const SessionType* type : types) {
        std::vector<std::string> args = passOn;
        args.insert(args.end(), {"--session", type->name});
        const std::string part = jsonPath + "." + type->name;
        if (!jsonPath.empty()) {
            args.insert(args.end(), {"--json", part});
        }
        std::fflush(stdout);
        simcommon::PeerProcess session(std::string(type->name) + " session");
        session.ShareStdio();
        if (!session.Start(self, args)) {
            std::fprintf(stderr, "bsp-host-sim: the %s session could not be run\n", type->name);
            worst = Worse(worst, kStepFailed);
            continue;
        }
        const int exit = session.Wait(kSessionLimitMs);
        if (exit < 0) {
            std::printf("session %s: FAIL, ended by signal %d\n", type->name, session.TermSignal());
            worst = Worse(worst, kStepFailed);
        } else {
            std::printf(
                "session %s: %s\n", type->name,
                exit == kPassed ? "PASS" : ("FAIL, exit status " + std::to_string(exit)).c_str());
            worst = Worse(worst, exit);
        }
        if (!jsonPath.empty()) {
            std::string text;
            if (ReadFile(part, &text)) {
                json << text;
            }
            std::filesystem::remove(part, ec);
        }
    }
    std::printf("sessions: %zu, RESULT: %s\n", types.size(), worst == kPassed ? "PASS" : "FAIL");
    return worst;
}

// Writes every line that ran, in script form.
class Recorder {
public:
    bool Open(const std::string& path) {
        m_out.open(path, std::ios::trunc);
        return m_out.good();
    }
    void Add(const ScriptLine& line) {
        if (m_out.is_open()) {
            m_out << hostsim::FormatScriptLine(line) << '\n' << std::flush;
        }
    }

private:
    std::ofstream m_out;
};

struct Run {
    hostsim::Session& session;
    hostsim::Transcript& transcript;
    const SessionType& type;
    Recorder& recorder;
    bool keepGoing;
};

void RunLine(Run& run, const ScriptLine& line);

// Runs script lines; once the peer has stopped answering the rest is
// skipped, unless asked to keep going.
void RunLines(Run& run, const std::vector<ScriptLine>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!run.keepGoing && run.session.Stalled()) {
            const auto steps = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                             lines.end(), [](const ScriptLine& l) {
                                                 return l.kind == ScriptLine::Kind::kHost ||
                                                        l.kind == ScriptLine::Kind::kSim;
                                             });
            run.transcript.Note("the peer stopped answering: " + std::to_string(steps) +
                                " steps skipped (--keep-going runs them)");
            return;
        }
        RunLine(run, lines[i]);
    }
}

void RunLine(Run& run, const ScriptLine& line) {
    switch (line.kind) {
        case ScriptLine::Kind::kSection:
            run.recorder.Add(line);
            run.transcript.Section(line.text);
            break;
        case ScriptLine::Kind::kSim: {
            run.recorder.Add(line);
            run.transcript.Begin("sim", {line.text}, hostsim::Expect::kSuccess);
            std::string why;
            const bool ok = run.session.SimCommand(line.text, &why);
            run.transcript.Check("the simulator took the command", ok, ok ? "ok" : why, "ok");
            run.transcript.End();
            break;
        }
        case ScriptLine::Kind::kHost:
            run.recorder.Add(line);
            run.session.Run(line.text, line.arg, line.expect);
            break;
        case ScriptLine::Kind::kSession: {
            std::vector<ScriptLine> lines;
            std::string why;
            if (hostsim::ParseScript(run.type.defaultScript, run.type.name, run.type, &lines, &why)) {
                RunLines(run, lines);
            }
            break;
        }
        case ScriptLine::Kind::kNone:
            break;
    }
}

void Interactive(Run& run) {
    run.transcript.Section("interactive: one command per line, 'help' lists them, 'quit' ends");
    const bool tty = isatty(STDIN_FILENO) != 0;
    std::string raw;
    while ((tty ? std::cout << "host> " << std::flush : std::cout), std::getline(std::cin, raw)) {
        const auto begin = raw.find_first_not_of(" \t\r");
        const std::string text = begin == std::string::npos ? "" : raw.substr(begin);
        if (text == "quit" || text == "exit") {
            break;
        }
        if (text == "help") {
            std::cout << hostsim::CommandHelp(run.type) << std::flush;
            continue;
        }
        ScriptLine line;
        std::string why;
        if (!hostsim::ParseScriptLine(text, run.type, &line, &why)) {
            std::cout << "error: " << why << std::endl;
            continue;
        }
        RunLine(run, line);
    }
}

}  // namespace

// The library logs through __android_log_print; the transcript is the
// readable account, so its lines show only when asked for.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (!g_verbose) {
        return 0;
    }
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return std::fprintf(stderr, "log %d %s: %s\n", prio, tag ? tag : "", buf);
}

int main(int argc, char** argv) {
    bool quiet = false;
    bool interactive = false;
    bool keepRoot = false;
    bool keepGoing = false;
    bool printScript = false;
    std::string sessionName = "tt";
    std::string root;
    std::string simPath;
    std::string scriptPath;
    std::string jsonPath;
    std::string recordPath;
    std::vector<std::string> simCommands;
    enum LongOnly {
        kRoot = 256,
        kKeepRoot,
        kSim,
        kSession,
        kScript,
        kJson,
        kRecord,
        kKeepGoing,
        kPrintScript,
    };
    static const option kOptions[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"interactive", no_argument, nullptr, 'i'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"root", required_argument, nullptr, kRoot},
        {"keep-root", no_argument, nullptr, kKeepRoot},
        {"sim", required_argument, nullptr, kSim},
        {"session", required_argument, nullptr, kSession},
        {"script", required_argument, nullptr, kScript},
        {"json", required_argument, nullptr, kJson},
        {"record", required_argument, nullptr, kRecord},
        {"keep-going", no_argument, nullptr, kKeepGoing},
        {"print-script", no_argument, nullptr, kPrintScript},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":qivhc:", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 'q':
                quiet = true;
                break;
            case 'i':
                interactive = true;
                break;
            case 'v':
                g_verbose = true;
                break;
            case 'c':
                simCommands.push_back(optarg);
                break;
            case 'h':
                Usage(stdout);
                return kPassed;
            case kRoot:
                root = optarg;
                break;
            case kKeepRoot:
                keepRoot = true;
                break;
            case kSim:
                simPath = optarg;
                break;
            case kSession:
                sessionName = optarg;
                break;
            case kScript:
                scriptPath = optarg;
                break;
            case kJson:
                jsonPath = optarg;
                break;
            case kRecord:
                recordPath = optarg;
                break;
            case kKeepGoing:
                keepGoing = true;
                break;
            case kPrintScript:
                printScript = true;
                break;
            case ':':
                return UsageError(std::string("option ") + argv[optind - 1] + " needs a value",
                                  true);
            default:
                return UsageError(std::string("unknown option ") + argv[optind - 1], true);
        }
    }
    // A session's name after the options picks it, as --session does.
    if (optind + 1 == argc && hostsim::FindSession(argv[optind]) != nullptr) {
        sessionName = argv[optind++];
    }
    if (optind != argc) {
        return UsageError(std::string("unexpected argument '") + argv[optind] + "'", true);
    }

    // Everything that can be checked is checked before anything starts.
    std::vector<const SessionType*> types;
    if (sessionName == "all") {
        types = hostsim::SessionTypes();
    } else if (const SessionType* type = hostsim::FindSession(sessionName); type != nullptr) {
        types.push_back(type);
    } else {
        std::string names;
        for (const SessionType* t : hostsim::SessionTypes()) {
            names += std::string(" ") + t->name;
        }
        return UsageError("unknown session '" + sessionName + "'; sessions:" + names + " all");
    }
    const bool oneSession = types.size() == 1;
    if (interactive && !scriptPath.empty()) {
        return UsageError("-i and --script exclude each other");
    }
    if (!oneSession && (interactive || !scriptPath.empty() || !simCommands.empty() || printScript ||
                        !simPath.empty() || !recordPath.empty())) {
        return UsageError("-i, --script, --record, -c, --sim and --print-script need one session");
    }
    if (!oneSession) {
        std::vector<std::string> passOn;
        for (const auto& [on, flag] :
             {std::pair{quiet, "-q"}, std::pair{g_verbose, "-v"},
              std::pair{keepRoot, "--keep-root"}, std::pair{keepGoing, "--keep-going"}}) {
            if (on) {
                passOn.emplace_back(flag);
            }
        }
        if (!root.empty()) {
            passOn.insert(passOn.end(), {"--root", root});
        }
        return RunSessionsApart(types, passOn, jsonPath);
    }
    if (printScript) {
        std::fputs(types.front()->defaultScript, stdout);
        return kPassed;
    }
    for (const std::string& command : simCommands) {
        std::string why;
        if (!types.front()->checkSimCommand(command, &why)) {
            return UsageError(std::string("-c '").append(command).append("': ").append(why));
        }
    }
    std::vector<ScriptLine> script;
    if (!scriptPath.empty()) {
        std::string text;
        if (!ReadFile(scriptPath, &text)) {
            return UsageError(scriptPath + ": cannot be read");
        }
        std::string why;
        if (!hostsim::ParseScript(text, scriptPath, *types.front(), &script, &why)) {
            return UsageError(why);
        }
        // Simulator lines before the first host step configure its start.
        size_t i = 0;
        while (i < script.size() && script[i].kind != ScriptLine::Kind::kHost &&
               script[i].kind != ScriptLine::Kind::kSession) {
            if (script[i].kind == ScriptLine::Kind::kSim) {
                simCommands.push_back(script[i].text);
                script.erase(script.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    Recorder recorder;
    if (!recordPath.empty() && !recorder.Open(recordPath)) {
        return UsageError(recordPath + ": cannot be written");
    }

    bool ownRoot = false;
    if (root.empty()) {
        char tmpl[] = "/tmp/bsphostXXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("bsp-host-sim: mkdtemp");
            return kUsage;
        }
        root = tmpl;
        ownRoot = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    setenv("BSPADAPTEE_ROOT", root.c_str(), 1);

    hostsim::Transcript::Options options;
    options.quiet = quiet;
    options.progressOnStderr = isatty(STDERR_FILENO) != 0;
    hostsim::Transcript transcript(options);
    if (!jsonPath.empty()) {
        std::string why;
        if (!transcript.OpenJson(jsonPath, &why)) {
            return UsageError(why);
        }
    }
    transcript.Line("setup", "device root " + root);
    for (const std::string& command : simCommands) {
        ScriptLine line;
        line.kind = ScriptLine::Kind::kSim;
        line.text = command;
        recorder.Add(line);
    }

    hostsim::RecordWatcher records(transcript);
    records.Start();
    hostsim::Session* current = nullptr;
    transcript.SetFlush([&] {
        if (current != nullptr) {
            current->Flush();
        }
        records.Drain();
    });
    for (const SessionType* type : types) {
        transcript.SetSession(type->name);
        hostsim::SessionContext context{transcript, records, root, simPath, simCommands};
        std::unique_ptr<hostsim::Session> session = type->create(context);
        current = session.get();
        Run run{*session, transcript, *type, recorder, keepGoing};
        if (session->StartUp()) {
            if (interactive) {
                Interactive(run);
            } else if (!scriptPath.empty()) {
                RunLines(run, script);
            } else {
                ScriptLine all;
                all.kind = ScriptLine::Kind::kSession;
                RunLine(run, all);
            }
        }
        session->ShutDown();
        current = nullptr;
    }
    records.Stop();
    transcript.Summary();

    if (ownRoot && !keepRoot) {
        std::filesystem::remove_all(root, ec);
    }
    if (transcript.HasPeerFailed()) {
        return kPeerFailed;
    }
    return transcript.AllPassed() ? kPassed : kStepFailed;
}
