/*
 * Turns command line words into script steps and environment settings, and blocks the stop signals
 * so that the caller can wait for them.
 */
#include "sim/sim-common/sim_main.h"

#include <pthread.h>
#include <stdlib.h>

#include "platform/device_path.h"

namespace simcommon {

bool OptionReader::Value(std::string* out) {
    if (m_at + 1 >= m_argc) return false;
    *out = m_argv[++m_at];
    return true;
}

// An option whose value is missing fails in Value, matches no later branch and so gives false,
// like an unknown option.
bool OptionReader::TakeScriptOption(std::vector<Step>* steps) {
    std::string value;
    if (Is("--log")) {
        steps->push_back({Step::Kind::kCommand, "log on"});
    } else if (Is("--root") && Value(&value)) {
        // Applied at once instead of queued, so this option keeps no place in the order of the
        // steps.
        setenv(bsp::platform::kRootEnv, value.c_str(), 1);
    } else if (Is("--script") && Value(&value)) {
        steps->push_back({Step::Kind::kScript, value});
    } else if (Is("-c") && Value(&value)) {
        steps->push_back({Step::Kind::kCommand, value});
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
