#ifndef BSPADAPTEE_SIM_SIM_COMMON_SIM_PROCESS_H
#define BSPADAPTEE_SIM_SIM_COMMON_SIM_PROCESS_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// For tests: a simulator executable as a process of its own, started through
// $BSPADAPTEE_EMULATOR when that is set (cross builds run the Arm programs a
// test starts under the same emulator as the test). Its stdin and stdout are
// pipes held here; a process still running at destruction is killed.
namespace simcommon {

class SimProcess {
public:
    explicit SimProcess(std::string program) : m_program(std::move(program)) {}
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the program with these arguments; `extraFd` (when given) becomes
    // its descriptor 3.
    bool Spawn(const std::vector<std::string>& args, int extraFd = -1);

    // One line on its stdin.
    bool Tell(const std::string& line);

    // The exit code after SIGTERM (or on its own), -1 when it did not exit normally.
    int Finish(bool terminate);

    // Everything the process wrote to stdout, once it has exited.
    std::string Stdout();

private:
    std::string m_program;
    pid_t m_pid = -1;
    android::base::unique_fd m_stdin;
    android::base::unique_fd m_stdout;
};

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_SIM_PROCESS_H
