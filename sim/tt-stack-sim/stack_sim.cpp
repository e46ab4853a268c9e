/*
 * Runs a scriptable server on a Unix stream socket that reads framed requests, answers each as the
 * current rules say, and misbehaves on request with delays, split writes, oversized headers or
 * dropped connections. One thread started by Start() accepts a client, greets it, then reads,
 * decides and answers frame by frame until the connection ends, and goes back to accepting.
 * Callers on other threads change the rules, inject frames and wait for progress through state
 * guarded by `mu`. Where locks nest, `writeMu` is taken first, with `mu` or `fdMu` inside it.
 * Rules outlive a Stop(), while frames queued for the next client do not.
 */
#include <android-base/unique_fd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/sim-common/script_lexer.h"
#include "sim/tt-stack-sim/answers.h"
#include "sim/tt-stack-sim/frame_codec.h"
#include "sim/tt-stack-sim/script.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "sim/tt-stack-sim/wire_log.h"

namespace ttsim {
namespace {

using android::base::unique_fd;

// A scripted reply chosen by frame type, or for every type when `any` is set. `times` counts the
// uses left, and -1 means no limit.
struct TypeRule {
    bool any = false;
    uint32_t type = 0;
    Reply reply;
    int times = -1;
};

// A scripted reply chosen by the payload text. `match` has to be in the form NormaliseAt()
// produces, since it is compared with the normalised payload byte for byte.
struct AtRule {
    std::string match;
    bool prefix = false;
    Reply reply;
    int times = -1;
};

// Takes one use of a rule; false once it has none left.
bool Consume(int* times) {
    // With 2 uses the first call leaves 1 and returns true, the second leaves 0 and returns false,
    // so the caller erases the rule right after its last use. A count of -1 is not decremented and
    // stays true for good.
    if (*times > 0) {
        --*times;
    }
    return *times != 0;
}

// Loops because send() on a stream socket may take only part of the data. MSG_NOSIGNAL turns a
// write to a closed peer into an error return, where the default SIGPIPE would end the process.
// Zero bytes count as success.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = TEMP_FAILURE_RETRY(send(fd, data, size, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

struct StackSim::Impl {
    // Scripted behaviour, traffic and connection state, under `mu`.
    std::mutex mu;
    // Shared by waiters with different conditions (client connected, frames received, drop or
    // stop, Sync), which is why state changes use notify_all: waking a single waiter could pick
    // one whose condition still fails.
    std::condition_variable cv;
    std::vector<TypeRule> typeRules;  // newest first
    std::vector<AtRule> atRules;      // newest first
    uint32_t delayMs = 0;
    // Frames still to be handled before the connection is dropped; -1 means no countdown is
    // running. Signed 64 bits hold both -1 and the full uint32_t range of the command.
    int64_t closeAfter = -1;
    uint32_t splitParts = 1;
    uint32_t splitPauseMs = 0;
    CpTestConfig cp;
    bool log = false;
    bool keepReceived = true;
    std::vector<std::string> pending;    // frames waiting for the next client
    std::vector<std::string> onConnect;  // frames for every new client
    // Process to signal when the server starts; 0 means none. It is kept over Stop(), so a later
    // Start() signals it again.
    pid_t signalPid = 0;
    std::vector<Frame> received;
    bool running = false;
    bool stopping = false;
    bool connected = false;
    bool greeting = false;  // a client is accepted, its greeting frames not all written
    bool handling = false;  // bytes of the client are being read or their frames handled
    // Ends a scripted delay or split pause early. It stays set until the server thread takes the
    // next client.
    bool dropRequested = false;
    std::string socketPath;

    // The client descriptor, under `fdMu`. It is closed only while `writeMu`
    // is held too, so a writer never writes to a recycled descriptor.
    std::mutex fdMu;
    unique_fd client;
    std::mutex writeMu;

    // Set by Start() before the server thread exists and reset by Stop() after it is joined, so
    // the thread reads these descriptors without a lock.
    unique_fd listener;
    unique_fd wakeRead;
    unique_fd wakeWrite;
    std::thread thread;

