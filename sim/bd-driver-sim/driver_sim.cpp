/*
 * Answers chip driver requests over a local stream socket. Start sets up the socket and a wake
 * pipe and launches one thread, which polls them together with the connected clients until Stop
 * writes to the pipe. ReadFrom gathers a client's bytes into a fixed-length message, Answer finds
 * its handler in kRows, and the result is logged and sent back. The setters, the request log and
 * the handlers share their state under m_lock, and m_changed wakes WaitForRequest when the log
 * grows.
 */
#include "sim/bd-driver-sim/driver_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace bdsim {

namespace wire = bsp::platform::chipwire;
using android::base::unique_fd;

namespace {

// Word i starts at byte i * 4, in host byte order. memcpy is used because the argument bytes need
// not be aligned for an int32_t.
int32_t Word(const uint8_t* arg, size_t i) {
    int32_t v;
    std::memcpy(&v, arg + i * 4, sizeof(v));
    return v;
}

void PutWord(uint8_t* arg, size_t i, int32_t v) {
    std::memcpy(arg + i * 4, &v, sizeof(v));
}

// send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE could end the process.
bool WriteAll(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = TEMP_FAILURE_RETRY(send(fd, data + done, len - done, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The driver's requests: number, argument bytes, handler.
const DriverSim::Row DriverSim::kRows[] = {
    {kReqRffeStatus, 4, &DriverSim::RffeStatus}, {kReqGpioRead, 12, &DriverSim::GpioRead},
    {kReqGpioWrite, 12, &DriverSim::GpioWrite},  {kReqNvPdet, 4, &DriverSim::NvPdet},
    {kReqPidTid, 8, &DriverSim::PidTid},         {kReqDmdRecord, 36, &DriverSim::DmdRecord},
    {kReqDisable, 4, &DriverSim::Disable},
};

DriverSim::DriverSim() = default;

// Destroying a std::thread that is still joinable terminates the process, so the thread is joined
// first.
DriverSim::~DriverSim() {
    Stop();
}

// After a successful Start, Stop must come before the next one: assigning to a joinable m_thread
// terminates the process.
bool DriverSim::Start(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, since sun_path must also hold the closing zero byte that the copy
    // below includes.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return false;
    // The node's folder is made as the stack simulator makes its socket's;
    // only a stale socket is replaced, anything else at the path is kept.
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // An error in ec is not looked at here; if the folder is missing, bind fails and reports it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    struct stat st {};
    // lstat judges a symbolic link itself and not its target, so a link at the path is refused
    // with EEXIST even if it leads to a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return false;
        }
        unlink(path.c_str());
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd.get(), 8) != 0) {
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return false;
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    // Serve reads these descriptors without a lock, so they must be in place before the thread
    // starts.
    m_listen = std::move(fd);
    m_thread = std::thread(&DriverSim::Serve, this);
    return true;
}

// Does nothing before Start or after an earlier Stop. It must not be called from the observer,
// which runs on the serving thread, as a thread cannot join itself. The socket file stays on disk
// until a later Start replaces it.
void DriverSim::Stop() {
    if (!m_thread.joinable()) return;
    const char byte = 0;
    (void)TEMP_FAILURE_RETRY(write(m_wakeWrite.get(), &byte, 1));
    m_thread.join();
    m_listen.reset();
}

// The poll list is rebuilt in each round: entry 0 is the wake pipe, 1 the listening socket, and
// client i sits at i + 2. The clients are local, so their connections close when the loop returns.
void DriverSim::Serve() {
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_wakeRead.get(), POLLIN, 0});
        fds.push_back({m_listen.get(), POLLIN, 0});
        for (const Client& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        // Clients first: the indexes of fds match clients only until a new
        // client is added.
        size_t keep = 0;
        // Closes the gaps while walking: with three clients and the middle one gone, client 2
        // moves to slot 1 and resize(2) cuts the rest. A hang-up also sets revents, and ReadFrom
        // then finds the end of the stream.
        for (size_t i = 0; i < clients.size(); ++i) {
            const bool alive = fds[i + 2].revents == 0 || ReadFrom(clients[i]);
            if (alive) {
                if (keep != i) clients[keep] = std::move(clients[i]);
                ++keep;
            }
        }
        clients.resize(keep);
        if (fds[1].revents & POLLIN) {
            unique_fd client(
                TEMP_FAILURE_RETRY(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC)));
            if (client.ok()) {
                clients.push_back(Client{std::move(client)});
            }
        }
    }
}

