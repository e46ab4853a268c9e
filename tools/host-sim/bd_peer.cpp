/*
 * Runs helper programs as child processes with piped stdio and turns their output into line
 * callbacks. Start spawns the child and hands its stdout and stderr to one reader thread, which
 * delivers lines until both streams end, reaps the child and publishes how it ended. The pid, the
 * running flag and the child's stdin are shared under a mutex, and a condition variable wakes
 * whoever waits for the end. Stop joins the reader, so it has to come from another thread.
 * RunProgram wraps all this for a single bounded run, and the path helpers find peer executables
 * beside the running one.
 */
#include "tools/host-sim/bd_peer.h"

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
#include <filesystem>

#include "sim/sim-common/spawn.h"
#include "tools/host-sim/record_watcher.h"

namespace hostsim {
namespace {

using android::base::unique_fd;

// Time a child gets between SIGTERM and SIGKILL in Stop.
constexpr auto kStopGrace = std::chrono::seconds(3);

std::string ExitText(int status) {
    if (WIFEXITED(status)) {
        return "exited early with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended early";
}

// Hands each whole line to `sink`; what follows the last newline waits.
void Lines(std::string* pending, const std::function<void(const std::string&)>& sink) {
    // With "ab\ncd" pending, the sink gets "ab" and "cd" stays for the next read. Without a sink
    // the lines are still removed, so the buffer does not grow.
    size_t pos;
    while ((pos = pending->find('\n')) != std::string::npos) {
        const std::string line = pending->substr(0, pos);
        pending->erase(0, pos + 1);
        if (sink) {
            sink(line);
        }
    }
}

}  // namespace

PeerProcess::~PeerProcess() {
    Stop();
}

bool PeerProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                        Handlers handlers, std::string* why) {
    // A process started before by this object is gone first.
    if (m_reader.joinable()) {
        // Assigning a new thread to m_reader while the old one is still joinable would terminate
        // the process.
        Stop();
    }
    int in[2];
    int out[2];
    int err[2];
    // stdin is a socket, so that writing to a peer that has gone fails
    // without SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        *why = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return false;
    }
    // Each descriptor gets an owner at once, so every early return below closes what was opened so
    // far.
    unique_fd inRead(in[0]);
    unique_fd inWrite(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    unique_fd outRead(out[0]);
    unique_fd outWrite(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    unique_fd errRead(err[0]);
    unique_fd errWrite(err[1]);

    // The host's threads block SIGUSR1 and SIGUSR2; the peer starts clean.
    int rc = 0;
    // The child's ends stay open here only until Start returns. If this process kept the write
    // ends, the reader would never see end of file.
    const pid_t pid = simcommon::SpawnProgram(exe, args,
                                              {{inRead.get(), STDIN_FILENO},
                                               {outWrite.get(), STDOUT_FILENO},
                                               {errWrite.get(), STDERR_FILENO}},
                                              &rc);
    if (pid < 0) {
        *why = "the " + m_name + " cannot be started: " + exe + ": " + std::strerror(rc);
        return false;
    }
    {
        bsp::MutexGuard lock(m_lock);
        m_pid = pid;
        m_running = true;
        m_stopping = false;
        m_failed = false;
        m_how.clear();
        m_status = -1;
        m_stdin = std::move(inWrite);
    }
    // Set before the reader thread exists, because Relay uses the handlers without taking the
    // lock.
    m_handlers = std::move(handlers);
    m_reader = std::thread([this, o = std::move(outRead), e = std::move(errRead)]() mutable {
        BlockStartSignalOnThisThread();
        Relay(std::move(o), std::move(e));
    });
    return true;
}

void PeerProcess::Relay(unique_fd out, unique_fd err) {
    std::string pending[2];
    std::string lastErr;
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // No timeout: the loop ends when both streams have closed, or when poll fails for a reason
        // other than an interrupting signal.
        if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = TEMP_FAILURE_RETRY(read(fds[i].fd, buf, sizeof(buf)));
            if (n <= 0) {
                // poll skips negative descriptors, so the closed stream drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
                if (!pending[i].empty()) {
                    // A last line without a newline is completed here, so that Lines delivers it
                    // too.
                    pending[i].push_back('\n');
                }
            } else {
                pending[i].append(buf, static_cast<size_t>(n));
            }
            if (i == 0) {
                Lines(&pending[0], m_handlers.out);
            } else {
                Lines(&pending[1], [&](const std::string& line) {
                    lastErr = line;
                    if (m_handlers.err) {
                        m_handlers.err(line);
                    }
                });
            }
        }
    }
    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        pid = m_pid;
    }
    int status = 0;
    // Waits without the lock, so that Stop and Kill can still take it to signal a child that has
    // closed its output but not exited.
    const bool reaped = pid > 0 && TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) == pid;
    bool report = false;
    std::string how;
    {
        bsp::MutexGuard lock(m_lock);
        m_running = false;
        m_pid = -1;
        m_stdin.reset();
        how = reaped ? ExitText(status) : "ended early";
        // Only a requested end with status 0 reads "stopped"; a child that dies from the SIGTERM
        // reads "was killed by signal 15".
        if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 && m_stopping) {
            how = "stopped";
        }
        m_how = how;
        m_status = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An end nobody asked for counts as a failure, even with exit status 0.
        report = !m_stopping;
        m_failed = report;
    }
    m_cond.notify_all();
    if (report && m_handlers.ended) {
        // Called without the lock, so the handler may query this object, but it must not call
        // Stop, which would join this very thread. The text can read "exited early with status 2:
        // " plus the last stderr line.
        m_handlers.ended(how + (lastErr.empty() ? "" : ": " + lastErr));
    }
}

