#ifndef BSPADAPTEE_TESTS_BD_DRIVER_PROCESS_H
#define BSPADAPTEE_TESTS_BD_DRIVER_PROCESS_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <string>

namespace bdtest {

// bd-driver-sim as a process of its own (through $BSPADAPTEE_EMULATOR when
// set): commands go to its stdin, its lines come from its stdout.
class DriverProcess {
public:
    DriverProcess() = default;
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Starts it at socketPath and waits for its "listening" line.
    bool Start(const std::string& socketPath);
    bool Command(const std::string& line);
    // The next line that starts with prefix (earlier lines are skipped);
    // empty when none came within timeoutMs or the process ended.
    std::string WaitLine(const std::string& prefix, int timeoutMs);
    // Whether the process is still running.
    bool Alive();

private:
    bool ReadLine(std::string* line, int timeoutMs);

    pid_t m_pid = -1;
    android::base::unique_fd m_stdin;
    android::base::unique_fd m_stdout;
    std::string m_pending;
};

}  // namespace bdtest

#endif  // BSPADAPTEE_TESTS_BD_DRIVER_PROCESS_H
