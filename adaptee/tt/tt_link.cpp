#include "adaptee/tt/tt_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "adaptee/tt/tt_core.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "common/fd_wait.h"
#include "common/sync_wait.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "ttwire/tt_frame.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

constexpr char kSocketPath[] = "/dev/socket/tt_normal";
constexpr int kResumeAttempts = 40;
constexpr std::chrono::seconds kResumePause{1};
constexpr int kMaxReadLen = 1024;

using bsp::text::ErrnoString;

// The link whose receive loop the calling thread runs, if any.
thread_local const Link* t_receiveLink = nullptr;

// Whether a failed local connect failed in making the socket (1022), not in
// connecting it (1023).
bool SocketNotMade(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
           err == EAFNOSUPPORT || err == EPROTONOSUPPORT;
}

// How a read ended, for the log: a read that gave 0 has no errno of its own.
const char* RecvEndText(const RecvResult& r, ErrnoString* scratch) {
    switch (r.end) {
        case RecvEnd::kPeerClosed:
            return "closed by the peer";
        case RecvEnd::kClosedHere:
            return "closed by the adapter";
        case RecvEnd::kTimedOut:
            *scratch = ErrnoString(ETIMEDOUT);
            return scratch->c_str();
        case RecvEnd::kError:
        case RecvEnd::kNone:
            break;
    }
    *scratch = ErrnoString(r.err);
    return scratch->c_str();
}

// A read the adapter ended itself, or one of a retired loop, is the link
// going away as asked: the same lines, at info priority.
void LogRecvEnd(const RecvResult& r, bool orderly) {
    ErrnoString scratch(0);
    BSP_LOG(orderly ? ANDROID_LOG_INFO : ANDROID_LOG_ERROR, kTagTT,
            "socket rcv error, len:%d description:%s", static_cast<int>(r.n),
            RecvEndText(r, &scratch));
}

void LogFrameEnd(const FrameRead& r, bool orderly) {
    const int prio = orderly ? ANDROID_LOG_INFO : ANDROID_LOG_ERROR;
    switch (r.end) {
        case FrameEnd::kHeaderFailed:
            LogRecvEnd(r.failure, orderly);
            BSP_LOG(prio, kTagTT, "Read Frame Header Failure:%d",
                    static_cast<int>(ttframe::kHeaderLen));
            break;
        case FrameEnd::kBadLength:
            BSP_LOGE(kTagTT, "Frame Body len invalid:%d", static_cast<int>(r.length));
            break;
        case FrameEnd::kBodyFailed:
            LogRecvEnd(r.failure, orderly);
            BSP_LOG(prio, kTagTT, "Read Frame Body Failure:%d", static_cast<int>(r.length));
            break;
        case FrameEnd::kFrame:
        case FrameEnd::kStopped:
            break;
    }
}

class ReceiveThreadMark {
public:
    explicit ReceiveThreadMark(const Link* link) : m_outer(t_receiveLink) { t_receiveLink = link; }
    ~ReceiveThreadMark() { t_receiveLink = m_outer; }
    ReceiveThreadMark(const ReceiveThreadMark&) = delete;
    ReceiveThreadMark& operator=(const ReceiveThreadMark&) = delete;

private:
    const Link* m_outer;
};

}  // namespace

void LogShortRead(ssize_t n, int remain, int got, int length) {
    BSP_LOGE(kTagTT, "socket rcv not finish, continue to read: %s", ErrnoString(errno).c_str());
    BSP_LOGE(kTagTT, "socket rcv - read:%d expect:%d sum:%d totle:%d", static_cast<int>(n), remain,
             got, length);
}

struct Link::Connection {
    Connection(android::base::unique_fd f, uint64_t n) : fd(std::move(f)), number(n) {}

    android::base::unique_fd fd;
    const uint64_t number;
    // Set before the adapter shuts it down, so a read that ends then is
    // known as the adapter's doing, not the peer's.
    std::atomic<bool> endedHere{false};
};

