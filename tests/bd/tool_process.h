#ifndef BSPADAPTEE_TESTS_BD_TOOL_PROCESS_H
#define BSPADAPTEE_TESTS_BD_TOOL_PROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A peer program (the factory tool, the ephemeris client simulator) as a
// process of its own, through $BSPADAPTEE_EMULATOR when set: its stdin is
// given at the start, its stdout and stderr are gathered while it runs.
namespace bdtest {

class ToolProcess {
public:
    ToolProcess() = default;
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Starts exe with args; stdin carries stdinText, then its end.
    bool Start(const std::string& exe, const std::vector<std::string>& args,
               const std::string& stdinText = "");
    // The exit status once it has ended; -1 when it had to be killed after
    // timeoutMs, or did not exit normally. Later calls give the same.
    int Wait(int timeoutMs = 60000);
    // Waits until stderr holds `part`.
    bool WaitErr(const std::string& part, int timeoutMs = 20000);
    std::string Out();
    std::string Err();
    // Stdout's lines, without their line ends.
    std::vector<std::string> OutLines();

private:
    void Gather(int fd, std::string* into);

    pid_t m_pid = -1;
    int m_status = -1;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::string m_out;
    std::string m_err;
    std::thread m_outReader;
    std::thread m_errReader;
};

// Runs exe to its end: the exit status, and its stdout lines in *out.
int RunTool(const std::string& exe, const std::vector<std::string>& args,
            std::vector<std::string>* out, const std::string& stdinText = "",
            std::string* err = nullptr);

}  // namespace bdtest

#endif  // BSPADAPTEE_TESTS_BD_TOOL_PROCESS_H