// False when the client has gone (or sent what is not a request).
bool DriverSim::ReadFrom(Client& client) {
    // Asks for no more than the current message still lacks, so bytes of a following request stay
    // in the socket for the next round.
    const ssize_t n = TEMP_FAILURE_RETRY(
        recv(client.fd.get(), client.buf + client.have, sizeof(client.buf) - client.have, 0));
    if (n <= 0) return false;
    client.have += static_cast<size_t>(n);
    if (client.have < sizeof(client.buf)) return true;
    // Reset before decoding, so the next request fills the buffer from its start.
    client.have = 0;
    wire::Request req{};
    if (!wire::DecodeRequest(client.buf, &req)) return false;
    wire::Answer answer{};
    Request record;
    std::function<void(const Request&)> observer;
    {
        // Answering and logging share one lock, so no setter can slip in between. The observer is
        // copied out to be called after the unlock; it can therefore use the setters or Requests
        // without deadlock.
        bsp::MutexGuard lock(m_lock);
        answer = Answer(req);
        record.number = req.number;
        record.arg.assign(req.arg, req.arg + req.argLen);
        record.result = answer.result;
        record.error = answer.error;
        m_requests.push_back(record);
        observer = m_observer;
    }
    // Comes before the send, so a waiter may see the request before the client has its answer.
    m_changed.notify_all();
    uint8_t bytes[wire::kMessageLen];
    std::memcpy(bytes, &answer, sizeof(answer));
    const bool sent = WriteAll(client.fd.get(), bytes, sizeof(bytes));
    // Told even if the send failed, since the request has been handled by then.
    if (observer) observer(record);
    return sent;
}

// The answer starts as an echo of the argument bytes, which a handler then overwrites in place.
// The checks run in order: unknown number, wrong length, then the failure set by FailRequest. A
// request of the wrong length thus gets EINVAL even when its number is set to fail.
wire::Answer DriverSim::Answer(const wire::Request& req) {
    wire::Answer answer{};
    answer.magic = wire::kAnswerMagic;
    answer.argLen = req.argLen;
    std::memcpy(answer.arg, req.arg, sizeof(answer.arg));
    const Row* row = nullptr;
    for (const Row& r : kRows) {
        if (r.number == req.number) row = &r;
    }
    int error = 0;
    if (row == nullptr) {
        error = ENOTTY;
    } else if (req.argLen != row->argLen) {
        error = EINVAL;
    } else if (m_failNumber != 0 && req.number == m_failNumber) {
        error = m_failError;
    } else {
        error = (this->*(row->handle))(answer.arg);
    }
    if (error != 0) {
        answer.result = -1;
        answer.error = error;
        // Restores the caller's bytes, so a handler that fails after writing leaves no half-made
        // answer.
        std::memcpy(answer.arg, req.arg, sizeof(answer.arg));
    }
    return answer;
}

int DriverSim::RffeStatus(uint8_t* arg) {
    PutWord(arg, 0, m_rffeStatus);
    return 0;
}

// Word 0 is the line index and comes back unchanged; words 1 and 2 receive status and extra.
int DriverSim::GpioRead(uint8_t* arg) {
    auto it = m_gpio.find(Word(arg, 0));
    if (it == m_gpio.end()) return EINVAL;
    PutWord(arg, 1, it->second.status);
    PutWord(arg, 2, it->second.extra);
    return 0;
}

// Changes a line that SetGpio has created and does not add one; extra keeps its value.
int DriverSim::GpioWrite(uint8_t* arg) {
    auto it = m_gpio.find(Word(arg, 0));
    if (it == m_gpio.end()) return EINVAL;
    it->second.status = Word(arg, 1);
    return 0;
}

