// bsp-host-sim: plays the host hardware service against the TT adapter, with
// the protocol-stack simulator standing in for the modem.
//
//   bsp-host-sim              the scripted session, with a transcript
//   bsp-host-sim -q           only the summary
//   bsp-host-sim -i           start up, then one request per line from stdin
//   bsp-host-sim -v           also show the library's log lines on stderr
//   bsp-host-sim -c 'answer-at "AT+CESQ" error'
//                             hand a script command to the stack simulator
//   bsp-host-sim sirocco      the Sirocco session instead, against the
//                             simulated chip host libraries
//
// The exit status is 0 when every step gave the expected result.
#include <android/log.h>
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/host-sim/host_session.h"
#include "tools/host-sim/platform_role.h"
#include "tools/host-sim/sirocco_session.h"
#include "tools/host-sim/transcript.h"

namespace {

bool g_verbose = false;

void Usage(const char* argv0) {
    std::fprintf(
        stderr,
        "usage: %s [-q] [-i] [-v] [--root DIR] [--keep-root] [--sim PATH] [-c COMMAND]...\n"
        "  -q, --quiet        print only the summary\n"
        "  -i, --interactive  drive requests one by one from the terminal\n"
        "  -v, --verbose      show the library's log lines on stderr\n"
        "  --root DIR         device root to use (default: a fresh one under /tmp)\n"
        "  --keep-root        keep the device root afterwards\n"
        "  --sim PATH         the protocol-stack simulator executable\n"
        "  -c COMMAND         a script command for the simulator (repeatable)\n"
        "  sirocco            run the Sirocco session instead of the TT one\n",
        argv0);
}

std::string DefaultSimPath() {
    // Next to this program first (an installed tree), then the build tree.
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "tt-stack-sim";
        if (std::filesystem::exists(beside, ec)) {
            return beside.string();
        }
    }
    return TT_STACK_SIM_PATH;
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
    std::string root;
    std::string simPath;
    std::vector<std::string> simArgs;
    static const option kOptions[] = {
        {"quiet", no_argument, nullptr, 'q'},     {"interactive", no_argument, nullptr, 'i'},
        {"verbose", no_argument, nullptr, 'v'},   {"root", required_argument, nullptr, 'r'},
        {"keep-root", no_argument, nullptr, 'k'}, {"sim", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},      {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "qivhc:", kOptions, nullptr)) != -1) {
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
            case 'r':
                root = optarg;
                break;
            case 'k':
                keepRoot = true;
                break;
            case 's':
                simPath = optarg;
                break;
            case 'c':
                simArgs.push_back("-c");
                simArgs.push_back(optarg);
                break;
            case 'h':
                Usage(argv[0]);
                return 0;
            default:
                Usage(argv[0]);
                return 2;
        }
    }
    // One word after the options picks another session.
    const bool sirocco = optind + 1 == argc && std::string(argv[optind]) == "sirocco";
    if (optind + (sirocco ? 1 : 0) != argc) {
        Usage(argv[0]);
        return 2;
    }

    bool ownRoot = false;
    if (root.empty()) {
        char tmpl[] = "/tmp/bsphostXXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        root = tmpl;
        ownRoot = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    setenv("BSPADAPTEE_ROOT", root.c_str(), 1);
    if (simPath.empty()) {
        simPath = DefaultSimPath();
    }

    hostsim::Transcript transcript(quiet);
    if (sirocco) {
        transcript.Line("setup", "device root " + root);
        const bool ok = hostsim::RunSiroccoSession(transcript, root);
        transcript.Summary();
        if (ownRoot && !keepRoot) {
            std::filesystem::remove_all(root, ec);
        }
        return ok ? 0 : 1;
    }
    transcript.Line("setup", "device root " + root);
    transcript.Line("setup", "protocol stack simulator " + simPath);

    bool passed = false;
    {
        simArgs.insert(simArgs.begin(), {"--root", root});
        hostsim::PlatformRole platform(transcript, simPath, simArgs);
        hostsim::RecordWatcher records(transcript);
        platform.Start();
        records.Start();

        hostsim::HostSession host(transcript, records);
        if (host.StartUp()) {
            if (interactive) {
                host.Interactive();
            } else {
                host.RunSession();
            }
        }
        host.ShutDown();
        transcript.Check("protocol stack process stopped", platform.WaitStackGone(5000));
        platform.Stop();
        records.Stop();
        passed = transcript.AllPassed();
    }
    transcript.Summary();

    if (ownRoot && !keepRoot) {
        std::filesystem::remove_all(root, ec);
    }
    return passed ? 0 : 1;
}
