/*
 * A watcher thread polls one system property and starts or stops the simulator process as its
 * value changes. The process's output lines go into the transcript, and a socket pair carries
 * commands to it, each answered by a reply line. Stop joins the watcher before it terminates the
 * process itself, so a launch cannot follow a final stop. Commands come from other threads than
 * the watcher, so the host's end of the socket pair is kept under m_controlLock.
 */
#include "tools/host-sim/tt_platform_role.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

}  // namespace

TtPlatformRole::TtPlatformRole(Transcript& transcript, std::string simPath,
                               std::vector<std::string> simArgs)
    : m_transcript(transcript), m_simPath(std::move(simPath)), m_simArgs(std::move(simArgs)) {}

// Stop may have run already: the join is then skipped, and with no process running no second
// "stopped" line is written.
TtPlatformRole::~TtPlatformRole() {
    Stop();
}

void TtPlatformRole::Start() {
    m_stop = false;
    // The start signal is sent to the process as a whole, and the kernel may give it to any thread
    // that does not block it. Blocking it before the first poll leaves it to the host's threads.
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

void TtPlatformRole::Watch() {
    // Starting from the empty string, an unset property is no change, while a "1" that is already
    // there launches on the first poll. Other values are logged and change nothing.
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
        std::this_thread::sleep_for(kPollInterval);
    }
}

void TtPlatformRole::Fail(const std::string& cause) {
    // Set before the handler runs: the waits it wakes test StackFailed and would go back to sleep
    // if it were still false.
    m_failed = true;
    m_transcript.PeerFailed(cause);
    if (m_onFailure) {
        m_onFailure();
    }
}

void TtPlatformRole::CloseControl() {
    bsp::MutexGuard lock(m_controlLock);
    m_control.reset();
}

void TtPlatformRole::Launch() {
    if (StackRunning() || m_failed) {
        return;
    }
    int control[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        Fail(std::string("cannot make a socket pair: ") + std::strerror(errno));
        return;
    }
    unique_fd controlHost(control[0]);
    unique_fd controlSim(control[1]);
    // dup2 onto the same number would keep close-on-exec: keep it off kControlFd.
    unique_fd controlChild(fcntl(controlSim.get(), F_DUPFD_CLOEXEC, kControlFd + 1));
    if (!controlChild.ok()) {
        Fail(std::string("cannot set up the simulator's descriptors: ") + std::strerror(errno));
        return;
    }
    // controlChild closes too when Launch returns. An end of the pair left open here would keep a
    // read on the host's end from seeing that the simulator has gone.
    controlSim.reset();

    std::vector<std::string> args = {"--signal-pid", std::to_string(getpid()), "--log", "--control",
                                     std::to_string(kControlFd)};
    args.insert(args.end(), m_simArgs.begin(), m_simArgs.end());
    // Everything the host may use as soon as the stack signals is in place
    // before it starts: the host can be well ahead of this thread by then.
    {
        bsp::MutexGuard lock(m_controlLock);
        m_control = std::move(controlHost);
    }
    m_stack.PassFd(controlChild.get(), kControlFd);
    m_stack.OnStdout([this](const std::string& line) { m_transcript.Wire(line); });
    m_stack.OnStderr([this](const std::string& line) { m_transcript.Line("stack", line); });
    m_stack.OnEnded([this](const std::string& cause) {
        CloseControl();
        Fail("the protocol stack simulator " + cause);
    });
    std::string why;
    if (!m_stack.Start(m_simPath, args, &why)) {
        CloseControl();
        Fail(why);
        return;
    }
    m_transcript.Line("platform",
                      "started protocol stack simulator, pid " + std::to_string(m_stack.Pid()));
}

void TtPlatformRole::Terminate() {
    // Read before the stop, which would make it false. The process also ends before CloseControl,
    // which needs the lock that a Command waiting for its reply holds; the end of the process lets
    // that read return.
    const bool running = StackRunning();
    // Also waits for the report of an end on its own to be made.
    m_stack.Stop();
    CloseControl();
    if (running) {
        m_transcript.Line("platform", "protocol stack simulator stopped");
    }
}

bool TtPlatformRole::Command(const std::string& line, std::string* why) {
    // Held for the whole exchange, so two callers cannot read each other's replies.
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
    // One deadline for the whole reply: a reply that comes in pieces does not extend it.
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
    // "ok" succeeds; "error: no client" fails with the reason "no client", and any other reply is
    // itself the reason.
    if (reply == "ok") {
        return true;
    }
    *why = reply.compare(0, 7, "error: ") == 0 ? reply.substr(7) : reply;
    return false;
}

void TtPlatformRole::Sync() {
    // With no simulator running the command fails at once, which is no error here.
    std::string ignored;
    Command("sync", &ignored);
    m_stack.Drain();
}

}  // namespace hostsim
