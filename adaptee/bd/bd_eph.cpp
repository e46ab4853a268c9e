// The ephemeris relay: the accept thread, one reader per client, and the
// host's frames to the newest client.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "adaptee/bd/bd_eph_relay.h"
#include "adaptee/bd/bd_server_registry.h"
#include "adaptee/bd/bd_signal.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/local_server.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace bdeph {
namespace {

using android::base::unique_fd;
using bsp::log::kTagBD;

// For "%d": the value, or INT32_MAX when it does not fit.
int ForLog(int64_t v) {
    return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void RunAcceptLoop(const std::shared_ptr<BdEphLink>& link) {
    bsp::LocalServer server;
    if (!server.Listen(kEphSocket, bdserver::kBacklog, bdserver::kSocketMode)) {
        const bdserver::ListenStep failed = server.FailedStep();
        if (failed != bdserver::ListenStep::kCreate) BSP_LOGI(kTagBD, "create socket succ");
        if (failed == bdserver::ListenStep::kListen) BSP_LOGI(kTagBD, "bind socket succ");
        BSP_LOGE(kTagBD, "%s", bdserver::ListenFailureText(failed));
        return;
    }
    bdserver::Registration registration(&server);
    BSP_LOGI(kTagBD, "create socket succ");
    BSP_LOGI(kTagBD, "bind socket succ");
    BSP_LOGI(kTagBD, "listen socket succ");
    BSP_LOGI(kTagBD, "accept socket start");
    for (;;) {
        unique_fd client;
        bsp::PeerCred peer;
        const bsp::LocalServer::AcceptResult result = server.Accept(&client, &peer);
        BSP_LOGI(kTagBD, "accept socket end");
        // A peer turned away leaves the newest client in place.
        if (bdserver::LogPassingResult("ephemeris", result, peer)) {
            BSP_LOGI(kTagBD, "accept socket start");
            continue;
        }
        if (result != bsp::LocalServer::AcceptResult::kClient) {
            BSP_LOGE(kTagBD, "Error accepting connection");
            if (link != nullptr) link->SetClient(nullptr);
            return;
        }
        try {
            auto conn = std::make_shared<const unique_fd>(std::move(client));
            if (link != nullptr) {
                const EphConnection oldest = link->AddReader(conn);
                if (oldest != nullptr) {
                    BSP_LOGE(kTagBD,
                             "ephemeris client dropped: clientSocket:%d, the oldest of %d readers",
                             oldest->get(), static_cast<int>(BdEphLink::kMaxReaders));
                }
                link->SetClient(conn);
            }
            try {
                bdsignal::StartThread(RunReader, link, conn);
            } catch (...) {
                if (link != nullptr) link->RemoveReader(conn);
                throw;
            }
        } catch (const std::exception& e) {
            // No reader for this client: it is let go (and closed) at once.
            BSP_LOGE(kTagBD, "ephemeris client dropped: %s", e.what());
            if (link != nullptr) link->SetClient(nullptr);
        }
        BSP_LOGD(kTagBD, "CreatServerSocket: accepted");
        BSP_LOGI(kTagBD, "accept socket start");
    }
}

void RunReader(const std::shared_ptr<BdEphLink>& link, const EphConnection& conn) {
    const int fd = conn->get();
    // 16 bytes of header, then 32 of body; not cleared between messages.
    char area[kReceiveArea] = {};
    char* const body = area + sizeof(EphMsgHeader);
    BSP_LOGD(kTagBD, "EphHandleClient enter, clientSocket:%d, tid:%llu", fd,
             static_cast<unsigned long long>(pthread_self()));
    for (;;) {
        BSP_LOGD(kTagBD, "Read Frame Header len:%d", static_cast<int>(sizeof(EphMsgHeader)));
        if (EphSocketReadBytes(fd, area, sizeof(EphMsgHeader)) !=
            static_cast<int>(sizeof(EphMsgHeader))) {
            BSP_LOGE(kTagBD, "Read Frame Header Failure:%d", static_cast<int>(sizeof(EphMsgHeader)));
            break;
        }
        EphMsgHeader h;
        std::memcpy(&h, area, sizeof(h));
        BSP_LOGD(kTagBD, "Header info: srcId:0x%x, dstId:0x%x, msgId:0x%x, msgLen:%u", h.srcId,
                 h.dstId, h.msgId, h.msgLen);
        BSP_LOGD(kTagBD, "Read Frame Body");
        // Checked before the + 1, which would wrap 0xFFFFFFFF to an empty body.
        if (h.msgLen > kMaxClientMsgLen) {
            BSP_LOGE(kTagBD, "Frame Body len invalid:%d",
                     ForLog(static_cast<int64_t>(h.msgLen) + 1));
            break;
        }
        const int bodyLen = static_cast<int>(h.msgLen) + 1;
        if (EphSocketReadBytes(fd, body, bodyLen) != bodyLen) {
            BSP_LOGE(kTagBD, "Read Frame Body Failure:%d", bodyLen);
            break;
        }
        if (bodyLen >= 4) {
            int32_t cmdId;
            std::memcpy(&cmdId, body, sizeof(cmdId));
            BSP_LOGD(kTagBD, "cmdId:%d", cmdId);
        }
        const BDEphHandleMsgFn fn = bdstate::Shared().ephHandleMsg.load();
        if (fn != nullptr) {
            fn(static_cast<int>(h.msgId), static_cast<int>(h.msgLen), body);
        } else {
            BSP_LOGE(kTagBD, "m_EphHandleMsgFn is null");
        }
    }
    // No later send picks the connection up; one in progress holds its own
    // share and ends by its deadline at the latest. The last share closes it.
    if (link != nullptr) {
        link->DropClient(conn);
        link->RemoveReader(conn);
    }
}

void StartAcceptThread(std::shared_ptr<BdEphLink> link) {
    bdsignal::StartThread([link = std::move(link)] { RunAcceptLoop(link); });
}

int BuildFrame(int msgId, int msgLen, const std::vector<unsigned char>& data,
               EPH_MSG_RAW_DATA_ST* frame, bool forDump) {
    const int64_t total = static_cast<int64_t>(msgLen) + static_cast<int64_t>(sizeof(EphMsgHeader));
    if (total > static_cast<int64_t>(kEphFrameMax)) {
        BSP_LOGE(kTagBD, "len: %d out of range", ForLog(total));
        return BSP_ERR_MSG_TOO_LONG;
    }
    BSP_LOGD(kTagBD, "msgId:%d msgLen:%d", msgId, msgLen);
    // Past the body, the frame is zero as far as a dump reads it (the
    // largest payload record); beyond that nothing reads or sends it.
    const size_t body = msgLen > 0 ? static_cast<size_t>(msgLen) : 0;
    if (forDump && body < kEphDumpExtent) {
        bsp::MemsetS(frame->body + body, kEphDumpExtent - body, 0, kEphDumpExtent - body);
    }
    frame->header.srcId = kEphSrcId;
    frame->header.dstId = kEphDstId;
    frame->header.msgId = static_cast<uint32_t>(msgId);
    frame->header.msgLen = static_cast<uint32_t>(msgLen);
    if (msgLen != 0) {
        // A negative length, or one beyond what the host handed over, is
        // refused before a byte is read. What is left fits the body (the
        // total was checked above) and the host's vector is not the frame:
        // a plain copy, without a checked copy's second look per frame.
        if (msgLen < 0 || data.size() < static_cast<size_t>(msgLen)) {
            BSP_LOGE(kTagBD, "construct socket data memcpy_s failed");
            bsp::MemsetS(frame, sizeof(*frame), 0, sizeof(*frame));
            return BSP_ERR_SAFE_COPY;
        }
        static_assert(sizeof(frame->body) == kEphBodyMax);
        std::memcpy(frame->body, data.data(), static_cast<size_t>(msgLen));
    }
    return 0;
}

void StopAcceptLoopsForTest() {
    bdserver::StopAll();
}

void EphHandleClient(int fd) {
    // A connection handed over by the caller: it is read here and closed
    // when the client goes; no newest-client slot names it.
    RunReader(nullptr, std::make_shared<const android::base::unique_fd>(fd));
}

int EphSocketReadBytes(int fd, char* buf, int len) {
    if (buf == nullptr || len > kReceiveArea) {
        BSP_LOGE(bsp::log::kTagBD, "socket rcv invalid len: %d", len);
        return -1;
    }
    if (len < 1) return 0;
    int sum = 0;
    while (sum < len) {
        const int due = len - sum;
        const ssize_t n = TEMP_FAILURE_RETRY(recv(fd, buf + sum, static_cast<size_t>(due), 0));
        const int err = errno;
        BSP_LOGD(bsp::log::kTagBD, "socket rcv - read:%d expect:%d sum:%d totle:%d",
                 static_cast<int>(n), due, sum, len);
        if (n <= 0) {
            BSP_LOGE(bsp::log::kTagBD, "socket rcv error, len:%d description:%s",
                     static_cast<int>(n), bsp::text::ErrnoString(err).c_str());
            return -1;
        }
        if (n < due) {
            BSP_LOGE(bsp::log::kTagBD, "socket rcv not finish, continue to read: %s",
                     bsp::text::ErrnoString(err).c_str());
        }
        sum += static_cast<int>(n);
    }
    return len;
}

int EphHandleData(BdEphLink& link, int msgId, int msgLen, const std::vector<unsigned char>& data) {
    BSP_LOGI(bsp::log::kTagBD, "HandleData enter");
    // Decided once: a frame not dumped needs no zeroing past its data.
    const bool dump = bsp::log::IsLoggable(ANDROID_LOG_DEBUG, bsp::log::kTagBD);
    EPH_MSG_RAW_DATA_ST frame;
    const int built = BuildFrame(msgId, msgLen, data, &frame, dump);
    if (built != 0) return built;
    const int sent = link.Send(msgLen + static_cast<int>(sizeof(EphMsgHeader)),
                               reinterpret_cast<const char*>(&frame));
    if (dump) EPhMsgInfoDump(&frame);
    if (sent != 0) {
        BSP_LOGE(bsp::log::kTagBD, "type:0x%x Send Failure:%d", static_cast<unsigned>(msgId), sent);
    }
    return sent;
}

}  // namespace bdeph
}  // namespace bspserv
