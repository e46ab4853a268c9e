// tt-stack-sim: plays the TT protocol stack on the mapped "/dev/socket/tt_normal".
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_path.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace {

constexpr char kDefaultSocket[] = "/dev/socket/tt_normal";

void Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--root DIR] [--socket PATH] [--script FILE] [--signal-pid PID]\n"
                 "          [-c 'command']... [--log]\n"
                 "  --root DIR        device root (sets BSPADAPTEE_ROOT)\n"
                 "  --socket PATH     listen on PATH as given (default: the mapped %s)\n"
                 "  --script FILE     run the script commands of FILE\n"
                 "  --signal-pid PID  send SIGUSR1 to PID once listening\n"
                 "  -c COMMAND        run one script command (may be repeated)\n"
                 "  --log             one line per frame in and out on stdout\n"
                 "Script commands and files run in the order given. See README.md.\n",
                 self, kDefaultSocket);
}

enum class Step { kScript, kCommand };

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    std::vector<std::pair<Step, std::string>> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--log") {
            steps.emplace_back(Step::kCommand, "log on");
        } else if (arg == "--help" || arg == "-h") {
            Usage(argv[0]);
            return 0;
        } else if (hasValue && arg == "--root") {
            setenv(bsp::platform::kRootEnv, argv[++i], 1);
        } else if (hasValue && arg == "--socket") {
            socketPath = argv[++i];
        } else if (hasValue && arg == "--script") {
            steps.emplace_back(Step::kScript, argv[++i]);
        } else if (hasValue && arg == "--signal-pid") {
            steps.emplace_back(Step::kCommand, std::string("signal-on-start ") + argv[++i]);
        } else if (hasValue && arg == "-c") {
            steps.emplace_back(Step::kCommand, argv[++i]);
        } else {
            Usage(argv[0]);
            return 2;
        }
    }
    if (socketPath.empty()) {
        socketPath = bsp::platform::MapDevicePath(kDefaultSocket);
    }

    // Taken by sigwait below; blocked before the server thread exists so that
    // it inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ttsim::StackSim sim;
    for (const auto& [step, text] : steps) {
        std::string error;
        const bool ok =
            step == Step::kScript ? sim.LoadScript(text, &error) : sim.Command(text, &error);
        if (!ok) {
            std::fprintf(stderr, "tt-stack-sim: %s: %s\n", text.c_str(), error.c_str());
            return 2;
        }
    }
    if (!sim.Start(socketPath)) {
        return 1;
    }
    std::fprintf(stderr, "tt-stack-sim: listening on %s\n", socketPath.c_str());

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    sim.Stop();
    std::fprintf(stderr, "tt-stack-sim: stopped by signal %d\n", sig);
    return 0;
}
