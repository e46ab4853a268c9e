// bsp-host-sim: plays the host hardware service against the library's
// adapters, one session per adapter, with each adapter's peers simulated,
// and prints a transcript of what crosses each interface. `--help` lists
// the options, the commands and the exit status.
#include <android/log.h>
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "tools/host-sim/run.h"
#include "tools/host-sim/session.h"

namespace {

using hostsim::SessionType;
using hostsim::UsageError;

// Lives at file level because __android_log_print has a fixed signature and cannot be handed the
// options. It is written while main parses -v, before Run starts, and stays unchanged after that.
bool g_verbose = false;

// Prints to the stream the caller picks. The option text is written by hand, so a change to
// kOptions in main needs a matching change here, while the session part is built from SessionTypes
// and follows that table by itself.
void Usage(std::FILE* out) {
    // This text is the format string itself, so a literal percent sign added to it would have to
    // be doubled.
    std::fprintf(
        out,
        "usage: bsp-host-sim [--session NAME] [-i | --script FILE] [-c COMMAND]... [-q] [-v]\n"
        "                    [--json FILE] [--record FILE] [--keep-going] [--root DIR]\n"
        "                    [--keep-root] [--sim PATH] [--print-script]\n"
        "                    [--default-session NAME] [NAME]\n"
        "       bsp-host-sim --lay-out-root DIR --session NAME\n"
        "Plays the host hardware service against the library's adapters, with their\n"
        "peers simulated, and prints a transcript of every step: the host call and its\n"
        "result, the frames on the wire, the callbacks and the records it caused.\n"
        "\n"
        "  --session NAME     the adapter session (default tt); 'all' runs each in turn,\n"
        "                     each in a process of its own;\n"
        "                     a session's NAME after the options does the same\n"
        "  --default-session NAME\n"
        "                     the session when none is named (default tt); 'all' gives\n"
        "                     way to tt where an option needs one session (-i, --script,\n"
        "                     -c, --sim, --record, --print-script, --lay-out-root)\n"
        "  -i, --interactive  start up, then one command per line from stdin\n"
        "  --script FILE      start up, run the lines of FILE, shut down\n"
        "  --print-script     print the session's scripted steps as a script and exit\n"
        "  -c COMMAND         a simulator command given at its start (repeatable)\n"
        "  -q, --quiet        print only the summary\n"
        "  -v, --verbose      also show the library's log lines on stderr, each with its\n"
        "                     priority letter (V D I W E F) and tag; ANDROID_LOG_TAGS sets\n"
        "                     which are written (default: info and above)\n"
        "  --json FILE        also write the transcript to FILE as JSON lines\n"
        "  --record FILE      write the lines that ran to FILE, for --script\n"
        "  --keep-going       go on after the peer stopped answering (normally the\n"
        "                     remaining steps are skipped)\n"
        "  --root DIR         device root (default: a fresh folder under /tmp)\n"
        "  --keep-root        keep the device root afterwards\n"
        "  --sim PATH         the session's simulator: the TT stack simulator's or the\n"
        "                     BD chip-service simulator's executable, the folder of the\n"
        "                     Sirocco chip libraries\n"
        "  --lay-out-root DIR lay out a device root for one session's adapter in DIR,\n"
        "                     start its simulators and leave them running, for a host\n"
        "                     of your own; prints what it made and how to stop them\n"
        "  -h, --help         this text\n"
        "\n"
        "-c commands and script files are checked before anything starts. In a script,\n"
        "sim lines before the first host command are given to the simulator at its\n"
        "start, like -c; later ones, and those after the '== interactive' a recording\n"
        "of -i starts with, run at their place. Script and interactive lines:\n"
        "  # comment, == section, sim <command>, [!]<command> [arg], session\n");
    // CommandHelp returns a temporary string, which lives until the end of the fprintf call, so
    // its c_str() stays valid for the print.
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
        "  3  a simulated peer could not start or exited early (the run ends at once)\n"
        "  4  a peer, library or file a session needs is missing (named with the\n"
        "     target that builds it)\n");
}

}  // namespace

