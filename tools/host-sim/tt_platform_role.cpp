#include "tools/host-sim/tt_platform_role.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/bsp_properties.h"
#include "sim/sim-common/spawn.h"
#include "tools/host-sim/record_watcher.h"

namespace hostsim {
namespace {

using android::base::unique_fd;

constexpr char kStartProp[] = "vendor.ttprotocol_start_prop";
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// The descriptor number the simulator gets its control channel on.
constexpr int kControlFd = 3;
// A command may wait for a client (send) or write a split frame slowly.
constexpr int kControlTimeoutMs = 10000;

std::string ExitText(int status) {
    if (WIFEXITED(status)) {
        return "exited early with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended early";
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TtPlatformRole::TtPlatformRole(Transcript& transcript, std::string simPath,
                               std::vector<std::string> simArgs)
    : m_transcript(transcript), m_simPath(std::move(simPath)), m_simArgs(std::move(simArgs)) {}

TtPlatformRole::~TtPlatformRole() {
    Stop();
}

void TtPlatformRole::Start() {
    m_stop = false;
    m_watcher = std::thread([this] {
        BlockStartSignalOnThisThread();
        Watch();
    });
}

void TtPlatformRole::Stop() {
    m_stop = true;
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    Terminate();
}

bool TtPlatformRole::StackRunning() {
    bsp::MutexGuard lock(m_lock);
    return m_child > 0;
}

bool TtPlatformRole::WaitStackGone(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (StackRunning()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

void TtPlatformRole::Watch() {
    std::string last;
    while (!m_stop) {
        const std::string value = bsp::platform::GetProperty(kStartProp, "");
        if (value != last) {
            m_transcript.Line("platform", std::string(kStartProp) + " = \"" + value + "\"");
            if (value == "1") {
                Launch();
            } else if (value == "0") {
                Terminate();
            }
            last = value;
        }
        CheckExited();
        std::this_thread::sleep_for(kPollInterval);
    }
}

void TtPlatformRole::Launch() {
    if (StackRunning() || m_failed) {
        return;
    }
    const auto fail = [this](const std::string& cause) {
        m_failed = true;
        m_transcript.PeerFailed(cause);
        if (m_onFailure) {
            m_onFailure();
        }
    };
    int out[2];
    int err[2];
    int control[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
        return;
    }
    unique_fd outRead(out[0]);
    unique_fd outWrite(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) {
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
        return;
    }
    unique_fd errRead(err[0]);
    unique_fd errWrite(err[1]);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        fail(std::string("cannot make a socket pair: ") + std::strerror(errno));
        return;
    }
    unique_fd controlHost(control[0]);
    unique_fd controlSim(control[1]);
    // dup2 onto the same number would keep close-on-exec: keep it off kControlFd.
    unique_fd controlChild(fcntl(controlSim.get(), F_DUPFD_CLOEXEC, kControlFd + 1));
    if (!controlChild.ok() || !SetNonBlocking(outRead.get()) || !SetNonBlocking(errRead.get())) {
        fail(std::string("cannot set up the simulator's descriptors: ") + std::strerror(errno));
        return;
    }
    controlSim.reset();

    std::vector<std::string> args = {"--signal-pid", std::to_string(getpid()), "--log", "--control",
                                     std::to_string(kControlFd)};
    args.insert(args.end(), m_simArgs.begin(), m_simArgs.end());
    // Everything the host may use as soon as the stack signals is in place
    // before it starts: the host can be well ahead of this thread by then.
    {
        bsp::MutexGuard lock(m_pipeLock);
        m_out = std::move(outRead);
        m_err = std::move(errRead);
        m_outOpen = true;
        m_errOpen = true;
        m_outPending.clear();
        m_errPending.clear();
        m_lastErr.clear();
    }
    {
        bsp::MutexGuard lock(m_controlLock);
        m_control = std::move(controlHost);
    }
    pid_t pid = -1;
    int rc = 0;
    {
        bsp::MutexGuard lock(m_lock);
        // The child does not inherit the blocked start signal of this thread.
        pid = simcommon::SpawnProgram(m_simPath, args,
                                      {{outWrite.get(), STDOUT_FILENO},
                                       {errWrite.get(), STDERR_FILENO},
                                       {controlChild.get(), kControlFd}},
                                      &rc);
        m_child = pid;
    }
    if (pid < 0) {
        {
            bsp::MutexGuard lock(m_controlLock);
            m_control.reset();
        }
        {
            bsp::MutexGuard lock(m_pipeLock);
            m_out.reset();
            m_err.reset();
            m_outOpen = false;
            m_errOpen = false;
        }
        fail("the protocol stack simulator cannot be started: " + m_simPath + ": " +
             std::strerror(rc));
        return;
    }
    m_transcript.Line("platform", "started protocol stack simulator, pid " + std::to_string(pid));
    m_relay = std::thread([this] {
        BlockStartSignalOnThisThread();
        Relay();
    });
}

void TtPlatformRole::Relay() {
    for (;;) {
        pollfd fds[2];
        {
            bsp::MutexGuard lock(m_pipeLock);
            if (!m_outOpen && !m_errOpen) {
                return;
            }
            fds[0] = {m_outOpen ? m_out.get() : -1, POLLIN, 0};
            fds[1] = {m_errOpen ? m_err.get() : -1, POLLIN, 0};
        }
        if (TEMP_FAILURE_RETRY(poll(fds, 2, 100)) < 0) {
            return;
        }
        bsp::MutexGuard lock(m_pipeLock);
        ReadAvailable();
    }
}

void TtPlatformRole::Drain() {
    bsp::MutexGuard lock(m_pipeLock);
    ReadAvailable();
}

void TtPlatformRole::ReadAvailable() {
    struct Stream {
        int fd;
        bool* open;
        std::string* pending;
        bool wire;
    };
    Stream streams[] = {{m_out.get(), &m_outOpen, &m_outPending, true},
                        {m_err.get(), &m_errOpen, &m_errPending, false}};
    for (Stream& s : streams) {
        char buf[4096];
        while (*s.open) {
            const ssize_t n = TEMP_FAILURE_RETRY(read(s.fd, buf, sizeof(buf)));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n <= 0) {
                *s.open = false;
                if (!s.pending->empty()) {
                    s.pending->push_back('\n');
                }
            } else {
                s.pending->append(buf, static_cast<size_t>(n));
            }
            size_t pos;
            while ((pos = s.pending->find('\n')) != std::string::npos) {
                const std::string line = s.pending->substr(0, pos);
                s.pending->erase(0, pos + 1);
                if (s.wire) {
                    m_transcript.Wire(line);
                } else {
                    m_lastErr = line;
                    m_transcript.Line("stack", line);
                }
            }
        }
    }
}

void TtPlatformRole::JoinRelay() {
    if (m_relay.joinable()) {
        m_relay.join();
    }
    bsp::MutexGuard lock(m_pipeLock);
    m_out.reset();
    m_err.reset();
    m_outOpen = false;
    m_errOpen = false;
}

void TtPlatformRole::CheckExited() {
    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        pid = m_child;
    }
    if (pid <= 0) {
        return;
    }
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(pid, &status, WNOHANG)) != pid) {
        return;
    }
    {
        bsp::MutexGuard lock(m_lock);
        m_child = -1;
    }
    {
        bsp::MutexGuard lock(m_controlLock);
        m_control.reset();
    }
    JoinRelay();  // its pipes have reached their end with the process
    std::string last;
    {
        bsp::MutexGuard lock(m_pipeLock);
        last = m_lastErr;
    }
    m_failed = true;
    m_transcript.PeerFailed("the protocol stack simulator " + ExitText(status) +
                            (last.empty() ? "" : ": " + last));
    if (m_onFailure) {
        m_onFailure();
    }
}

void TtPlatformRole::Terminate() {
    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        pid = m_child;
    }
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(pid, &status, 0));
    {
        bsp::MutexGuard lock(m_lock);
        m_child = -1;
    }
    {
        bsp::MutexGuard lock(m_controlLock);
        m_control.reset();
    }
    JoinRelay();
    m_transcript.Line("platform", "protocol stack simulator stopped");
}

