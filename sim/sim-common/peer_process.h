#ifndef BSPADAPTEE_SIM_SIM_COMMON_PEER_PROCESS_H
#define BSPADAPTEE_SIM_SIM_COMMON_PEER_PROCESS_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/bsp_mutex.h"
#include "sim/sim-common/spawn.h"

// A peer program (a simulator, a tool, the host simulator) as a process of
// its own, started through SpawnProgram: behind $BSPADAPTEE_EMULATOR when
// that is set, with no signal blocked. The one way the host simulator, the
// tools and the tests run a peer.
//
// Its stdin is a socket, so a line written to a peer that has gone fails
// without SIGPIPE. Its stdout and stderr are read on a thread of this class
// that blocks every signal: each whole line is kept and handed to the
// handlers, and the waits below wait for lines with a deadline. An end that
// nobody asked for (no Stop or Kill) is reported once, with the last line the
// program wrote on stderr.
namespace simcommon {

// How a program ended that nobody stopped, from its wait status: "exited
// early with status 1", "was killed by signal 9".
std::string ExitText(int waitStatus);

class PeerProcess {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    using EndHandler = std::function<void(const std::string& cause)>;

    // `name` names it in the reasons: "the <name> cannot be started: ...".
    explicit PeerProcess(std::string name = "program") : m_name(std::move(name)) {}
    // Stops it.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Name() const { return m_name; }

    // The handlers run on the reading thread, one line at a time in the
    // program's order, and must not call Drain, Stop or Wait. Set them before
    // Start.
    void OnStdout(LineHandler handler);
    void OnStderr(LineHandler handler);
    // It ended on its own: "exited early with status 1: <last stderr line>".
    void OnEnded(EndHandler handler);
    // Descriptor `parent` of this process becomes `child` of the program at
    // the next Start (e.g. a control channel); a later call for the same
    // child replaces it.
    void PassFd(int parent, int child);
    // The program uses this process's own stdin, stdout and stderr.
    void ShareStdio() { m_shareStdio = true; }

    // Starts it; a program this object ran before is stopped first. False
    // with the reason in *why (when given) when it cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string* why = nullptr);

    // A line and its end on its stdin; false once it has gone, or when it
    // has not read enough to take the line within 5 s.
    bool Tell(const std::string& line);
    // Bytes on its stdin as they are; false as for Tell.
    bool Write(const std::string& bytes);
    // Its stdin reaches its end: for a program that reads all of it.
    void CloseStdin();

    // What it has written so far, as written.
    std::string Out();
    std::string Err();
    // Its whole stdout lines so far, without their line ends.
    std::vector<std::string> OutLines();
    // The next stdout line that starts with `prefix`, after the lines taken
    // by earlier calls (the lines between are passed over); empty when none
    // came within timeoutMs or it ended.
    std::string WaitLine(const std::string& prefix, int timeoutMs);
    // Whether any stdout line so far, or one within timeoutMs, is `line`.
    bool WaitOutLine(const std::string& line, int timeoutMs);
    // Whether its stderr holds `part`, or does within timeoutMs; false at
    // once when it has ended without it.
    bool WaitErr(const std::string& part, int timeoutMs);
    // Hands every line the program has written so far to the handlers: for
    // a caller that knows from another channel that the lines are written.
    void Drain();

    bool Running();
    // Its process id while it runs, else -1.
    pid_t Pid();
    // True once it has ended on its own.
    bool Failed();
    // Waits until it has ended, up to timeoutMs; whether it has.
    bool WaitEnded(int timeoutMs);
    // Its exit status once it has exited normally, else -1.
    int ExitStatus();
    // The signal that ended it, else 0.
    int TermSignal();
    // How it ended: "stopped" (an exit with 0 after Stop), ExitText's words,
    // or "" while it runs.
    std::string How();
    // Waits up to timeoutMs for its end and gives its exit status; a program
    // still running then is killed and the result is -1.
    int Wait(int timeoutMs);
    // Asks it to end (SIGTERM, SIGKILL after 3 s) and waits; not reported.
    // Its exit status, -1 when it did not exit normally.
    int Stop();
    // Ends it at once without waiting (SIGKILL); not reported. For a peer
    // that holds a call for ever.
    void Kill();

private:
    struct Stream {
        android::base::unique_fd fd;
        bool open = false;
        std::string pending;
        LineHandler handler;
    };

    // Sends `signal`, then SIGKILL when it has not ended after a grace, and
    // waits; not reported.
    int End(int signal);
    void Read();
    void ReadAvailable() REQUIRES(m_readLock);
    void TakeLines(Stream& stream, bool err) REQUIRES(m_readLock);
    void Join();

    const std::string m_name;
    std::vector<ChildFd> m_passed;
    bool m_shareStdio = false;
    std::thread m_reader;
    android::base::unique_fd m_wakeRead;
    android::base::unique_fd m_wakeWrite;

    // Taken while the output is read and handed over, by the reading thread
    // and by Drain.
    bsp::Mutex m_readLock;
    Stream m_out GUARDED_BY(m_readLock);
    Stream m_err GUARDED_BY(m_readLock);
    EndHandler m_ended GUARDED_BY(m_readLock);
    std::string m_lastErr GUARDED_BY(m_readLock);

    bsp::Mutex m_stdinLock;
    android::base::unique_fd m_stdin GUARDED_BY(m_stdinLock);

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    pid_t m_pid GUARDED_BY(m_lock) = -1;
    bool m_running GUARDED_BY(m_lock) = false;
    bool m_stopping GUARDED_BY(m_lock) = false;
    bool m_failed GUARDED_BY(m_lock) = false;
    bool m_abandon GUARDED_BY(m_lock) = false;
    int m_waitStatus GUARDED_BY(m_lock) = -1;
    std::string m_how GUARDED_BY(m_lock);
    std::string m_outText GUARDED_BY(m_lock);
    std::string m_errText GUARDED_BY(m_lock);
    std::vector<std::string> m_outLines GUARDED_BY(m_lock);
    size_t m_taken GUARDED_BY(m_lock) = 0;
};

// What a program run to its end gave.
struct Finished {
    int status = -1;  // its exit status; -1 when it did not start, end in time or exit normally
    std::string out;
    std::string err;
    std::string why;  // why status is -1
    std::vector<std::string> OutLines() const;
};

// Runs a program to its end with `input` and then the end on its stdin, at
// most limitMs (then it is stopped); each stderr line also to `onStderr`.
Finished RunToEnd(const std::string& name, const std::string& program,
                  const std::vector<std::string>& args, int limitMs, const std::string& input = "",
                  PeerProcess::LineHandler onStderr = nullptr);

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_PEER_PROCESS_H
