/*
 * Follows a start property and keeps a simulator process in step with it, while a second class
 * follows log files; both write what they see to the shared transcript. Start runs Watch on its
 * own thread, Watch calls Launch or Terminate when the value changes, and Launch adds a Relay
 * thread that turns the child's standard output into wire lines. m_child, guarded by m_lock, is
 * what the threads share to tell whether a child exists. Stop joins the watcher before it
 * terminates the child, so no new launch can follow.
 */
#include "tools/host-sim/platform_role.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bsp_properties.h"
#include "platform/device_path.h"

extern char** environ;

namespace hostsim {
namespace {

constexpr char kStartProp[] = "vendor.ttprotocol_start_prop";
// Also the step of WaitStackGone. A property value that is set and changed back within one
// interval can go unnoticed.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

// The mask belongs to the calling thread, so a helper thread has to call this itself, first thing.
// A signal sent to the process then goes to a thread that does not block it.
void BlockStartSignalOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

PlatformRole::PlatformRole(Transcript& transcript, std::string simPath,
                           std::vector<std::string> simArgs)
    : m_transcript(transcript), m_simPath(std::move(simPath)), m_simArgs(std::move(simArgs)) {}

PlatformRole::~PlatformRole() {
    Stop();
}

// Clearing m_stop allows a start after a stop. Two starts need a Stop between them, because
// assigning to a std::thread that is still joinable ends the program.
void PlatformRole::Start() {
    m_stop = false;
    m_watcher = std::thread([this] {
        BlockStartSignalOnThisThread();
        Watch();
    });
}

// The order matters: were the child ended first, the watcher could still see "1" and launch
// another. A second call finds no thread to join and no child, so the destructor may follow an
// explicit Stop.
void PlatformRole::Stop() {
    m_stop = true;
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    Terminate();
}

// m_child goes back to -1 once Terminate has waited for the child, so one that exited by itself
// still counts as running until then.
bool PlatformRole::StackRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_child > 0;
}

bool PlatformRole::WaitStackGone(int timeoutMs) {
    // The steady clock keeps the limit unaffected by changes to the system time. This only waits;
    // the watcher thread does the stopping when the property becomes "0".
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (StackRunning()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

void PlatformRole::Watch() {
    // Starting from empty, an unset property causes no action, while a "1" that is already there
    // launches on the first pass. Later passes act on changes only, and values other than "1" and
    // "0" are just written down.
    std::string last;
    while (!m_stop) {
        const std::string value = bsp::platform::GetProperty(kStartProp, "");
        if (value != last) {
            m_transcript.Line("platform", std::string(kStartProp) + " = \"" + value + "\"");
            if (value == "1") {
                Launch();
            } else if (value == "0") {
                Terminate();
            }
            last = value;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Holds m_lock throughout, so StackRunning waits until the start has succeeded or failed.
void PlatformRole::Launch() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Keeps the running child when "1" returns without a "0" between, as in "1", "2", "1".
    if (m_child > 0) {
        return;
    }
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec. The copy that dup2 makes as its
    // standard output does not carry the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_transcript.Line("platform", std::string("pipe failed: ") + std::strerror(errno));
        return;
    }
    android::base::unique_fd readEnd(fds[0]);
    android::base::unique_fd writeEnd(fds[1]);

    std::vector<std::string> args;
    // A cross-built simulator runs through the emulator that runs us.
    if (const char* emulator = std::getenv("BSPADAPTEE_EMULATOR"); emulator != nullptr) {
        // Splits at white space without regard to quotes: "qemu-aarch64 -L /" gives three
        // arguments, an empty value none.
        std::istringstream words(emulator);
        for (std::string w; words >> w;) {
            args.push_back(w);
        }
    }
    args.insert(args.end(), {m_simPath, "--signal-pid", std::to_string(getpid()), "--log"});
    args.insert(args.end(), m_simArgs.begin(), m_simArgs.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must not change or go away before the
    // spawn. The extra slot is for the null that ends the list.
    argv.reserve(args.size() + 1);
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    // The child should not inherit the blocked start signal of this thread.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, which is why the message below uses rc.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_transcript.Line("platform",
                          "cannot start " + m_simPath + ": " + std::string(std::strerror(rc)));
        return;
    }
    m_child = pid;
    m_transcript.Line("platform", "started protocol stack simulator, pid " + std::to_string(pid));
    // The child now has its own copy. While this one stayed open, Relay would never read the end
    // of the pipe and Terminate would wait for it forever.
    writeEnd.reset();
    if (m_relay.joinable()) {
        m_relay.join();
    }
    // release() passes the descriptor to the new thread, where Relay takes ownership and closes
    // it.
    m_relay = std::thread([this, fd = readEnd.release()] {
        BlockStartSignalOnThisThread();
        Relay(fd);
    });
}

void PlatformRole::Relay(int fd) {
    android::base::unique_fd owned(fd);
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = TEMP_FAILURE_RETRY(read(owned.get(), buf, sizeof(buf)));
        if (n <= 0) {
            break;
        }
        // A read can end in the middle of a line, so the tail waits in pending: "ab\ncd" followed
        // by "ef\n" gives the lines "ab" and "cdef".
        pending.append(buf, static_cast<size_t>(n));
        size_t pos;
        while ((pos = pending.find('\n')) != std::string::npos) {
            m_transcript.Line("wire", pending.substr(0, pos));
            m_transcript.CountWire();
            pending.erase(0, pos + 1);
        }
    }
}

// Copies the pid and lets go of the lock, so StackRunning can answer while the child is shutting
// down.
void PlatformRole::Terminate() {
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pid = m_child;
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // Blocks until the child has exited and collects it. m_child is reset after this, so
        // WaitStackGone cannot report success early.
        TEMP_FAILURE_RETRY(waitpid(pid, &status, 0));
        m_transcript.Line("platform", "protocol stack simulator stopped");
        std::lock_guard<std::mutex> lock(m_lock);
        m_child = -1;
    }
    // Comes after the child's exit, which closes its end of the pipe and lets Relay finish with
    // the last lines still in it.
    if (m_relay.joinable()) {
        m_relay.join();
    }
}

RecordWatcher::~RecordWatcher() {
    Stop();
}

void RecordWatcher::Start() {
    m_stop = false;
    m_thread = std::thread([this] {
        BlockStartSignalOnThisThread();
        while (!m_stop) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

void RecordWatcher::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // One last pass picks up what was written just before the stop.
    Drain();
}

// Runs on the watcher thread and on a caller's, so the lock keeps a source's offset and pending
// text in step and no line is printed twice.
void RecordWatcher::Drain() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& s : m_sources) {
        std::ifstream in(bsp::platform::MapDevicePath(s.devicePath), std::ios::binary);
        // A file that does not exist yet is tried again on the next pass.
        if (!in) {
            continue;
        }
        in.seekg(s.offset);
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Advances by the bytes read, complete lines or not. From "a\nb" the offset becomes 3, "a"
        // is printed and "b" waits in pending for its newline.
        s.offset += static_cast<std::streamoff>(chunk.size());
        s.pending += chunk;
        size_t pos;
        while ((pos = s.pending.find('\n')) != std::string::npos) {
            m_transcript.Line(s.channel, s.pending.substr(0, pos));
            m_transcript.CountRecord();
            s.pending.erase(0, pos + 1);
        }
    }
}

}  // namespace hostsim
