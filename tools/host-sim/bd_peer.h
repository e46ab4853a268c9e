#ifndef BSPADAPTEE_TOOLS_HOST_SIM_BD_PEER_H
#define BSPADAPTEE_TOOLS_HOST_SIM_BD_PEER_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"

namespace hostsim {

// A simulated peer as a process of its own (put behind $BSPADAPTEE_EMULATOR
// when that is set), started with no signal blocked. Its stdout and stderr
// are read line by line on a thread of ours and handed to the handlers;
// its stdin takes commands. An end that nobody asked for is reported once,
// with the last line it wrote on stderr.
class PeerProcess {
public:
    struct Handlers {
        std::function<void(const std::string&)> out;  // each stdout line
        std::function<void(const std::string&)> err;  // each stderr line
        // The process ended on its own: "exited early with status 1: <last
        // stderr line>". Runs on the reading thread.
        std::function<void(const std::string& why)> ended;
    };

    explicit PeerProcess(std::string name) : m_name(std::move(name)) {}
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Name() const { return m_name; }

    // False with the reason when it cannot be started.
    bool Start(const std::string& exe, const std::vector<std::string>& args, Handlers handlers,
               std::string* why);
    // One line to its stdin; false once it has gone.
    bool Tell(const std::string& line);
    // Asks it to end (SIGTERM, SIGKILL after 3 s) and waits; not reported.
    void Stop();
    // Ends it at once without waiting for it (SIGKILL); not reported. For a
    // peer that holds a host call for ever.
    void Kill();
    bool Running();
    // True once it has ended on its own.
    bool Failed();
    // Waits until it has ended, up to timeoutMs; its exit status text.
    bool WaitEnded(int timeoutMs, std::string* how);
    // Its exit status once it has exited normally, else -1.
    int ExitStatus();

private:
    void Relay(android::base::unique_fd out, android::base::unique_fd err);

    const std::string m_name;
    Handlers m_handlers;
    std::thread m_reader;

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    pid_t m_pid GUARDED_BY(m_lock) = -1;
    bool m_running GUARDED_BY(m_lock) = false;
    bool m_stopping GUARDED_BY(m_lock) = false;
    bool m_failed GUARDED_BY(m_lock) = false;
    std::string m_how GUARDED_BY(m_lock);
    int m_status GUARDED_BY(m_lock) = -1;
    android::base::unique_fd m_stdin GUARDED_BY(m_lock);
};

// Runs a program to its end, at most limitMs (then it is stopped): its
// stdout lines, joined by line ends, in *out; each stderr line to `err`. Its
// exit status; -1 with *why when it could not start, did not end in time or
// did not exit normally.
int RunProgram(const std::string& name, const std::string& exe, const std::vector<std::string>& args,
               int limitMs, const std::function<void(const std::string&)>& err, std::string* out,
               std::string* why);

// The folder of this program, for the peers installed beside it.
std::string ProgramDir();
// `name` beside this program when it is there (an installed tree), else
// `built` (the build tree's).
std::string PeerPath(const char* name, const char* built);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_BD_PEER_H