    void Log(const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

    bool Logging() {
        std::lock_guard<std::mutex> lock(mu);
        return log;
    }

    // Uses shutdown() and not close(): the server thread wakes from poll() or read() and closes
    // the descriptor itself. writeMu is deliberately not taken, so this can also break off a
    // send() that is blocked while its writer holds writeMu.
    void Shutdown() {
        std::lock_guard<std::mutex> lock(fdMu);
        if (client.ok()) {
            shutdown(client.get(), SHUT_RDWR);
        }
    }

    void DropClient() {
        {
            // The flag goes up before the notify, so a thread in Interrupted() sees it on waking.
            // Clearing `connected` makes later SendOrQueue() calls queue for the next client. `mu`
            // is released before Shutdown() takes fdMu.
            std::lock_guard<std::mutex> lock(mu);
            dropRequested = true;
            connected = false;
        }
        cv.notify_all();
        Shutdown();
    }

    // Waits ms unless the client is dropped or the server stops first (true).
    bool Interrupted(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mu);
        // wait_for returns the value of the predicate, so a full, undisturbed wait gives false.
        // The caller must not hold `mu`, which is locked here.
        return cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return stopping || dropRequested; });
    }

    // One frame (or any bytes) to the client, split as scripted. The log
    // line is written before writeMu is released, so Sync() sees it out.
    bool Write(const std::string& bytes, bool logLine) {
        uint32_t parts;
        uint32_t pauseMs;
        {
            // The split settings are copied and `mu` released before writing, because WriteSplit()
            // may wait in Interrupted(), which locks `mu` again. A script change during a write
            // therefore affects only the next one.
            std::lock_guard<std::mutex> lock(mu);
            parts = splitParts;
            pauseMs = splitPauseMs;
        }
        // Held over all the parts and the pauses between them, so frames from the server thread
        // and from callers never interleave on the wire.
        std::lock_guard<std::mutex> writeLock(writeMu);
        const bool ok = WriteSplit(bytes, parts, pauseMs);
        if (logLine) {
            Log(DescribeOut(bytes, ok));
        }
        return ok;
    }

