/*
 * Runs a child program and turns its output into lines that callers can wait for. Start sets up
 * the descriptors, spawns the child and launches the reading thread; that thread polls both output
 * streams, and once they have ended it reaps the child, publishes how it ended and wakes the
 * waiters. Three locks divide the state: m_readLock for streams and handlers, m_stdinLock for the
 * writing end, m_lock for the results that m_cond announces. m_lock may be taken while m_readLock
 * is held, never the other way round.
 */
#include "sim/sim-common/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "common/fd_wait.h"

namespace simcommon {
namespace {

using android::base::unique_fd;

// How long a program gets to end after SIGTERM, and again after SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(3);
// How long a write to its stdin may wait for room: a program that has
// stopped reading must not hold the caller (the host's thread) for ever.
constexpr auto kSendLimit = std::chrono::seconds(5);

// Reads errno, so it must come directly after the call that failed.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A last line without a line end still counts and a final line end adds no empty line: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string ExitText(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return "exited early with status " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        return "was killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "ended early";
}

// Destroying a std::thread that is still joinable terminates the process, so this relies on Stop
// to join the reader, and can block as long as Stop does.
PeerProcess::~PeerProcess() {
    Stop();
}

void PeerProcess::OnStdout(LineHandler handler) {
    bsp::MutexGuard lock(m_readLock);
    m_out.handler = std::move(handler);
}

void PeerProcess::OnStderr(LineHandler handler) {
    bsp::MutexGuard lock(m_readLock);
    m_err.handler = std::move(handler);
}

void PeerProcess::OnEnded(EndHandler handler) {
    bsp::MutexGuard lock(m_readLock);
    m_ended = std::move(handler);
}

// Only the number is recorded, not a duplicate, so the caller must keep the descriptor open until
// Start has run. The list outlives a run, so a restart passes the same descriptors again.
void PeerProcess::PassFd(int parent, int child) {
    for (ChildFd& fd : m_passed) {
        if (fd.child == child) {
            fd.parent = parent;
            return;
        }
    }
    m_passed.push_back({parent, child});
}

bool PeerProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        std::string* why) {
    std::string scratch;
    std::string* reason = why != nullptr ? why : &scratch;
    // A program that ended by itself also leaves its thread joinable, and assigning a new
    // std::thread over a joinable one would terminate the process.
    if (m_reader.joinable()) {
        Stop();
    }
    unique_fd inParent;
    unique_fd inChild;
    unique_fd outRead;
    unique_fd outWrite;
    unique_fd errRead;
    unique_fd errWrite;
    int pair[2];
    // End writes to this pipe to get Read out of a poll that has no timeout. Each run gets a new
    // one, so a byte left from the last run cannot wake the next.
    if (pipe2(pair, O_CLOEXEC | O_NONBLOCK) != 0) {
        *reason = Errno("cannot make a pipe");
        return false;
    }
    m_wakeRead.reset(pair[0]);
    m_wakeWrite.reset(pair[1]);
    std::vector<ChildFd> fds;
    // With shared stdio both streams stay closed and m_stdin stays empty: Read goes straight to
    // waitpid, and Write returns false.
    if (!m_shareStdio) {
        // Close-on-exec matters here: a child that inherited the parent's end of its own stdin
        // would never see the input end.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *reason = Errno("cannot make a socket pair");
            return false;
        }
        inParent.reset(pair[0]);
        inChild.reset(pair[1]);
        if (pipe2(pair, O_CLOEXEC) != 0) {
            *reason = Errno("cannot make a pipe");
            return false;
        }
        outRead.reset(pair[0]);
        outWrite.reset(pair[1]);
        if (pipe2(pair, O_CLOEXEC) != 0) {
            *reason = Errno("cannot make a pipe");
            return false;
        }
        errRead.reset(pair[0]);
        errWrite.reset(pair[1]);
        // Read without blocking, so that Drain takes what is there and returns.
        for (const int fd : {outRead.get(), errRead.get()}) {
            // The two ends of a pipe have separate status flags, so the child's writing ends stay
            // blocking.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        // The list only borrows these numbers. The unique_fds close the parent's copies when Start
        // returns; while the parent held a writing end, the matching reading end could not reach
        // its end.
        fds = {{inChild.get(), STDIN_FILENO},
               {outWrite.get(), STDOUT_FILENO},
               {errWrite.get(), STDERR_FILENO}};
    }
    fds.insert(fds.end(), m_passed.begin(), m_passed.end());

    {
        // The handlers are left as they are, so those set once serve later runs too.
        bsp::MutexGuard lock(m_readLock);
        m_out.fd = std::move(outRead);
        m_out.open = m_out.fd.ok();
        m_out.pending.clear();
        m_err.fd = std::move(errRead);
        m_err.open = m_err.fd.ok();
        m_err.pending.clear();
        m_lastErr.clear();
    }
    int rc = 0;
    const pid_t pid = SpawnProgram(program, args, fds, &rc);
    if (pid < 0) {
        *reason = "the " + m_name + " cannot be started: " + program + ": " + std::strerror(rc);
        bsp::MutexGuard lock(m_readLock);
        for (Stream* s : {&m_out, &m_err}) {
            s->fd.reset();
            s->open = false;
        }
        return false;
    }
    {
        bsp::MutexGuard lock(m_stdinLock);
        m_stdin = std::move(inParent);
    }
    {
        // Results of the last run go before the new reader exists, so no wait can match an old
        // line. m_running has to be true by then as well, or a WaitEnded right after Start could
        // return at once.
        bsp::MutexGuard lock(m_lock);
        m_pid = pid;
        m_running = true;
        m_stopping = false;
        m_failed = false;
        m_abandon = false;
        m_waitStatus = -1;
        m_how.clear();
        m_outText.clear();
        m_errText.clear();
        m_outLines.clear();
        m_taken = 0;
    }
    m_reader = std::thread([this] { Read(); });
    return true;
}