namespace {

// Shuts a connection down that nobody can take any more; closes it when the
// caller holds the last reference (the close's result), else the last holder
// closes it.
template <typename Conn>
int EndConnection(Conn conn) {
    if (conn == nullptr) {
        return 0;
    }
    conn->endedHere.store(true, std::memory_order_release);
    shutdown(conn->fd.get(), SHUT_RDWR);
    return conn.use_count() == 1 ? close(conn->fd.release()) : 0;
}

}  // namespace

// The bytes of one connection for the frame reader. The first byte of a
// frame may be waited for as long as the peer is silent; once it has come,
// the rest is due within 20 seconds.
class Link::SocketSource {
public:
    explicit SocketSource(const Connection* conn) : m_conn(conn) {}

    void BeginFrame() { m_deadline.reset(); }

    RecvResult Recv(char* buf, size_t len, bool midFrame) {
        const int fd = m_conn != nullptr ? m_conn->fd.get() : -1;
        for (;;) {
            // No retry on EINTR: the receive loop counts an interrupted read
            // as a failed one and reconnects.
            const ssize_t n = recvfrom(fd, buf, len, midFrame ? MSG_DONTWAIT : 0, nullptr, nullptr);
            if (n > 0) {
                return RecvResult{n, RecvEnd::kNone, 0};
            }
            const int err = n < 0 ? errno : 0;
            if (n < 0 && midFrame && (err == EAGAIN || err == EWOULDBLOCK)) {
                // The rest of the frame is not there yet: wait for it, by the
                // frame's deadline, taken the first time it is waited for.
                if (!m_deadline.has_value()) {
                    m_deadline.emplace(bsp::Deadline::SyncFromNow());
                }
                pollfd p{fd, POLLIN, 0};
                const int ready = bsp::PollUntil(&p, 1, *m_deadline);
                if (ready > 0) {
                    continue;
                }
                if (ready == 0) {
                    return RecvResult{-1, Ended(RecvEnd::kTimedOut), ETIMEDOUT};
                }
                return RecvResult{-1, Ended(RecvEnd::kError), errno};
            }
            return RecvResult{n, Ended(n == 0 ? RecvEnd::kPeerClosed : RecvEnd::kError), err};
        }
    }

private:
    RecvEnd Ended(RecvEnd end) const {
        return m_conn != nullptr && m_conn->endedHere.load(std::memory_order_acquire)
                   ? RecvEnd::kClosedHere
                   : end;
    }

    const Connection* const m_conn;
    std::optional<bsp::Deadline> m_deadline;
};

Link::Link(LinkEvents& events, FrameSink& sink)
    : m_events(events), m_sink(sink), m_recvBuf(new (std::nothrow) char[ttframe::kRecvBufLen]()) {
    if (m_recvBuf == nullptr) {
        BSP_LOGE(kTagTT, "m_socketPsRecvBuf malloc error");
    }
}

Link::~Link() {
    Conn conn;
    {
        bsp::MutexGuard lock(m_stateLock);
        conn = std::move(m_conn);
        m_isConnected = false;
        m_live.store(0, std::memory_order_release);
    }
    EndConnection(std::move(conn));
}