    // Called with writeMu held, which keeps `fd` open after fdMu is released. Returns false when
    // there is no client, when a send fails, or when a pause is cut short; part of the bytes may
    // be out by then.
    bool WriteSplit(const std::string& bytes, uint32_t parts, uint32_t pauseMs) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(fdMu);
            fd = client.get();
        }
        if (fd < 0) {
            return false;
        }
        if (parts <= 1 || bytes.size() < 2) {
            return SendAll(fd, bytes.data(), bytes.size());
        }
        // Never more parts than bytes, so no part is empty.
        const size_t count = std::min<size_t>(parts, bytes.size());
        size_t offset = 0;
        for (size_t i = 0; i < count; ++i) {
            // Cutting at multiples of size/count spreads the rounding and makes the last end equal
            // the size. For 10 bytes in 3 parts the ends are 3, 6 and 10, giving pieces of 3, 3
            // and 4 bytes.
            const size_t end = bytes.size() * (i + 1) / count;
            if (!SendAll(fd, bytes.data() + offset, end - offset)) {
                return false;
            }
            offset = end;
            // The pause comes only between parts, not after the last one.
            if (i + 1 < count && pauseMs > 0 && Interrupted(pauseMs)) {
                return false;
            }
        }
        return true;
    }

    bool WriteLogged(const std::string& bytes) { return Write(bytes, Logging()); }

    // What to do with one received frame, decided under `mu`.
    struct Decision {
        bool answer = false;
        std::string bytes;
        uint32_t delayMs = 0;
        bool closeAfter = false;
        bool log = false;
    };

    // Called with `mu` held, as it uses up and erases rules. AT rules are tried before type rules
    // and look only at the payload, whatever the frame type. In each list the first hit wins, so a
    // newer rule hides an older one until its uses run out.
    Reply PickReply(const Frame& frame) {
        if (!atRules.empty()) {
            const std::string command = NormaliseAt(frame.payload);
            for (auto it = atRules.begin(); it != atRules.end(); ++it) {
                // A command shorter than the pattern does not match. An empty prefix pattern
                // matches every command.
                const bool hit = it->prefix ? command.compare(0, it->match.size(), it->match) == 0
                                            : command == it->match;
                if (hit) {
                    // The reply is copied first, because erasing the rule would destroy it.
                    // Returning at once also means the erased iterator is not used again.
                    Reply reply = it->reply;
                    if (!Consume(&it->times)) atRules.erase(it);
                    return reply;
                }
            }
        }
        for (auto it = typeRules.begin(); it != typeRules.end(); ++it) {
            if (it->any || it->type == frame.type) {
                Reply reply = it->reply;
                if (!Consume(&it->times)) typeRules.erase(it);
                return reply;
            }
        }
        return Reply();
    }

    // Called with `mu` held. It only encodes the answer and updates counters; the waiting and
    // writing happen in HandleFrame() after the lock is gone, so that a slow client does not block
    // callers that need `mu`.
    Decision Decide(const Frame& frame) {
        Decision d;
        const Reply reply = PickReply(frame);
        // An answer carries the request's type plus one and the same slot: a request of type 6 is
        // answered with type 7.
        const uint32_t answerType = frame.type + 1;
        switch (reply.kind) {
            case ReplyKind::kSilent:
                break;
            case ReplyKind::kLongHeader:
                d.answer = true;
                d.bytes = EncodeHeader(answerType, kOverLongPayload, frame.slot);
                break;
            case ReplyKind::kPayload:
                d.answer = true;
                d.bytes = EncodeFrame(answerType, frame.slot, reply.payload);
                break;
            case ReplyKind::kDefault: {
                std::string payload;
                // A false return means the built-in table gives no answer, and the frame is then
                // met with silence.
                if (DefaultAnswer(frame.type, frame.payload, cp, &payload)) {
                    d.answer = true;
                    d.bytes = EncodeFrame(answerType, frame.slot, payload);
                }
                break;
            }
        }
        d.delayMs = delayMs;
        // Every handled frame counts, including those that get no answer. With a count of 2, the
        // first frame leaves 1 and the second reaches 0, which turns the countdown off and marks
        // this frame as the last one.
        if (closeAfter > 0 && --closeAfter == 0) {
            closeAfter = -1;
            d.closeAfter = true;
        }
        d.log = log;
        return d;
    }

    // False when the connection is to be dropped.
    bool HandleFrame(Frame frame) {
        Decision d;
        std::string inLine;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Deciding and describing come before the move into `received`, which leaves `frame`
            // without its contents.
            d = Decide(frame);
            if (d.log) {
                inLine = DescribeIn(frame);
            }
            if (keepReceived) {
                received.push_back(std::move(frame));
            }
        }
        // Waiters in WaitForReceived() wake here, before the delay and the answer, so a frame
        // being received does not mean its answer has been sent. Sync() waits for that.
        cv.notify_all();
        if (d.log) {
            Log(inLine);
        }
        if (d.delayMs > 0 && Interrupted(d.delayMs)) {
            return false;
        }
        if (d.answer && !Write(d.bytes, d.log)) {
            return false;
        }
        // Checked after the write, so the last frame still gets its answer before the connection
        // is dropped.
        return !d.closeAfter;
    }

    // Marks the bytes of one read as being handled, from before the read
    // takes them off the socket until their frames are done, so that Sync()
    // never sees them neither queued nor handled.
    void SetHandling(bool on) {
        {
            std::lock_guard<std::mutex> lock(mu);
            handling = on;
        }
        cv.notify_all();
    }

    // Runs on the server thread until the client closes, an error occurs, a header is too long or
    // HandleFrame() asks for a drop. The caller closes `fd`.
    void ServeClient(int fd) {
        // Clears `handling` on every return path. Left set, it would make each later Sync() wait
        // for its whole timeout.
        struct Done {
            Impl* self;
            ~Done() { self->SetHandling(false); }
        } done{this};
        // Room for a few whole frames, so one read usually brings one frame.
        std::array<char, 4 * (kHeaderSize + kMaxPayload)> buf;
        size_t have = 0;
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            if (TEMP_FAILURE_RETRY(poll(&pfd, 1, -1)) < 0) {
                return;
            }
            SetHandling(true);
            // Appends after the partial frame kept from the last round. That remainder is always
            // shorter than one full-size frame and the buffer holds four, so the requested size is
            // never 0 and a result of 0 really means end of stream.
            const ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf.data() + have, buf.size() - have));
            if (n <= 0) {
                return;
            }
            have += static_cast<size_t>(n);
            size_t off = 0;
            // One read may bring several frames or only part of one. Each complete frame is
            // handled in order, and an incomplete header or payload stays for the next read.
            while (have - off >= kHeaderSize) {
                const WireHeader header = ReadHeader(buf.data() + off);
                if (header.length > kMaxPayload) {
                    // Nothing after a bad header can be trusted: drop the client.
                    std::fprintf(stderr,
                                 "tt-stack-sim: header announces %u payload bytes, closing\n",
                                 header.length);
                    return;
                }
                const size_t total = kHeaderSize + header.length;
                if (have - off < total) {
                    break;
                }
                Frame frame;
                frame.type = header.type;
                frame.length = header.length;
                frame.slot = header.slot;
                frame.payload.assign(buf.data() + off + kHeaderSize, header.length);
                off += total;
                if (!HandleFrame(std::move(frame))) {
                    return;
                }
            }
            // Moves the incomplete tail to the front of the buffer. The ranges may overlap, hence
            // memmove. `handling` is cleared even when a tail remains, so Sync() does not wait for
            // the rest of a half-sent frame.
            std::memmove(buf.data(), buf.data() + off, have - off);
            have -= off;
            SetHandling(false);
        }
    }

    // Greets a new client: the on-connect frames, then whatever was queued
    // while nobody was connected. Connected only once the queue is empty, so
    // nothing queued meanwhile is lost.
    void Greet() {
        std::vector<std::string> frames;
        {
            std::lock_guard<std::mutex> lock(mu);
            frames = onConnect;
        }
        for (const std::string& bytes : frames) {
            // Write failures are ignored here; a dead connection shows up when ServeClient() reads
            // from it.
            WriteLogged(bytes);
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu);
                // The empty check and setting `connected` share one lock, so a frame from
                // SendOrQueue() either lands in `pending` before the check and is sent by this
                // loop, or is written directly afterwards.
                if (pending.empty()) {
                    connected = true;
                    greeting = false;
                    break;
                }
                // The swap takes the queued frames out so they can be written without `mu`. It
                // also leaves the frames already sent in `pending`, and the clear removes them.
                frames.swap(pending);
                pending.clear();
            }
            for (const std::string& bytes : frames) {
                WriteLogged(bytes);
            }
        }
        cv.notify_all();
    }

    // Body of the server thread. It serves one client at a time; others wait in the listen queue
    // until the current one is closed.
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
            if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0) {
                return;
            }
            // The wake pipe is checked before the listener, so a stop wins over a client that
            // arrives at the same moment.
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
                continue;
            }
            unique_fd fd(
                TEMP_FAILURE_RETRY(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
            if (!fd.ok()) {
                continue;
            }
            const int raw = fd.get();
            {
                std::lock_guard<std::mutex> lock(fdMu);
                client = std::move(fd);
            }
            bool stop;
            {
                // Stop() sets the flag before it shuts the client down; seeing
                // it here covers a client stored after that.
                std::lock_guard<std::mutex> lock(mu);
                stop = stopping;
                // Clears a drop request aimed at an earlier client, which would otherwise cut
                // short the first delay of this one.
                dropRequested = false;
                greeting = !stop;
            }
            if (!stop) {
                Greet();
                ServeClient(raw);
            }
            {
                // Waits for a writer on another thread to finish before closing. The order,
                // writeMu and then fdMu, is the one Write() and WriteSplit() use; reversing it
                // could deadlock.
                std::lock_guard<std::mutex> writeLock(writeMu);
                std::lock_guard<std::mutex> lock(fdMu);
                client.reset();
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                connected = false;
                greeting = false;
            }
            cv.notify_all();
            if (stop) {
                return;
            }
        }
    }

    void Signal(pid_t pid) {
        if (pid > 0 && kill(pid, SIGUSR1) != 0) {
            std::fprintf(stderr, "tt-stack-sim: SIGUSR1 to %d failed: %s\n", static_cast<int>(pid),
                         std::strerror(errno));
        }
    }

    // Sends now when a client is connected, else keeps the frame for the next.
    bool SendOrQueue(const std::string& bytes, std::string* error) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!connected) {
                pending.push_back(bytes);
                return true;
            }
        }
        if (!WriteLogged(bytes)) {
            *error = "write to the client failed";
            return false;
        }
        return true;
    }

    // Commands in the first switch call helpers that lock `mu` or do I/O, so they run without it
    // held; std::mutex is not recursive. The others only change settings and share the single lock
    // before the second switch.
    bool Apply(const ScriptCommand& c, std::string* error) {
        switch (c.kind) {
            case CommandKind::kNone:
                return true;
            case CommandKind::kCloseNow:
                DropClient();
                return true;
            case CommandKind::kCloseAfter:
                if (c.number == 0) {
                    DropClient();
                } else {
                    std::lock_guard<std::mutex> lock(mu);
                    closeAfter = c.number;
                }
                return true;
            case CommandKind::kSendLongHeader:
                return SendOrQueue(EncodeHeader(c.type, kOverLongPayload, c.slot), error);
            case CommandKind::kSend:
                return SendOrQueue(EncodeFrame(c.type, c.slot, c.payload), error);
            case CommandKind::kSignalOnStart: {
                bool now;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    signalPid = c.pid;
                    now = running;
                }
                // A running server is signalled at once. Otherwise the stored pid is used by the
                // next Start().
                if (now) Signal(c.pid);
                return true;
            }
            default:
                break;
        }
        std::lock_guard<std::mutex> lock(mu);
        switch (c.kind) {
            case CommandKind::kAnswer:
                // Inserting at the front puts the newest rule first. A rule added with 2 uses
                // covers an older one for two requests, and then the older one applies again.
                typeRules.insert(typeRules.begin(), TypeRule{c.anyType, c.type, c.reply, c.times});
                break;
            case CommandKind::kAnswerAt:
                atRules.insert(atRules.begin(), AtRule{c.match, c.prefix, c.reply, c.times});
                break;
            case CommandKind::kDelay:
                delayMs = c.number;
                break;
            case CommandKind::kSplit:
                splitParts = c.number;
                splitPauseMs = c.pauseMs;
                break;
            case CommandKind::kOnConnect:
                onConnect.push_back(EncodeFrame(c.type, c.slot, c.payload));
                break;
            case CommandKind::kCpTestStart:
                cp.startWord = c.number;
                break;
            case CommandKind::kCpTestStop:
                cp.stopWord = c.number;
                break;
            case CommandKind::kCpTestResult:
                // Writes as many bytes as the command carries, so `bytes` must not be longer than
                // `cp.result`.
                std::copy(c.bytes.begin(), c.bytes.end(), cp.result.begin());
                break;
            case CommandKind::kLog:
                log = c.flag;
                break;
            case CommandKind::kKeepReceived:
                keepReceived = c.flag;
                break;
            // Restores the behaviour settings only. Logging, keep-received, the signal pid, the
            // received frames and the frames queued for the next client stay as they are.
            case CommandKind::kReset:
                typeRules.clear();
                atRules.clear();
                delayMs = 0;
                closeAfter = -1;
                splitParts = 1;
                splitPauseMs = 0;
                cp = CpTestConfig();
                onConnect.clear();
                break;
            default:
                break;
        }
        return true;
    }
};

