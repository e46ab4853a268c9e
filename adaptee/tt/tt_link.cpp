#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "adaptee/tt/tt_frame.h"
#include "adaptee/tt/tt_locks.h"
#include "bsp_result.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "platform/device_path.h"
#include "tt_adaptee.h"

namespace bspserv {

// One connection to the protocol stack. A reader registers itself while it
// reads; a connection the adapter has let go of (CommunicationTerm, a
// reconnect) is shut down at once, which wakes the reader, and closed only
// when no reader is left, so a number the host reuses never gets our frames
// or our reads. Both counters are guarded by m_socketLock.
struct TTAdaptee::SocketConn {
    android::base::unique_fd fd;
    int readers = 0;
    bool detached = false;
};

namespace {

using bsp::log::kTagTT;
using ttlock::MutexGuard;

constexpr char kSocketPath[] = "/dev/socket/tt_normal";
constexpr int kResumeAttempts = 40;
constexpr int kMaxReadLen = 1024;

}  // namespace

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
        BSP_LOGE(kTagTT, "Msg:0x%x Apply Beyond Max Buff Size, len:%d", msgType, BSP_MISSING_VALUE);
        return BSP_ERR_REQUEST_REFUSED;
    }
    ttframe::OutFrame frame(ttframe::FrameSizeClass(length));
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "Msg:0x%x Malloc Buff Failure", msgType);
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (frame.Encode(msgType, slotId, {{payload, length}}) != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Msg:0x%x Build Failure:%d", msgType, BSP_ERR_SAFE_COPY);
        return BSP_ERR_SAFE_COPY;
    }
    const int result = Send(frame.Data());
    if (result != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Msg:0x%x Send Failure:%d", msgType, result);
    }
    return result;
}

int TTAdaptee::Send(char* frame) {
    const int total = GetCommandLen(frame);
    int result = BSP_SUCCESS;
    int err = 0;
    if (total >= static_cast<int>(ttframe::kRecvBufLen)) {
        err = errno;
        BSP_LOGE(kTagTT, "the length of sending too large: %d", total);
        result = BSP_ERR_MSG_TOO_LONG;
    } else {
        MutexGuard lock(m_socketLock);
        if (!m_isConnected || m_socket == nullptr) {
            err = errno;
            result = BSP_ERR_NOT_CONNECTED;
        } else {
            int sent = 0;
            while (sent < total) {
                const int remain = total - sent;
                // MSG_NOSIGNAL: a stack that went away must not raise SIGPIPE
                // in the host process.
                const ssize_t n = TEMP_FAILURE_RETRY(sendto(m_socket->fd.get(), frame + sent,
                                                            static_cast<size_t>(remain),
                                                            MSG_NOSIGNAL, nullptr, 0));
                if (n <= 0) {
                    err = errno;
                    BSP_LOGE(kTagTT, "socket send error, len:%d errno:%s", static_cast<int>(n),
                             strerror(err));
                    result = BSP_ERR_SOCKET_WRITE;
                    break;
                }
                if (n < remain) {
                    BSP_LOGE(kTagTT, "socket snd not finish, continue to read: %s", strerror(errno));
                    BSP_LOGE(kTagTT, "socket snd - write:%d expect:%d sum:%d totle:%d",
                             static_cast<int>(n), remain, sent, total);
                }
                sent += static_cast<int>(n);
            }
        }
    }
    if (result != BSP_SUCCESS) {
        const int32_t state = m_state.load();
        BSP_LOGI(kTagTT, "GetState:%d", static_cast<int>(state));
        MSG_SOCKET_INFO info{result, err, state};
        FtrFaultHandleMsg(FTR_SOCKET, m_slotId.load(), &info);
    }
    return result;
}