// Loops until both streams have ended or End gives up on them, then reaps the child. The end
// handler is called last and with no lock held, so it can use the getters.
void PeerProcess::Read() {
    // Signals are meant for the threads of the program that runs this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        {
            bsp::MutexGuard lock(m_readLock);
            // An ended stream is left out, because poll would report its hang-up at once each time
            // and the loop would spin.
            for (Stream* s : {&m_out, &m_err}) {
                if (s->open) {
                    fds[count++] = {s->fd.get(), POLLIN, 0};
                }
            }
        }
        if (count == 0) {
            break;
        }
        fds[count++] = {m_wakeRead.get(), POLLIN, 0};
        // No lock is held while waiting, so Drain can read meanwhile. If it takes the data first,
        // the non-blocking read here finds nothing and the loop goes round again.
        if (TEMP_FAILURE_RETRY(poll(fds, count, -1)) < 0) {
            break;
        }
        {
            bsp::MutexGuard lock(m_lock);
            if (m_abandon) {
                break;
            }
        }
        bsp::MutexGuard lock(m_readLock);
        ReadAvailable();
    }

    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        pid = m_pid;
    }
    int status = 0;
    // Closed output does not prove an exit: a child that closes stdout and stderr but works on
    // counts as running until this returns.
    const bool reaped = pid > 0 && TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) == pid;
    {
        bsp::MutexGuard lock(m_stdinLock);
        m_stdin.reset();
    }
    EndHandler ended;
    std::string lastErr;
    {
        bsp::MutexGuard lock(m_readLock);
        ended = m_ended;
        lastErr = m_lastErr;
    }
    std::string how;
    bool report;
    {
        bsp::MutexGuard lock(m_lock);
        m_running = false;
        m_pid = -1;
        m_waitStatus = reaped ? status : -1;
        how = reaped ? ExitText(status) : "ended early";
        // Only a clean exit counts as "stopped"; a program that dies of the SIGTERM itself reads
        // "was killed by signal 15".
        if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 && m_stopping) {
            how = "stopped";
        }
        m_how = how;
        // An unrequested end is a failure even with status 0, and is then reported as "exited
        // early with status 0".
        report = !m_stopping;
        m_failed = report;
    }
    // Waiters wake before the end handler runs, so WaitEnded can return first; joining the reader
    // is what guarantees that the handler is done.
    m_cond.notify_all();
    if (report && ended) {
        ended(how + (lastErr.empty() ? "" : ": " + lastErr));
    }
}