StackSim::StackSim() : m_impl(std::make_unique<Impl>()) {}

StackSim::~StackSim() {
    Stop();
}

bool StackSim::Start(const std::string& socketPath) {
    Impl& s = *m_impl;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.running) {
            return false;
        }
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the memcpy below copies as well.
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "tt-stack-sim: socket path too long: %s\n", socketPath.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(socketPath).parent_path();
    if (!parent.empty()) {
        // The error code is not checked; if the directory is missing, bind() fails and reports it.
        std::filesystem::create_directories(parent, ec);
    }
    struct stat st {};
    // lstat() does not follow links, so a symbolic link at the path counts as something else and
    // is kept, even if it points to a socket.
    if (lstat(socketPath.c_str(), &st) == 0) {
        // Only a stale socket is replaced; anything else at the path is kept.
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "tt-stack-sim: %s exists and is not a socket\n",
                         socketPath.c_str());
            return false;
        }
        unlink(socketPath.c_str());
    }

    unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.ok() ||
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener.get(), 4) != 0) {
        std::fprintf(stderr, "tt-stack-sim: cannot listen on %s: %s\n", socketPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        unlink(socketPath.c_str());
        return false;
    }
    s.wakeRead.reset(wake[0]);
    s.wakeWrite.reset(wake[1]);
    s.listener = std::move(listener);
    pid_t pid;
    {
        // The state is reset before the thread starts, so Serve() cannot see a `stopping` left
        // from an earlier run.
        std::lock_guard<std::mutex> lock(s.mu);
        s.running = true;
        s.stopping = false;
        s.connected = false;
        s.socketPath = socketPath;
        pid = s.signalPid;
    }
    s.thread = std::thread([&s] { s.Serve(); });
    // Sent after listen() has succeeded, so a process that connects on receiving the signal finds
    // the socket ready.
    s.Signal(pid);
    return true;
}