bool TtPlatformRole::Command(const std::string& line, std::string* why) {
    bsp::MutexGuard lock(m_controlLock);
    if (!m_control.ok()) {
        *why = "the protocol stack simulator is not running";
        return false;
    }
    if (!simcommon::WriteLine(m_control.get(), line)) {
        *why = "the protocol stack simulator has gone";
        return false;
    }
    std::string reply;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
    while (reply.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{m_control.get(), POLLIN, 0};
        if (left <= 0 || TEMP_FAILURE_RETRY(poll(&pfd, 1, static_cast<int>(left))) <= 0) {
            *why = "the protocol stack simulator did not answer within " +
                   std::to_string(kControlTimeoutMs / 1000) + " s";
            return false;
        }
        char buf[512];
        const ssize_t n = TEMP_FAILURE_RETRY(read(m_control.get(), buf, sizeof(buf)));
        if (n <= 0) {
            *why = "the protocol stack simulator has gone";
            return false;
        }
        reply.append(buf, static_cast<size_t>(n));
    }
    reply.erase(reply.find('\n'));
    if (reply == "ok") {
        return true;
    }
    *why = reply.compare(0, 7, "error: ") == 0 ? reply.substr(7) : reply;
    return false;
}

void TtPlatformRole::Sync() {
    std::string ignored;
    Command("sync", &ignored);
    Drain();
}

}  // namespace hostsim
