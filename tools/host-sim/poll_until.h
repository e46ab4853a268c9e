#ifndef BSPADAPTEE_TOOLS_HOST_SIM_POLL_UNTIL_H
#define BSPADAPTEE_TOOLS_HOST_SIM_POLL_UNTIL_H

#include <chrono>
#include <thread>

namespace hostsim {

// Calls `done` every `interval` until it holds (true) or timeoutMs has
// passed (false): for what a peer shows only in the file system or a file,
// with nothing to wait on.
template <class Done>
bool PollUntil(Done done, int timeoutMs, std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_POLL_UNTIL_H