// Success with no change, so the client gets its own argument back.
int DriverSim::NvPdet(uint8_t* /*arg*/) {
    return 0;
}

int DriverSim::PidTid(uint8_t* arg) {
    m_pid = Word(arg, 0);
    m_tid = Word(arg, 1);
    m_registered = true;
    return 0;
}

// Nine counters of 4 bytes fill the 36 bytes given in kRows; the two sizes must change together.
int DriverSim::DmdRecord(uint8_t* arg) {
    for (size_t i = 0; i < m_counters.size(); ++i) PutWord(arg, i, m_counters[i]);
    return 0;
}

int DriverSim::Disable(uint8_t* arg) {
    PutWord(arg, 0, m_disableAnswer);
    return 0;
}

void DriverSim::SetRffeStatus(int32_t status) {
    bsp::MutexGuard lock(m_lock);
    m_rffeStatus = status;
}

void DriverSim::SetGpio(int32_t index, int32_t status, int32_t extra) {
    bsp::MutexGuard lock(m_lock);
    m_gpio[index] = GpioLine{status, extra};
}

bool DriverSim::GetGpio(int32_t index, GpioLine* line) {
    bsp::MutexGuard lock(m_lock);
    auto it = m_gpio.find(index);
    if (it == m_gpio.end()) return false;
    *line = it->second;
    return true;
}

void DriverSim::SetCounters(const std::array<int32_t, 9>& counters) {
    bsp::MutexGuard lock(m_lock);
    m_counters = counters;
}

void DriverSim::SetDisableAnswer(int32_t state) {
    bsp::MutexGuard lock(m_lock);
    m_disableAnswer = state;
}

// Holds one number at a time: a second call replaces the first.
void DriverSim::FailRequest(uint32_t number, int error) {
    bsp::MutexGuard lock(m_lock);
    m_failNumber = number;
    m_failError = error;
}

std::vector<Request> DriverSim::Requests() {
    bsp::MutexGuard lock(m_lock);
    return m_requests;
}

// Gives the earliest match, so a repeated request does not show its later arguments here; Requests
// has them all.
bool DriverSim::FindLocked(uint32_t number, Request* out) {
    for (const Request& r : m_requests) {
        if (r.number == number) {
            if (out != nullptr) *out = r;
            return true;
        }
    }
    return false;
}

// Looks before it waits, so a request already logged returns at once. The deadline is fixed up
// front, so wake-ups for other numbers do not extend the wait.
bool DriverSim::WaitForRequest(uint32_t number, int timeoutMs, Request* out) {
    bsp::MutexGuard lock(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FindLocked(number, out)) {
        if (m_changed.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
            // One last look, as the request may have been logged just as the time ran out.
            return FindLocked(number, out);
        }
    }
    return true;
}

bool DriverSim::Registered(int32_t* pid, int32_t* tid) {
    bsp::MutexGuard lock(m_lock);
    if (pid != nullptr) *pid = m_pid;
    if (tid != nullptr) *tid = m_tid;
    return m_registered;
}

// Registered copies the ids and releases the lock before the signal goes out, so a handler in this
// process does not run with m_lock held by this call.
bool DriverSim::RaiseSignal(Target target) {
    int32_t pid = 0;
    int32_t tid = 0;
    // Ids came from the caller's bytes: 0 or a negative pid would signal a
    // whole process group, or every process.
    if (!Registered(&pid, &tid) || pid <= 0 || tid <= 0) {
        errno = ESRCH;
        return false;
    }
    if (target == Target::kProcess) {
        return kill(pid, SIGUSR2) == 0;
    }
    return syscall(SYS_tgkill, pid, tid, SIGUSR2) == 0;
}

// A request being answered may already hold a copy of the old observer, which can still be called
// after this returns.
void DriverSim::SetObserver(std::function<void(const Request&)> observer) {
    bsp::MutexGuard lock(m_lock);
    m_observer = std::move(observer);
}

}  // namespace bdsim