// Empties stdout and then stderr, so the order between the two streams is not kept. Through Drain
// it runs the handlers on the caller's thread.
void PeerProcess::ReadAvailable() {
    for (Stream* s : {&m_out, &m_err}) {
        char buf[4096];
        while (s->open) {
            const ssize_t n = TEMP_FAILURE_RETRY(read(s->fd.get(), buf, sizeof(buf)));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n <= 0) {
                s->open = false;
                // Completes a last line that lacks its line end, so TakeLines still hands it over;
                // Out and Err keep the text as written.
                if (!s->pending.empty()) {
                    s->pending.push_back('\n');
                }
            } else {
                s->pending.append(buf, static_cast<size_t>(n));
                // Stored before TakeLines signals m_cond, so a WaitErr woken by a line finds its
                // text.
                bsp::MutexGuard lock(m_lock);
                (s == &m_out ? m_outText : m_errText).append(buf, static_cast<size_t>(n));
            }
            TakeLines(*s, s == &m_err);
        }
    }
}

// Whatever follows the last line end stays pending: "ab\ncd" hands over "ab" and keeps "cd" for
// the next read.
void PeerProcess::TakeLines(Stream& stream, bool err) {
    size_t pos;
    while ((pos = stream.pending.find('\n')) != std::string::npos) {
        const std::string line = stream.pending.substr(0, pos);
        stream.pending.erase(0, pos + 1);
        if (err) {
            m_lastErr = line;
        } else {
            bsp::MutexGuard lock(m_lock);
            m_outLines.push_back(line);
        }
        m_cond.notify_all();
        // m_lock is free again here, so a handler may call Tell, Out or Running.
        if (stream.handler) {
            stream.handler(line);
        }
    }
}

// Getting m_readLock means the reader has finished handing over what it had read, so nothing is
// still in flight on return.
void PeerProcess::Drain() {
    bsp::MutexGuard lock(m_readLock);
    ReadAvailable();
}

bool PeerProcess::Tell(const std::string& line) {
    return Write(line + "\n");
}

// The lock is held for the whole send, which keeps the bytes of two writers apart but also makes
// CloseStdin wait behind a slow one.
bool PeerProcess::Write(const std::string& bytes) {
    bsp::MutexGuard lock(m_stdinLock);
    return m_stdin.ok() && bsp::SendAllWithin(m_stdin.get(), bytes.data(), bytes.size(),
                                              bsp::Deadline::After(kSendLimit));
}

void PeerProcess::CloseStdin() {
    bsp::MutexGuard lock(m_stdinLock);
    m_stdin.reset();
}

std::string PeerProcess::Out() {
    bsp::MutexGuard lock(m_lock);
    return m_outText;
}

std::string PeerProcess::Err() {
    bsp::MutexGuard lock(m_lock);
    return m_errText;
}

std::vector<std::string> PeerProcess::OutLines() {
    bsp::MutexGuard lock(m_lock);
    return m_outLines;
}

// m_taken moves past each line looked at, even when the wait fails. With "a", "ready 1", "ready 2"
// stored, "ready" gives "ready 1" and leaves m_taken at 2, so the next call gives "ready 2".
std::string PeerProcess::WaitLine(const std::string& prefix, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    std::string found;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        while (m_taken < m_outLines.size()) {
            const std::string& line = m_outLines[m_taken++];
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found = line;
                return true;
            }
        }
        // Tested after the lines: the reader stores the last ones before it clears m_running, so a
        // line written just before the end is still found.
        return !m_running;
    });
    return found;
}

// Counts from 0 with its own index, so it sees lines WaitLine has passed and takes none away from
// it.
bool PeerProcess::WaitOutLine(const std::string& line, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    size_t seen = 0;
    bool found = false;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        for (; seen < m_outLines.size() && !found; ++seen) {
            found = m_outLines[seen] == line;
        }
        return found || !m_running;
    });
    return found;
}

bool PeerProcess::WaitErr(const std::string& part, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    bool found = false;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        // Searches the whole text each time, since the part may be split between two reads.
        found = m_errText.find(part) != std::string::npos;
        return found || !m_running;
    });
    return found;
}