bool PeerProcess::Tell(const std::string& line) {
    // Held during the write so that Relay cannot close the descriptor in the middle of it.
    bsp::MutexGuard lock(m_lock);
    if (!m_stdin.ok()) {
        return false;
    }
    // A peer that has gone raises no SIGPIPE: its stdin is a socket.
    return simcommon::WriteLine(m_stdin.get(), line);
}

void PeerProcess::Stop() {
    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        // Set before the signal goes out, so that Relay does not report the end as a failure.
        m_stopping = true;
        pid = m_running ? m_pid : -1;
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        bsp::MutexGuard lock(m_lock);
        // The wait releases the lock, which Relay needs in order to clear m_running.
        if (!m_cond.wait_for(lock.Native(), kStopGrace, [&] {
                m_lock.AssertHeld();
                return !m_running;
            })) {
            kill(pid, SIGKILL);
        }
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

// Signals without waiting or joining; the reader thread still has to be joined by a later Stop or
// the destructor.
void PeerProcess::Kill() {
    bsp::MutexGuard lock(m_lock);
    m_stopping = true;
    if (m_running && m_pid > 0) {
        kill(m_pid, SIGKILL);
    }
}

bool PeerProcess::Running() {
    bsp::MutexGuard lock(m_lock);
    return m_running;
}

bool PeerProcess::Failed() {
    bsp::MutexGuard lock(m_lock);
    return m_failed;
}

bool PeerProcess::WaitEnded(int timeoutMs, std::string* how) {
    bsp::MutexGuard lock(m_lock);
    const bool ended = m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        return !m_running;
    });
    // Filled on a timeout too, when it is still the empty text set by Start.
    if (how != nullptr) {
        *how = m_how;
    }
    return ended;
}

// Gives -1 while the child runs and also when it ended by a signal, so -1 alone does not tell the
// two apart.
int PeerProcess::ExitStatus() {
    bsp::MutexGuard lock(m_lock);
    return m_running ? -1 : m_status;
}

int RunProgram(const std::string& name, const std::string& exe, const std::vector<std::string>& args,
               int limitMs, const std::function<void(const std::string&)>& err, std::string* out,
               std::string* why) {
    PeerProcess program(name);
    std::vector<std::string> lines;
    bsp::Mutex linesLock;
    PeerProcess::Handlers handlers;
    handlers.out = [&](const std::string& line) {
        bsp::MutexGuard lock(linesLock);
        lines.push_back(line);
    };
    handlers.err = err;
    if (!program.Start(exe, args, handlers, why)) {
        return -1;
    }
    std::string how;
    // The output handler refers to locals that are destroyed before `program`, so the reader must
    // be finished with them on return. A true result ensures that, since m_running clears only
    // after both streams are drained; on a timeout, Stop joins the reader.
    if (!program.WaitEnded(limitMs, &how)) {
        program.Stop();
        *why = "still running after " + std::to_string(limitMs / 1000) + " s";
        return -1;
    }
    {
        bsp::MutexGuard lock(linesLock);
        for (const std::string& l : lines) {
            *out += (out->empty() ? "" : "\n") + l;
        }
    }
    const int status = program.ExitStatus();
    // The program has ended by now, so a negative status means no exit code, as after a fatal
    // signal, and `how` gives the cause.
    if (status < 0) {
        *why = how;
    }
    return status;
}

std::string ProgramDir() {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    // Empty when the link cannot be resolved, which makes PeerPath go straight to its fallback.
    return ec ? std::string() : self.parent_path().string();
}

std::string PeerPath(const char* name, const char* built) {
    const std::string dir = ProgramDir();
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir + "/" + name, ec)) {
        return dir + "/" + name;
    }
    // The fallback is returned without checking that it exists; a wrong path shows up when the
    // program is started.
    return built;
}

}  // namespace hostsim