int Link::WriteFrame(const Connection& conn, const char* frame, int total,
                     const bsp::Deadline& deadline, int* sent, int* err) {
    const int fd = conn.fd.get();
    while (*sent < total) {
        const int remain = total - *sent;
        // MSG_NOSIGNAL: a stack that went away must not raise SIGPIPE in the
        // host process. MSG_DONTWAIT: a full socket is waited on by the
        // deadline below, never without end.
        const ssize_t n = sendto(fd, frame + *sent, static_cast<size_t>(remain),
                                 MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0);
        if (n > 0) {
            if (n < remain) {
                BSP_LOGE(kTagTT, "socket snd not finish, continue to read: %s",
                         ErrnoString(errno).c_str());
                BSP_LOGE(kTagTT, "socket snd - write:%d expect:%d sum:%d totle:%d",
                         static_cast<int>(n), remain, *sent, total);
            }
            *sent += static_cast<int>(n);
            continue;
        }
        int e = n < 0 ? errno : 0;
        if (n < 0 && e == EINTR) {
            continue;
        }
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            const bsp::FdWait wait = bsp::WaitWritable(fd, deadline);
            if (wait == bsp::FdWait::kReady) {
                continue;
            }
            e = wait == bsp::FdWait::kTimeout ? ETIMEDOUT : errno;
        }
        *err = e;
        BSP_LOGE(kTagTT, "socket send error, len:%d errno:%s", static_cast<int>(n),
                 ErrnoString(e).c_str());
        return BSP_ERR_SOCKET_WRITE;
    }
    return BSP_SUCCESS;
}

int Link::Send(const char* frame, uint64_t* connection) {
    if (connection != nullptr) {
        *connection = 0;
    }
    const int total = ttframe::TotalLength(frame);
    int result = BSP_SUCCESS;
    int err = 0;
    bool dropped = false;
    if (total >= static_cast<int>(ttframe::kRecvBufLen)) {
        err = errno;
        BSP_LOGE(kTagTT, "the length of sending too large: %d", total);
        result = BSP_ERR_MSG_TOO_LONG;
    } else {
        // The deadline runs from the call, the wait for an earlier send
        // included, so no send takes much longer than 20 seconds.
        const bsp::Deadline deadline = bsp::Deadline::SyncFromNow();
        bsp::MutexGuard turn(m_sendLock);
        const Conn conn = Connected();
        if (conn == nullptr) {
            err = errno;
            result = BSP_ERR_NOT_CONNECTED;
        } else {
            if (connection != nullptr) {
                *connection = conn->number;
            }
            int sent = 0;
            result = WriteFrame(*conn, frame, total, deadline, &sent, &err);
            if (result != BSP_SUCCESS && sent > 0) {
                // Part of a frame is on its way: whatever follows it on this
                // connection would be read as the rest of it.
                dropped = DropIfCurrent(conn, true);
            }
        }
    }
    if (dropped) {
        m_events.OnConnectionLost();
    }
    if (result != BSP_SUCCESS) {
        m_events.OnSendFailed(result, err);
    }
    return result;
}

int Link::Connect() {
    BSP_LOGI(kTagTT, "CommunicationInit enter");
    int result = BSP_SUCCESS;
    int fdForLog;
    {
        bsp::MutexGuard turn(m_sendLock);
        Conn stale;
        bool connected;
        int staleFd;
        {
            bsp::MutexGuard lock(m_stateLock);
            connected = m_isConnected;
            staleFd = m_socketFd;
            if (!connected) {
                stale = std::move(m_conn);
                m_socketFd = -1;
            }
        }
        if (!connected) {
            if (stale != nullptr) {
                BSP_LOGD(kTagTT, "close existed socket id - %d", staleFd);
                EndConnection(std::move(stale));
            }
            // A path that does not fit the address is never cut short: that
            // could name another socket (or, empty, an abstract one). A stack
            // that accepts nobody holds the send lock one deadline at most.
            android::base::unique_fd fd =
                bsp::dev::ConnectLocal(kSocketPath, bsp::Deadline::SyncFromNow());
            if (!fd.ok()) {
                const int err = errno;
                if (err == ENAMETOOLONG) {
                    BSP_LOGE(kTagTT, "%s : strncpy_s error", "CommunicationInit");
                }
                if (SocketNotMade(err)) {
                    BSP_LOGE(kTagTT, "socket Client socket error");
                    result = BSP_ERR_SOCKET_CREATE;
                } else {
                    BSP_LOGE(kTagTT, "socket client connect failure fd = %d", fd.get());
                    result = BSP_ERR_SOCKET_CONNECT;
                }
            } else {
                const int raw = fd.get();
                // Out of memory, the descriptor is closed with the half-made object.
                try {
                    Conn conn = std::make_shared<Connection>(std::move(fd), ++m_connections);
                    bsp::MutexGuard lock(m_stateLock);
                    m_live.store(conn->number, std::memory_order_release);
                    m_conn = std::move(conn);
                    m_socketFd = raw;
                    m_isConnected = true;
                } catch (const std::bad_alloc&) {
                    BSP_LOGE(kTagTT, "socket Client socket error");
                    result = BSP_ERR_SOCKET_CREATE;
                }
            }
        }
        bsp::MutexGuard lock(m_stateLock);
        fdForLog = m_socketFd;
    }
    BSP_LOGI(kTagTT, "CommunicationInit done fd = %d", fdForLog);
    return result;
}

