/*
 * Runs a program as a child process, feeds it a fixed stdin and collects its stdout and stderr on
 * two threads. Start spawns the child, writes the input and then starts the readers, which append
 * under m_mu and wake WaitErr through m_cv. Wait reaps the child and joins the readers, so the
 * texts are complete once it returns. RunTool does all of this in one call.
 */
#include "tool_process.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "sim/sim-common/spawn.h"

namespace bdtest {

using android::base::unique_fd;

ToolProcess::~ToolProcess() {
    if (m_pid > 0) {
        // Killing the child closes its pipe ends, which lets the readers reach the end and the
        // joins below return. After Wait, m_pid is -1 and nothing is killed.
        kill(m_pid, SIGKILL);
        int status = 0;
        TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
    }
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
}

bool ToolProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& stdinText) {
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    // Each end gets an owner right after its pipe is made, so a later early return closes those
    // already open.
    unique_fd inRead(in[0]);
    unique_fd inWrite(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    unique_fd outRead(out[0]);
    unique_fd outWrite(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    unique_fd errRead(err[0]);
    unique_fd errWrite(err[1]);

    m_pid = simcommon::SpawnProgram(exe, args,
                                    {{inRead.get(), STDIN_FILENO},
                                     {outWrite.get(), STDOUT_FILENO},
                                     {errWrite.get(), STDERR_FILENO}});
    if (m_pid < 0) {
        return false;
    }
    inRead.reset();
    // While the parent held a copy of a write end, the reader of that pipe would never see its end
    // and joining it would hang.
    outWrite.reset();
    errWrite.reset();
    // Small texts: they fit the pipe, so writing them all before the child
    // reads cannot block.
    size_t done = 0;
    while (done < stdinText.size()) {
        const ssize_t n = TEMP_FAILURE_RETRY(
            write(inWrite.get(), stdinText.data() + done, stdinText.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Closing the last write end is what tells the child that its input is over.
    inWrite.reset();
    // Each thread owns its descriptor. With one reader per stream, a child that fills one pipe is
    // not stalled while the other is being read.
    m_outReader = std::thread([this, fd = std::move(outRead)] { Gather(fd.get(), &m_out); });
    m_errReader = std::thread([this, fd = std::move(errRead)] { Gather(fd.get(), &m_err); });
    return true;
}

void ToolProcess::Gather(int fd, std::string* into) {
    char buf[1024];
    ssize_t n;
    // The read happens outside the lock, so a silent child does not hold up Out, Err or WaitErr.
    while ((n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)))) > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            into->append(buf, static_cast<size_t>(n));
        }
        m_cv.notify_all();
    }
}

int ToolProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return m_status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t got = 0;
    // waitpid returns 0 while the child runs, so this polls every 5 ms until it ends or the time
    // is up. On a timeout m_status keeps its initial -1, which later calls return.
    while ((got = TEMP_FAILURE_RETRY(waitpid(m_pid, &status, WNOHANG))) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(m_pid, SIGKILL);
            TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
            m_pid = -1;
            if (m_outReader.joinable()) m_outReader.join();
            if (m_errReader.joinable()) m_errReader.join();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    // Output may still sit in the pipes after the child has ended; the joins wait until it has
    // been gathered.
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
    // An exit with code 3 gives 3, while an end by signal or a failed waitpid gives -1.
    m_status = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

bool ToolProcess::WaitErr(const std::string& part, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mu);
    // The whole text so far is searched, so a part that came earlier, or was split over two reads,
    // is found.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_err.find(part) != std::string::npos; });
}

std::string ToolProcess::Out() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_out;
}

std::string ToolProcess::Err() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_err;
}

std::vector<std::string> ToolProcess::OutLines() {
    std::vector<std::string> lines;
    std::istringstream in(Out());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int RunTool(const std::string& exe, const std::vector<std::string>& args,
            std::vector<std::string>* out, const std::string& stdinText, std::string* err) {
    ToolProcess p;
    if (!p.Start(exe, args, stdinText)) return -1;
    const int status = p.Wait();
    // Both texts are handed over whatever the exit status; if the start failed, they are left as
    // they were.
    if (out != nullptr) *out = p.OutLines();
    if (err != nullptr) *err = p.Err();
    return status;
}

}  // namespace bdtest
