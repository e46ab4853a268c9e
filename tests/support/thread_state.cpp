/*
 * Finds out what another thread of this process is doing by reading its files under
 * /proc/self/task. Both public waits hand a condition to one polling loop, which tests it about
 * every millisecond until it holds or the time is up. Nothing is shared with the watched thread,
 * which needs no cooperation beyond giving its number.
 */
#include "thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bsptest {
namespace {

// Reads up to a null byte, so the whole text comes back, line ends included. A thread that has
// ended has no such file and gives an empty string.
std::string TaskFile(pid_t tid, const char* name) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::string content;
    std::getline(in, content, '\0');
    return content;
}

// The kernel functions a thread sleeps in for each kind of call, as
// /proc/<pid>/task/<tid>/wchan names them across kernel versions.
std::vector<std::string> PlacesOf(BlockedIn where) {
    switch (where) {
        case BlockedIn::kSocketRead:
            return {"unix_stream_read_generic", "unix_stream_data_wait", "sk_wait_data"};
        case BlockedIn::kPoll:
            return {"do_sys_poll", "poll_schedule_timeout", "do_poll"};
        case BlockedIn::kFifoOpen:
            return {"wait_for_partner", "fifo_open", "pipe_wait"};
    }
    return {};
}

bool IsBlocked(pid_t tid, BlockedIn where) {
    const std::string wchan = TaskFile(tid, "wchan");
    if (!wchan.empty() && wchan != "0") {
        for (const std::string& place : PlacesOf(where)) {
            if (wchan == place) {
                return true;
            }
        }
        return false;
    }
    // The place is hidden: the state after the command's closing parenthesis.
    const std::string stat = TaskFile(tid, "stat");
    // The command name may itself hold parentheses, so the last one counts: in "12 (a) b) S 1" it
    // is the one before " S", and the state stands two characters on.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Whether `signo` is among the signals pending for the thread alone.
bool SignalPending(pid_t tid, int signo) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            // Signal n is bit n - 1: signal 12 pending alone is mask 800 in hex, and shifted right
            // by 11 that leaves 1.
            return ((mask >> (signo - 1)) & 1ULL) != 0;
        }
    }
    return false;
}

// The condition is tested before the time, so a timeout of 0 still looks once.
template <typename Done>
bool WaitUntil(int timeoutMs, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // how often to look
    }
    return true;
}

}  // namespace

pid_t ThisThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool WaitBlocked(pid_t tid, BlockedIn where, int timeoutMs) {
    return WaitUntil(timeoutMs, [&] { return IsBlocked(tid, where); });
}

bool WaitSignalTaken(pid_t tid, int signo, int timeoutMs) {
    return WaitUntil(timeoutMs, [&] { return !SignalPending(tid, signo); });
}

}  // namespace bsptest