bool PeerProcess::Running() {
    bsp::MutexGuard lock(m_lock);
    return m_running;
}

pid_t PeerProcess::Pid() {
    bsp::MutexGuard lock(m_lock);
    return m_running ? m_pid : -1;
}

bool PeerProcess::Failed() {
    bsp::MutexGuard lock(m_lock);
    return m_failed;
}

// True at once for an object that was never started.
bool PeerProcess::WaitEnded(int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    return m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        return !m_running;
    });
}

int PeerProcess::ExitStatus() {
    bsp::MutexGuard lock(m_lock);
    // -1 stands for no status and must not reach the wait macros, which would decode it as if it
    // were one.
    return !m_running && m_waitStatus >= 0 && WIFEXITED(m_waitStatus) ? WEXITSTATUS(m_waitStatus)
                                                                      : -1;
}

int PeerProcess::TermSignal() {
    bsp::MutexGuard lock(m_lock);
    return !m_running && m_waitStatus >= 0 && WIFSIGNALED(m_waitStatus) ? WTERMSIG(m_waitStatus) : 0;
}

std::string PeerProcess::How() {
    bsp::MutexGuard lock(m_lock);
    return m_how;
}

// The join on the normal path lets the end handler finish before the status is returned.
int PeerProcess::Wait(int timeoutMs) {
    if (!WaitEnded(timeoutMs)) {
        End(SIGKILL);
        return -1;
    }
    Join();
    return ExitStatus();
}

int PeerProcess::Stop() {
    return End(SIGTERM);
}

int PeerProcess::End(int signal) {
    pid_t pid;
    {
        bsp::MutexGuard lock(m_lock);
        // Set under the lock Read uses to decide on reporting, so an end is either settled before
        // this or not reported.
        m_stopping = true;
        pid = m_running ? m_pid : -1;
    }
    const int graceMs = static_cast<int>(std::chrono::milliseconds(kStopGrace).count());
    // kill with pid -1 signals every process the caller has permission for, so a program that is
    // not running must not get that far.
    if (pid > 0) {
        kill(pid, signal);
        if (!WaitEnded(graceMs)) {
            kill(pid, SIGKILL);
            if (!WaitEnded(graceMs)) {
                // Something else holds its output open: stop reading, reap it.
                {
                    bsp::MutexGuard lock(m_lock);
                    m_abandon = true;
                }
                // The flag is set first, because the woken reader checks it directly after poll.
                const char wake = 1;
                (void)TEMP_FAILURE_RETRY(write(m_wakeWrite.get(), &wake, 1));
            }
        }
    }
    Join();
    return ExitStatus();
}

// Holding m_lock keeps Read from publishing the end between the check and the signal. The reader
// is not joined here; that is left to Stop, Wait or the destructor.
void PeerProcess::Kill() {
    bsp::MutexGuard lock(m_lock);
    m_stopping = true;
    if (m_running && m_pid > 0) {
        kill(m_pid, SIGKILL);
    }
}

void PeerProcess::Join() {
    // A thread cannot join itself, so a call on the reading thread skips the join.
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) {
        m_reader.join();
    }
}

std::vector<std::string> Finished::OutLines() const {
    return SplitLines(out);
}

Finished RunToEnd(const std::string& name, const std::string& program,
                  const std::vector<std::string>& args, int limitMs, const std::string& input,
                  PeerProcess::LineHandler onStderr) {
    Finished result;
    PeerProcess process(name);
    process.OnStderr(std::move(onStderr));
    if (!process.Start(program, args, &result.why)) {
        return result;
    }
    // The result is ignored, as a program may end properly without reading its input. This wait
    // for room comes on top of limitMs.
    process.Write(input);
    process.CloseStdin();
    if (!process.WaitEnded(limitMs)) {
        process.Stop();
        result.why = "still running after " + std::to_string(limitMs / 1000) + " s";
    } else {
        // The program has already ended, so this sends no signal and only joins the reader; How
        // keeps its words.
        process.Stop();
        result.status = process.ExitStatus();
        if (result.status < 0) {
            result.why = process.How();
        }
    }
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

}  // namespace simcommon