// The library logs through __android_log_print; the transcript is the
// readable account, so its lines show only when asked for.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    // Leaves before any formatting, so a muted log call costs little; 0 stands for no characters
    // written.
    if (!g_verbose) {
        return 0;
    }
    // vsnprintf cuts a message at 1023 characters and still ends it with a null, so a long log
    // line is shortened rather than overrunning the buffer.
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    // As the platform's log tools show a priority: one letter.
    static constexpr char kLetters[] = "??VDIWEFS";
    // sizeof counts the terminating null, so the 9 letters give a size of 10 and the accepted
    // range is 0 to 8. Priority 4 (info) picks 'I'; -1 or 9 falls outside and prints '?'.
    const char letter =
        prio >= 0 && prio < static_cast<int>(sizeof(kLetters)) - 1 ? kLetters[prio] : '?';
    // A null tag is replaced by an empty string because passing null to %s is undefined. The whole
    // line goes out in one fprintf call, which keeps lines from different threads from mixing.
    return std::fprintf(stderr, "log %c %s: %s\n", letter, tag ? tag : "", buf);
}

// Gathers the command line into one Options value and hands it to Run, whose result becomes the
// exit status. Errors found here return through UsageError, before Run is reached.
int main(int argc, char** argv) {
    hostsim::Options options;
    // Numbering starts at 256, above every character code, so the value getopt_long returns for a
    // long-only option can never be taken for a short option's letter or for ':' and '?'.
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
        kLayOutRoot,
        kDefaultSession,
    };
    // With a null third field getopt_long returns the fourth one. The first four entries return
    // their short option's letter, so both spellings share a case below. The all-zero entry ends
    // the table and has to stay last.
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
        {"lay-out-root", required_argument, nullptr, kLayOutRoot},
        {"default-session", required_argument, nullptr, kDefaultSession},
        {nullptr, 0, nullptr, 0},
    };
    // Turns off getopt's own messages, so the errors are worded by the UsageError calls below.
    opterr = 0;
    int opt;
    // The leading ':' makes a missing value come back as ':' instead of '?', which lets the two
    // errors have different messages. The ':' after c says that -c takes a value. A new short
    // option needs its letter here as well as a case.
    while ((opt = getopt_long(argc, argv, ":qivhc:", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 'q':
                options.quiet = true;
                break;
            case 'i':
                options.interactive = true;
                break;
            case 'v':
                g_verbose = true;
                break;
            case 'c':
                // Appended, so repeated -c options are kept in the order given. The options that
                // assign a single value, such as --root, keep the last one instead.
                options.simCommands.push_back(optarg);
                break;
            case 'h':
                // Help ends the parsing at once, so whatever follows -h is not checked, while a
                // bad option in front of it has already returned an error.
                Usage(stdout);
                return hostsim::kPassed;
            case kRoot:
                options.root = optarg;
                break;
            case kKeepRoot:
                options.keepRoot = true;
                break;
            case kSim:
                options.simPath = optarg;
                break;
            case kSession:
                options.sessionName = optarg;
                break;
            case kScript:
                options.scriptPath = optarg;
                break;
            case kJson:
                options.jsonPath = optarg;
                break;
            case kRecord:
                options.recordPath = optarg;
                break;
            case kKeepGoing:
                options.keepGoing = true;
                break;
            case kPrintScript:
                options.printScript = true;
                break;
            case kLayOutRoot:
                options.layOutRoot = optarg;
                break;
            case kDefaultSession:
                options.defaultSession = optarg;
                break;
            case ':':
                // optind has already moved past the option that lacks its value, so the word to
                // name is the one before it. For "bsp-host-sim -q --root", optind is 3 and argv[2]
                // is "--root".
                return UsageError(std::string("option ") + argv[optind - 1] + " needs a value",
                                  true);
            // Takes the '?' of getopt_long, which also stands for an ambiguous abbreviation of a
            // long option and for a value given to a flag, as in --quiet=1.
            default:
                return UsageError(std::string("unknown option ") + argv[optind - 1], true);
        }
    }
    // A session's name after the options picks it, as --session does.
    if (optind + 1 == argc && hostsim::FindSession(argv[optind]) != nullptr) {
        // Replaces a name given by --session. The increment uses up the word: for "bsp-host-sim -q
        // tt", argc is 3 and optind goes from 2 to 3, so the check below finds nothing left over.
        options.sessionName = argv[optind++];
    }
    // Words are left here when there are two or more, or when a single one names no known session.
    // The message names the first: "bsp-host-sim tt bd" stops at 'tt', since the shortcut above
    // needs exactly one word.
    if (optind != argc) {
        return UsageError(std::string("unexpected argument '") + argv[optind] + "'", true);
    }

    // Copied after the parsing has ended, so Run sees the same setting as the log function. The
    // options are moved on the next line and must not be used after it.
    options.verbose = g_verbose;
    return hostsim::Run(std::move(options));
}
