#include "adaptee/tt/tt_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "adaptee/tt/tt_adaptee_impl.h"
#include "adaptee/tt/tt_frame.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "tt_adaptee.h"

namespace bspserv {
namespace tt {
namespace {

using bsp::log::kTagTT;

constexpr char kSocketPath[] = "/dev/socket/tt_normal";
constexpr int kResumeAttempts = 40;
constexpr int kMaxReadLen = 1024;

using bsp::text::ErrnoString;

// Whether a failed local connect failed in making the socket (1022), not in
// connecting it (1023).
bool SocketNotMade(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
           err == EAFNOSUPPORT || err == EPROTONOSUPPORT;
}

}  // namespace

Link::Link(LinkEvents& events, FrameSink& sink)
    : m_events(events), m_sink(sink), m_recvBuf(new (std::nothrow) char[ttframe::kRecvBufLen]()) {
    if (m_recvBuf == nullptr) {
        BSP_LOGE(kTagTT, "m_socketPsRecvBuf malloc error");
    }
}

Link::~Link() {
    bsp::MutexGuard lock(m_lock);
    DetachLocked();
}

int Link::Send(const char* frame) {
    const int total = ttframe::TotalLength(frame);
    int result = BSP_SUCCESS;
    int err = 0;
    if (total >= static_cast<int>(ttframe::kRecvBufLen)) {
        err = errno;
        BSP_LOGE(kTagTT, "the length of sending too large: %d", total);
        result = BSP_ERR_MSG_TOO_LONG;
    } else {
        bsp::MutexGuard lock(m_lock);
        if (!m_isConnected || m_conn == nullptr) {
            err = errno;
            result = BSP_ERR_NOT_CONNECTED;
        } else {
            int sent = 0;
            while (sent < total) {
                const int remain = total - sent;
                // MSG_NOSIGNAL: a stack that went away must not raise SIGPIPE
                // in the host process.
                const ssize_t n = TEMP_FAILURE_RETRY(sendto(m_conn->get(), frame + sent,
                                                            static_cast<size_t>(remain),
                                                            MSG_NOSIGNAL, nullptr, 0));
                if (n <= 0) {
                    err = errno;
                    BSP_LOGE(kTagTT, "socket send error, len:%d errno:%s", static_cast<int>(n),
                             ErrnoString(err).c_str());
                    result = BSP_ERR_SOCKET_WRITE;
                    break;
                }
                if (n < remain) {
                    BSP_LOGE(kTagTT, "socket snd not finish, continue to read: %s",
                             ErrnoString(errno).c_str());
                    BSP_LOGE(kTagTT, "socket snd - write:%d expect:%d sum:%d totle:%d",
                             static_cast<int>(n), remain, sent, total);
                }
                sent += static_cast<int>(n);
            }
        }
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
        bsp::MutexGuard lock(m_lock);
        if (!m_isConnected) {
            if (m_conn != nullptr) {
                BSP_LOGD(kTagTT, "close existed socket id - %d", m_socketFd);
                DetachLocked();
            }
            // A path that does not fit the address is never cut short: that
            // could name another socket (or, empty, an abstract one).
            android::base::unique_fd fd = bsp::dev::ConnectLocal(kSocketPath);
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
                    m_conn = std::make_shared<android::base::unique_fd>(std::move(fd));
                    m_socketFd = raw;
                    m_isConnected = true;
                } catch (const std::bad_alloc&) {
                    BSP_LOGE(kTagTT, "socket Client socket error");
                    result = BSP_ERR_SOCKET_CREATE;
                }
            }
        }
        fdForLog = m_socketFd;
    }
    BSP_LOGI(kTagTT, "CommunicationInit done fd = %d", fdForLog);
    return result;
}

int Link::Close() {
    BSP_LOGI(kTagTT, "CommunicationTerm enter");
    int result = BSP_SUCCESS;
    {
        bsp::MutexGuard lock(m_lock);
        if (DetachLocked() != 0) {
            BSP_LOGE(kTagTT, "CommunicationTerm close socket failed");
            result = BSP_ERR_SOCKET_CLOSE;
        }
    }
    BSP_LOGI(kTagTT, "CommunicationTerm done");
    return result;
}

int Link::DetachLocked() {
    m_isConnected = false;
    m_socketFd = -1;
    if (m_conn == nullptr) {
        return 0;
    }
    Conn conn = std::move(m_conn);
    // Wakes a reader blocked in recv; the last reference closes.
    shutdown(conn->get(), SHUT_RDWR);
    // No reader: nobody can take a reference any more, the close is ours.
    return conn.use_count() == 1 ? close(conn->release()) : 0;
}

Link::Conn Link::Current() {
    bsp::MutexGuard lock(m_lock);
    return m_conn;
}

void Link::DropIfCurrent(const Conn& conn) {
    bsp::MutexGuard lock(m_lock);
    if (m_conn == conn) {
        m_isConnected = false;
    }
}