void Link::Shutdown() {
    bsp::MutexGuard lock(m_stateLock);
    if (m_conn != nullptr) {
        m_conn->endedHere.store(true, std::memory_order_release);
        shutdown(m_conn->fd.get(), SHUT_RDWR);
    }
}

int Link::Close() {
    BSP_LOGI(kTagTT, "CommunicationTerm enter");
    // First wake a send stuck on a full socket: it holds the send lock.
    Shutdown();
    int closed;
    bool lost;
    {
        bsp::MutexGuard turn(m_sendLock);
        Conn conn;
        {
            bsp::MutexGuard lock(m_stateLock);
            lost = m_conn != nullptr || m_isConnected;
            conn = std::move(m_conn);
            m_isConnected = false;
            m_socketFd = -1;
            m_live.store(0, std::memory_order_release);
        }
        closed = EndConnection(std::move(conn));
    }
    if (lost) {
        m_events.OnConnectionLost();
    }
    int result = BSP_SUCCESS;
    if (closed != 0) {
        BSP_LOGE(kTagTT, "CommunicationTerm close socket failed");
        result = BSP_ERR_SOCKET_CLOSE;
    }
    BSP_LOGI(kTagTT, "CommunicationTerm done");
    return result;
}

Link::Conn Link::Current() {
    bsp::MutexGuard lock(m_stateLock);
    return m_conn;
}

Link::Conn Link::Connected() {
    bsp::MutexGuard lock(m_stateLock);
    return m_isConnected ? m_conn : nullptr;
}

bool Link::DropIfCurrent(const Conn& conn, bool shutDown) {
    bsp::MutexGuard lock(m_stateLock);
    if (m_conn != conn || !m_isConnected) {
        return false;
    }
    m_isConnected = false;
    m_live.store(0, std::memory_order_release);
    if (shutDown) {
        conn->endedHere.store(true, std::memory_order_release);
        shutdown(conn->fd.get(), SHUT_RDWR);
    }
    return true;
}

int Link::Read(char* buf, int length) {
    if (buf == nullptr || length > kMaxReadLen) {
        BSP_LOGE(kTagTT, "socket rcv invalid len: %d", length);
        return -1;
    }
    if (length < 1) {
        return 0;
    }
    const Conn conn = Current();
    SocketSource source(conn.get());
    RecvResult failure;
    if (ReadPiece(source, buf, length, false, &failure)) {
        return length;
    }
    const bool lost = DropIfCurrent(conn, false);
    LogRecvEnd(failure, failure.end == RecvEnd::kClosedHere);
    if (lost) {
        m_events.OnConnectionLost();
    }
    return -1;
}

bool Link::OnReceiveThread() const {
    return t_receiveLink == this;
}

