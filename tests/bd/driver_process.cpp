/*
 * Runs the driver simulator as a child process and exchanges lines with it over two pipes. Start
 * spawns it and returns once it reports that it listens; after that Command writes to its stdin
 * and WaitLine picks lines from its stdout. ReadLine cuts those lines out of m_pending, which
 * keeps whatever a read brought beyond the line returned. The destructor kills the child and reaps
 * it.
 */
#include "driver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "sim/sim-common/spawn.h"

namespace bdtest {

DriverProcess::~DriverProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
    }
}

bool DriverProcess::Start(const std::string& socketPath) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // The child's ends belong to locals and close when Start returns; the parent's ends stay in
    // the members.
    android::base::unique_fd childIn(in[0]);
    android::base::unique_fd childOut(out[1]);
    m_stdin.reset(in[1]);
    m_stdout.reset(out[0]);

    m_pid =
        simcommon::SpawnProgram(BD_DRIVER_SIM_EXE, {"--socket", socketPath},
                                {{childIn.get(), STDIN_FILENO}, {childOut.get(), STDOUT_FILENO}});
    if (m_pid < 0) {
        return false;
    }
    return !WaitLine("listening ", 20000).empty();
}

bool DriverProcess::Command(const std::string& line) {
    return simcommon::WriteLine(m_stdin.get(), line);
}

bool DriverProcess::ReadLine(std::string* line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is used before the clock is looked at, so a line already read is returned
        // even with no time left. If a read brings "a\nb", this call returns "a" and "b" waits for
        // its line end.
        const size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            *line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd pfd{m_stdout.get(), POLLIN, 0};
        if (TEMP_FAILURE_RETRY(poll(&pfd, 1, static_cast<int>(left))) <= 0) return false;
        char buf[512];
        const ssize_t n = TEMP_FAILURE_RETRY(read(m_stdout.get(), buf, sizeof(buf)));
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::string DriverProcess::WaitLine(const std::string& prefix, int timeoutMs) {
    // One deadline covers all the skipped lines, so a process that keeps printing others cannot
    // stretch the wait. Skipped lines are gone for later calls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        std::string line;
        if (left <= 0 || !ReadLine(&line, static_cast<int>(left))) return {};
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
}

bool DriverProcess::Alive() {
    if (m_pid <= 0) return false;
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == 0;
}

}  // namespace bdtest
