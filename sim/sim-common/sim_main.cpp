#include "sim/sim-common/sim_main.h"

#include <pthread.h>
#include <stdlib.h>

#include "platform/device_path.h"

namespace simcommon {

bool TakeScriptOption(int argc, char** argv, int* i, std::vector<Step>* steps) {
    const std::string arg = argv[*i];
    if (arg == "--log") {
        steps->push_back({Step::Kind::kCommand, "log on"});
        return true;
    }
    if (*i + 1 >= argc) return false;
    if (arg == "--root") {
        setenv(bsp::platform::kRootEnv, argv[++*i], 1);
    } else if (arg == "--script") {
        steps->push_back({Step::Kind::kScript, argv[++*i]});
    } else if (arg == "-c") {
        steps->push_back({Step::Kind::kCommand, argv[++*i]});
    } else {
        return false;
    }
    return true;
}

sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

}  // namespace simcommon