// Does nothing when the server is not running, so the destructor may call it after an explicit
// Stop(). It joins the server thread and so must not be called from it.
void StackSim::Stop() {
    Impl& s = *m_impl;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running) {
            return;
        }
        // The flag is set before anything is woken. The notify then ends delays and pauses, the
        // pipe byte ends the wait for a client, and Shutdown() ends a read or send on the current
        // one.
        s.stopping = true;
        path = s.socketPath;
    }
    s.cv.notify_all();
    const char byte = 1;
    TEMP_FAILURE_RETRY(write(s.wakeWrite.get(), &byte, 1));
    s.Shutdown();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    // Closed only after the join, since the server thread polls these descriptors.
    s.listener.reset();
    s.wakeRead.reset();
    s.wakeWrite.reset();
    unlink(path.c_str());
    std::lock_guard<std::mutex> lock(s.mu);
    s.running = false;
    s.stopping = false;
    s.connected = false;
    // Rules and received frames are kept, so a test can still inspect the traffic after stopping.
    s.pending.clear();
}

void StackSim::CloseClient() {
    m_impl->DropClient();
}

bool StackSim::WaitForClient(int timeoutMs) {
    Impl& s = *m_impl;
    std::unique_lock<std::mutex> lock(s.mu);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] { return s.connected; });
}

