#ifndef BSPADAPTEE_TOOLS_HOST_SIM_PLATFORM_ROLE_H
#define BSPADAPTEE_TOOLS_HOST_SIM_PLATFORM_ROLE_H

#include <sys/types.h>

#include <atomic>
#include <ios>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/host-sim/transcript.h"

namespace hostsim {

// Plays the phone platform: starts the protocol-stack simulator when
// "vendor.ttprotocol_start_prop" becomes "1" and stops it at "0". The
// simulator signals this process with SIGUSR1 once it listens, as the chip
// start-up notification does; its one-line frame log becomes the wire part
// of the transcript.
class PlatformRole {
public:
    PlatformRole(Transcript& transcript, std::string simPath, std::vector<std::string> simArgs);
    ~PlatformRole();

    void Start();
    void Stop();
    bool StackRunning();
    // Waits until the stack process has gone, up to timeoutMs.
    bool WaitStackGone(int timeoutMs);

private:
    void Watch();
    void Launch();
    void Terminate();
    void Relay(int fd);

    Transcript& m_transcript;
    const std::string m_simPath;
    const std::vector<std::string> m_simArgs;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
    std::thread m_relay;
    std::mutex m_lock;
    pid_t m_child = -1;
};

// Prints every record and event the platform facilities receive.
class RecordWatcher {
public:
    explicit RecordWatcher(Transcript& transcript) : m_transcript(transcript) {}
    ~RecordWatcher();
    void Start();
    void Stop();
    // Prints what arrived since the last look; the host calls it right after
    // raising an event so the record shows beside its cause.
    void Drain();

private:
    struct Source {
        const char* channel;
        const char* devicePath;
        std::streamoff offset = 0;
        std::string pending;
    };

    Transcript& m_transcript;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    Source m_sources[3] = {
        {"record", "/data/log/ftr/protocol.log"},
        {"errno", "/data/log/ftr/errno.log"},
        {"event", "/data/log/fenview/events.log"},
    };
};

// Keeps SIGUSR1 away from the helper threads, so the start-up notification
// lands on a host thread as it would in the host service.
void BlockStartSignalOnThisThread();

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_PLATFORM_ROLE_H
