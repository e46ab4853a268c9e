#ifndef BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H
#define BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"
#include "tools/host-sim/transcript.h"

namespace hostsim {

// Plays the phone platform for the TT adapter: starts the protocol-stack
// simulator when "vendor.ttprotocol_start_prop" becomes "1" and stops it at
// "0". The simulator signals this process with SIGUSR1 once it listens, as
// the chip start-up notification does. Its frame log (stdout) becomes the
// wire lines of the transcript, its status lines (stderr) the stack lines;
// a control channel takes script commands while it runs.
class TtPlatformRole {
public:
    TtPlatformRole(Transcript& transcript, std::string simPath, std::vector<std::string> simArgs);
    ~TtPlatformRole();

    void Start();
    void Stop();
    bool StackRunning();
    // Waits until the stack process has gone, up to timeoutMs.
    bool WaitStackGone(int timeoutMs);
    // True once the stack has exited on its own.
    bool StackFailed() const { return m_failed; }
    // Called (on the watcher thread) when the stack exits on its own.
    void SetOnFailure(std::function<void()> onFailure) { m_onFailure = std::move(onFailure); }

    // A script command for the running stack; false with the reason.
    bool Command(const std::string& line, std::string* why);
    // Returns once every frame the stack has written so far has its wire
    // line in the transcript.
    void Sync();

private:
    void Watch();
    void Launch();
    void Terminate();
    void CheckExited();
    void Relay();
    void Drain();
    void ReadAvailable() REQUIRES(m_pipeLock);
    void JoinRelay();

    Transcript& m_transcript;
    const std::string m_simPath;
    const std::vector<std::string> m_simArgs;
    std::function<void()> m_onFailure;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_watcher;
    std::thread m_relay;

    bsp::Mutex m_lock;
    pid_t m_child GUARDED_BY(m_lock) = -1;

    // The read ends of the simulator's stdout and stderr, non-blocking, read
    // by the relay thread and by Drain; closed once the relay has ended.
    bsp::Mutex m_pipeLock;
    android::base::unique_fd m_out;
    android::base::unique_fd m_err;
    bool m_outOpen GUARDED_BY(m_pipeLock) = false;
    bool m_errOpen GUARDED_BY(m_pipeLock) = false;
    std::string m_outPending GUARDED_BY(m_pipeLock);
    std::string m_errPending GUARDED_BY(m_pipeLock);
    std::string m_lastErr GUARDED_BY(m_pipeLock);

    bsp::Mutex m_controlLock;
    android::base::unique_fd m_control GUARDED_BY(m_controlLock);
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H