void Link::RunReceiver(int seqNum) {
    const ReceiveThreadMark mark(this);
    char* const buf = m_recvBuf.get();
    BSP_LOGI(kTagTT, "ttRecvThreadHandler enter, seqNum:%d", seqNum);
    if (buf == nullptr) {
        BSP_LOGE(kTagTT, "recv buff is null, theard exit");
        return;
    }
    const auto current = [this, seqNum] { return SeqNum() == seqNum; };
    while (current()) {
        // One reference per connection, not per read: the loop takes no
        // lock of the send path while it reads. Without a connection there
        // is nothing to read: the resume below makes one.
        const Conn conn = Connected();
        if (conn != nullptr) {
            SocketSource source(conn.get());
            const FrameRead r = ReadFrames(source, buf, m_sink, current);
            if (r.end != FrameEnd::kStopped) {
                // The stream cannot be followed behind a failed or refused
                // frame: this connection is done with, the resume makes a
                // fresh one.
                const bool lost = DropIfCurrent(conn, false);
                LogFrameEnd(r, r.failure.end == RecvEnd::kClosedHere || !current());
                if (lost) {
                    m_events.OnConnectionLost();
                }
            }
        }
        if (!Resume(seqNum)) {
            break;
        }
    }
    BSP_LOGI(kTagTT, "ttRecvThreadHandler exit %d - %d", seqNum, SeqNum());
}

bool Link::WaitSeqChange(int seqNum) {
    bsp::MutexGuard lock(m_seqLock);
    return bsp::WaitUntil(m_seqCond, lock.Native(), bsp::Deadline::After(kResumePause),
                          [&]() NO_THREAD_SAFETY_ANALYSIS { return m_seqNum != seqNum; });
}

bool Link::Resume(int seqNum) {
    bool resumed = false;
    if (SeqNum() == seqNum) {
        m_events.OnLinkDown();
        for (int attempt = 1; attempt <= kResumeAttempts; ++attempt) {
            if (Connect() == BSP_SUCCESS) {
                m_events.OnLinkUp();
                BSP_LOGI(kTagTT, "thread:%d ResumeSocketConn succ - %d %d", seqNum, attempt,
                         kResumeAttempts);
                resumed = true;
                break;
            }
            BSP_LOGE(kTagTT, "thread:%d ResumeSocketConn fail - %d %d, wait 1s", seqNum, attempt,
                     kResumeAttempts);
            // A retired loop stops waiting at once.
            if (WaitSeqChange(seqNum)) {
                break;
            }
        }
    }
    BSP_LOGI(kTagTT, "thread:%d final resume rslt - %d", seqNum, resumed ? 1 : 0);
    return resumed;
}

int Link::SeqNum() {
    bsp::MutexGuard lock(m_seqLock);
    return m_seqNum;
}

int Link::AdvanceSeqNum() {
    int seq;
    {
        bsp::MutexGuard lock(m_seqLock);
        seq = ++m_seqNum;
    }
    m_seqCond.notify_all();
    BSP_LOGI(kTagTT, "update uniqueRcvThreadSeqNum to %d", seq);
    return seq;
}

// The link operation of the adapter.

int EncodeGenFrameAndSend(Core& core, int slotId, unsigned int msgType, unsigned int length,
                          const char* payload) {
    if (length > ttframe::kMaxPayloadLen) {
        BSP_LOGE(tt::kTagTT, "Msg:0x%x Apply Beyond Max Buff Size, len:%d", msgType,
                 BSP_MISSING_VALUE);
        return BSP_ERR_REQUEST_REFUSED;
    }
    ttframe::OutFrame frame(ttframe::FrameSizeClass(length));
    if (!frame.Allocated()) {
        BSP_LOGE(tt::kTagTT, "Msg:0x%x Malloc Buff Failure", msgType);
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (frame.Encode(msgType, slotId, {{payload, length}}) != BSP_SUCCESS) {
        BSP_LOGE(tt::kTagTT, "Msg:0x%x Build Failure:%d", msgType, BSP_ERR_SAFE_COPY);
        return BSP_ERR_SAFE_COPY;
    }
    const int result = core.link.Send(frame.Data());
    if (result != BSP_SUCCESS) {
        BSP_LOGE(tt::kTagTT, "Msg:0x%x Send Failure:%d", msgType, result);
    }
    return result;
}

}  // namespace bspserv::tt