int Link::ReadFrom(const Conn& conn, char* buf, int length) {
    const int fd = conn != nullptr ? conn->get() : -1;
    int got = 0;
    while (got < length) {
        const int remain = length - got;
        // No retry on EINTR: the receive loop counts an interrupted read as
        // a failed one and reconnects.
        const ssize_t n = recvfrom(fd, buf + got, static_cast<size_t>(remain), 0, nullptr, nullptr);
        if (n <= 0) {
            const int err = errno;
            DropIfCurrent(conn);
            BSP_LOGE(kTagTT, "socket rcv error, len:%d description:%s", static_cast<int>(n),
                     ErrnoString(err).c_str());
            return -1;
        }
        if (n < remain) {
            BSP_LOGE(kTagTT, "socket rcv not finish, continue to read: %s",
                     ErrnoString(errno).c_str());
            BSP_LOGE(kTagTT, "socket rcv - read:%d expect:%d sum:%d totle:%d", static_cast<int>(n),
                     remain, got, length);
        }
        got += static_cast<int>(n);
    }
    return got;
}

int Link::Read(char* buf, int length) {
    if (buf == nullptr || length > kMaxReadLen) {
        BSP_LOGE(kTagTT, "socket rcv invalid len: %d", length);
        return -1;
    }
    if (length < 1) {
        return 0;
    }
    return ReadFrom(Current(), buf, length);
}

void Link::RunReceiver(int seqNum) {
    char* const buf = m_recvBuf.get();
    BSP_LOGI(kTagTT, "ttRecvThreadHandler enter, seqNum:%d", seqNum);
    if (buf == nullptr) {
        BSP_LOGE(kTagTT, "recv buff is null, theard exit");
        return;
    }
    while (SeqNum() == seqNum) {
        // One reference per connection, not per read: the loop takes no
        // lock of the send path while it reads.
        const Conn conn = Current();
        while (SeqNum() == seqNum) {
            if (ReadFrom(conn, buf, ttframe::kHeaderLen) != static_cast<int>(ttframe::kHeaderLen)) {
                BSP_LOGE(kTagTT, "Read Frame Header Failure:%d",
                         static_cast<int>(ttframe::kHeaderLen));
                break;
            }
            const uint32_t length = ttframe::ReadHeader(buf).length;
            if (length > ttframe::kMaxPayloadLen) {
                BSP_LOGE(kTagTT, "Frame Body len invalid:%d", static_cast<int>(length));
                // The stream cannot be resynchronised behind a bad length:
                // drop this connection so the resume makes a fresh one.
                DropIfCurrent(conn);
                break;
            }
            const int bodyLen = static_cast<int>(length);
            if (ReadFrom(conn, buf + ttframe::kHeaderLen, bodyLen) != bodyLen) {
                BSP_LOGE(kTagTT, "Read Frame Body Failure:%d", bodyLen);
                break;
            }
            buf[ttframe::kHeaderLen + length] = '\0';
            m_sink.OnFrame(buf, bodyLen + static_cast<int>(ttframe::kHeaderLen));
        }
        if (!Resume(seqNum)) {
            break;
        }
    }
    BSP_LOGI(kTagTT, "ttRecvThreadHandler exit %d - %d", seqNum, SeqNum());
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
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (SeqNum() != seqNum) {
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
    BSP_LOGI(kTagTT, "update uniqueRcvThreadSeqNum to %d", seq);
    return seq;
}

}  // namespace tt

// The link operations of the adapter.

int TTAdaptee::CommandConstruct(int slotId, unsigned int msgType, unsigned int length,
                                const char* payload, char* out) {
    // The caller's buffer holds the header and `length` payload bytes.
    return ttframe::Encode(out, ttframe::kHeaderLen + length, msgType, slotId, {{payload, length}});
}

int TTAdaptee::GetCommandLen(char* frame) {
    return ttframe::TotalLength(frame);
}

int TTAdaptee::EncodeGenFrameAndSend(int slotId, unsigned int msgType, unsigned int length,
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
    const int result = m_impl->link.Send(frame.Data());
    if (result != BSP_SUCCESS) {
        BSP_LOGE(tt::kTagTT, "Msg:0x%x Send Failure:%d", msgType, result);
    }
    return result;
}

int TTAdaptee::Send(char* frame) {
    return m_impl->link.Send(frame);
}

int TTAdaptee::CommunicationInit() {
    return m_impl->link.Connect();
}

int TTAdaptee::CommunicationTerm() {
    return m_impl->link.Close();
}

int TTAdaptee::ReadFrameRecord(int /*unused*/, char* buf, int length) {
    return m_impl->link.Read(buf, length);
}

int TTAdaptee::TTRecvThreadHandler(int seqNum) {
    m_impl->link.RunReceiver(seqNum);
    return 0;
}

bool TTAdaptee::ResumeSocketConn(int seqNum) {
    return m_impl->link.Resume(seqNum);
}

char* TTAdaptee::GetSocketRecvBuf() {
    return m_impl->link.RecvBuf();
}

int TTAdaptee::GetRcvThreadSeqNum() {
    return m_impl->link.SeqNum();
}

int TTAdaptee::RequestRcvThreadSeqNum() {
    return m_impl->link.AdvanceSeqNum();
}

int TTAdaptee::ResetRcvThreadSeqNum() {
    return m_impl->link.AdvanceSeqNum();
}

}  // namespace bspserv