// Returns in the same way when idle and when the time is up, so callers cannot tell the two apart.
// The final wait for writeMu is not covered by the timeout.
void StackSim::Sync(int timeoutMs) {
    Impl& s = *m_impl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Idle: greeted, and every byte the client sent has been read and its
    // frames handled (their lines logged).
    const auto idle = [&s] {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            // `handling` is read both before and after the unread count. If the server thread
            // takes the bytes off the socket in between, the count is 0, but the second check
            // finds them still being handled.
            if (s.greeting || s.handling) return false;
        }
        int unread = 0;
        {
            std::lock_guard<std::mutex> lock(s.fdMu);
            if (s.client.ok() && ioctl(s.client.get(), FIONREAD, &unread) != 0) unread = 0;
        }
        if (unread > 0) return false;
        std::lock_guard<std::mutex> lock(s.mu);
        return !s.handling;
    };
    while (!idle() && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock<std::mutex> lock(s.mu);
        // Bytes arriving in the socket notify nobody, so the idle check is repeated at least about
        // every 2 ms.
        s.cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    // A write in progress holds writeMu until its log line is out.
    std::lock_guard<std::mutex> writeLock(s.writeMu);
}

bool StackSim::Command(const std::string& line, std::string* error) {
    std::string scratch;
    std::string* why = error != nullptr ? error : &scratch;
    ScriptCommand command;
    if (!ParseCommand(line, &command, why)) {
        return false;
    }
    return m_impl->Apply(command, why);
}

bool StackSim::LoadScript(const std::string& path, std::string* error) {
    std::string scratch;
    std::string* why = error != nullptr ? error : &scratch;
    std::vector<ScriptCommand> commands;
    size_t number = 0;
    std::string reason;
    // The whole file is parsed before anything is applied, so a bad line leaves the simulator
    // unchanged. If applying a command fails later, the commands before it stay in effect.
    if (!simcommon::ParseScriptFile(path, &ParseCommand, &commands, &number, &reason)) {
        *why = number == 0 ? path + ": cannot open"
                           : path + ":" + std::to_string(number) + ": " + reason;
        return false;
    }
    for (const ScriptCommand& command : commands) {
        if (!m_impl->Apply(command, why)) {
            return false;
        }
    }
    return true;
}

std::vector<Frame> StackSim::Received() {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->received;
}

// `count` is the total kept since the last ClearReceived(), not the number of new frames. Frames
// that arrive while keep-received is off are not counted.
bool StackSim::WaitForReceived(size_t count, int timeoutMs) {
    Impl& s = *m_impl;
    std::unique_lock<std::mutex> lock(s.mu);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&s, count] { return s.received.size() >= count; });
}

void StackSim::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->received.clear();
}

// Unlike the script's send command, this does not queue: without a client it returns false and the
// frame is gone.
bool StackSim::SendFrame(uint32_t type, int32_t slot, const std::string& payload) {
    return m_impl->WriteLogged(EncodeFrame(type, slot, payload));
}

// Sends the bytes without framing them, which allows broken or partial frames. The scripted split
// still applies.
bool StackSim::SendRaw(const std::string& bytes) {
    return m_impl->WriteLogged(bytes);
}

}  // namespace ttsim