int TTAdaptee::CommunicationInit() {
    BSP_LOGI(kTagTT, "CommunicationInit enter");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Without its path the address is all zeros: an abstract name that any
    // local process could bind, so no connection is tried.
    const bool havePath =
        bsp::platform::MapDevicePath(kSocketPath, addr.sun_path, sizeof(addr.sun_path));
    if (!havePath) {
        BSP_LOGE(kTagTT, "%s : strncpy_s error", "CommunicationInit");
    }
    int result = BSP_SUCCESS;
    int fdForLog;
    {
        MutexGuard lock(m_socketLock);
        if (!m_isConnected) {
            if (m_socket != nullptr) {
                BSP_LOGD(kTagTT, "close existed socket id - %d", m_socketFd);
                DetachLocked(*m_socket);
                m_socket.reset();
                m_socketFd = -1;
            }
            android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd.get() < 0) {
                BSP_LOGE(kTagTT, "socket Client socket error");
                result = BSP_ERR_SOCKET_CREATE;
            } else if (!havePath ||
                       (TEMP_FAILURE_RETRY(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr),
                                                   sizeof(addr))) != 0 &&
                        errno != EISCONN)) {
                BSP_LOGE(kTagTT, "socket client connect failure fd = %d", fd.get());
                result = BSP_ERR_SOCKET_CONNECT;
            } else {
                const int raw = fd.get();
                // Out of memory, the descriptor is closed with the half-made object.
                try {
                    m_socket = std::make_shared<SocketConn>(SocketConn{std::move(fd)});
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

int TTAdaptee::CommunicationTerm() {
    BSP_LOGI(kTagTT, "CommunicationTerm enter");
    int result = BSP_SUCCESS;
    {
        MutexGuard lock(m_socketLock);
        if (m_socket != nullptr && DetachLocked(*m_socket) != 0) {
            BSP_LOGE(kTagTT, "CommunicationTerm close socket failed");
            result = BSP_ERR_SOCKET_CLOSE;
        }
        m_socket.reset();
        m_socketFd = -1;
        m_isConnected = false;
    }
    BSP_LOGI(kTagTT, "CommunicationTerm done");
    return result;
}

int TTAdaptee::DetachLocked(SocketConn& conn) {
    conn.detached = true;
    // Wakes a reader blocked in recv; it closes the descriptor when it
    // lets go.
    shutdown(conn.fd.get(), SHUT_RDWR);
    if (conn.readers > 0) {
        return 0;
    }
    return close(conn.fd.release());
}

std::shared_ptr<TTAdaptee::SocketConn> TTAdaptee::AcquireSocket() {
    MutexGuard lock(m_socketLock);
    if (m_socket != nullptr) {
        ++m_socket->readers;
    }
    return m_socket;
}

void TTAdaptee::ReleaseSocket(std::shared_ptr<SocketConn>& conn) {
    if (conn == nullptr) {
        return;
    }
    {
        MutexGuard lock(m_socketLock);
        if (--conn->readers == 0 && conn->detached) {
            conn->fd.reset();
        }
    }
    conn.reset();
}

int TTAdaptee::ReadFrom(const SocketConn& conn, char* buf, int length) {
    int got = 0;
    while (got < length) {
        const int remain = length - got;
        // No retry on EINTR: the receive loop counts an interrupted read as
        // a failed one and reconnects.
        const ssize_t n =
            recvfrom(conn.fd.get(), buf + got, static_cast<size_t>(remain), 0, nullptr, nullptr);
        if (n <= 0) {
            const int err = errno;
            {
                MutexGuard lock(m_socketLock);
                if (m_socket.get() == &conn) {
                    m_isConnected = false;
                }
            }
            BSP_LOGE(kTagTT, "socket rcv error, len:%d description:%s", static_cast<int>(n),
                     strerror(err));
            return -1;
        }
        if (n < remain) {
            BSP_LOGE(kTagTT, "socket rcv not finish, continue to read: %s", strerror(errno));
            BSP_LOGE(kTagTT, "socket rcv - read:%d expect:%d sum:%d totle:%d", static_cast<int>(n),
                     remain, got, length);
        }
        got += static_cast<int>(n);
    }
    return got;
}

int TTAdaptee::ReadFrameRecord(int /*unused*/, char* buf, int length) {
    if (buf == nullptr || length > kMaxReadLen) {
        BSP_LOGE(kTagTT, "socket rcv invalid len: %d", length);
        return -1;
    }
    if (length < 1) {
        return 0;
    }
    std::shared_ptr<SocketConn> conn = AcquireSocket();
    const SocketConn none;
    const int got = ReadFrom(conn != nullptr ? *conn : none, buf, length);
    ReleaseSocket(conn);
    return got;
}

int TTAdaptee::TTRecvThreadHandler(int seqNum) {
    char* buf = m_socketPsRecvBuf;
    BSP_LOGI(kTagTT, "ttRecvThreadHandler enter, seqNum:%d", seqNum);
    if (buf == nullptr) {
        BSP_LOGE(kTagTT, "recv buff is null, theard exit");
        return 0;
    }
    const SocketConn none;
    while (GetRcvThreadSeqNum() == seqNum) {
        // One reference per connection, not per read: the loop takes no
        // lock of the send path while it reads.
        std::shared_ptr<SocketConn> conn = AcquireSocket();
        const SocketConn& link = conn != nullptr ? *conn : none;
        while (GetRcvThreadSeqNum() == seqNum) {
            if (ReadFrom(link, buf, ttframe::kHeaderLen) != static_cast<int>(ttframe::kHeaderLen)) {
                BSP_LOGE(kTagTT, "Read Frame Header Failure:%d",
                         static_cast<int>(ttframe::kHeaderLen));
                break;
            }
            const uint32_t length = ttframe::ReadHeader(buf).length;
            if (length > ttframe::kMaxPayloadLen) {
                BSP_LOGE(kTagTT, "Frame Body len invalid:%d", static_cast<int>(length));
                // The stream cannot be resynchronised behind a bad length:
                // drop this connection so the resume makes a fresh one.
                MutexGuard lock(m_socketLock);
                if (m_socket.get() == &link) {
                    m_isConnected = false;
                }
                break;
            }
            const int bodyLen = static_cast<int>(length);
            if (ReadFrom(link, buf + ttframe::kHeaderLen, bodyLen) != bodyLen) {
                BSP_LOGE(kTagTT, "Read Frame Body Failure:%d", bodyLen);
                break;
            }
            buf[ttframe::kHeaderLen + length] = '\0';
            MsgDispatch(buf, bodyLen + static_cast<int>(ttframe::kHeaderLen));
        }
        ReleaseSocket(conn);
        if (!ResumeSocketConn(seqNum)) {
            break;
        }
    }
    BSP_LOGI(kTagTT, "ttRecvThreadHandler exit %d - %d", seqNum, GetRcvThreadSeqNum());
    return 0;
}

bool TTAdaptee::ResumeSocketConn(int seqNum) {
    FlushSignalLog();
    bool resumed = false;
    if (GetRcvThreadSeqNum() == seqNum) {
        ReportRadioState(SAT_RADIO_STATE_OFF);
        for (int attempt = 1; attempt <= kResumeAttempts; ++attempt) {
            if (CommunicationInit() == BSP_SUCCESS) {
                ReportRadioState(SAT_RADIO_STATE_ON);
                BSP_LOGI(kTagTT, "thread:%d ResumeSocketConn succ - %d %d", seqNum, attempt,
                         kResumeAttempts);
                resumed = true;
                break;
            }
            BSP_LOGE(kTagTT, "thread:%d ResumeSocketConn fail - %d %d, wait 1s", seqNum, attempt,
                     kResumeAttempts);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (GetRcvThreadSeqNum() != seqNum) {
                break;
            }
        }
    }
    BSP_LOGI(kTagTT, "thread:%d final resume rslt - %d", seqNum, resumed ? 1 : 0);
    return resumed;
}

void TTAdaptee::SetSyncRecvData(const char* data, int length) {
    if (m_rtTestRecvBuf == nullptr) {
        BSP_LOGE(kTagTT, "SetSyncRecvData failed");
        return;
    }
    bsp::MemsetS(m_rtTestRecvBuf, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
    if (length < 0 || bsp::MemcpyS(m_rtTestRecvBuf, ttframe::kRecvBufLen, data,
                                   static_cast<size_t>(length)) != 0) {
        bsp::MemsetS(m_rtTestRecvBuf, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
        BSP_LOGE(kTagTT, "SetSyncRecvData failed");
    }
}

}  // namespace bspserv
