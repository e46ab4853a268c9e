/*
 * Runs a child program over two pipes and collects its exit code and output. m_pid is positive
 * only between a successful Spawn and the wait in Finish, and only then does the destructor kill
 * and reap.
 */
#include "sim/sim-common/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/sim-common/spawn.h"

namespace simcommon {

using android::base::unique_fd;

SimProcess::~SimProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
    }
}

bool SimProcess::Spawn(const std::vector<std::string>& args, int extraFd) {
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    m_stdout.reset(out[0]);
    // Closed when Spawn returns: a write end kept open here would stop Stdout from seeing end of
    // file.
    unique_fd outWrite(out[1]);
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    m_stdin.reset(in[1]);
    unique_fd inRead(in[0]);

    std::vector<ChildFd> fds = {{outWrite.get(), STDOUT_FILENO}, {inRead.get(), STDIN_FILENO}};
    // Added last, as the copies are made in list order: a pipe end that happens to be 3 is copied
    // before 3 is replaced.
    if (extraFd >= 0) fds.push_back({extraFd, 3});
    m_pid = SpawnProgram(m_program, args, fds);
    return m_pid > 0;
}

bool SimProcess::Tell(const std::string& line) {
    return WriteLine(m_stdin.get(), line);
}

int SimProcess::Finish(bool terminate) {
    if (m_pid <= 0) return -1;
    if (terminate) kill(m_pid, SIGTERM);
    int status = 0;
    const pid_t got = TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
    // Once reaped, the pid may be reused, so the destructor must not kill it.
    m_pid = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimProcess::Stdout() {
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = TEMP_FAILURE_RETRY(read(m_stdout.get(), buf, sizeof(buf)))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace simcommon
