#include "adaptee/bd/bd_eph_link.h"

#include <sys/socket.h>

#include <cerrno>

#include "bsp_result.h"
#include "common/text.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

constexpr int kMaxSendLen = 1024;

}  // namespace

void BdEphLink::SetClient(EphConnection conn) {
    bsp::MutexGuard lock(mSendLock);
    mEphClientFd = std::move(conn);
}

void BdEphLink::DropClient(const EphConnection& conn) {
    bsp::MutexGuard lock(mSendLock);
    if (mEphClientFd == conn) {
        mEphClientFd.reset();
    }
}

int BdEphLink::ClientFd() {
    bsp::MutexGuard lock(mSendLock);
    return mEphClientFd != nullptr ? mEphClientFd->get() : -1;
}

int BdEphLink::Send(int length, const char* data) {
    if (length > kMaxSendLen) {
        BSP_LOGE(kTagBD, "the length of sending too large: %d", length);
        return BSP_ERR_MSG_TOO_LONG;
    }
    if (length <= 0) {
        return 0;
    }
    if (data == nullptr) {
        BSP_LOGE(kTagBD, "socket send error, no data for len:%d", length);
        return BSP_ERR_MSG_TOO_LONG;
    }
    bsp::MutexGuard lock(mSendLock);
    const int fd = mEphClientFd != nullptr ? mEphClientFd->get() : -1;
    int sum = 0;
    while (sum < length) {
        const int due = length - sum;
        // A client that has gone must not raise SIGPIPE in the host.
        const ssize_t n =
            TEMP_FAILURE_RETRY(send(fd, data + sum, static_cast<size_t>(due), MSG_NOSIGNAL));
        const int err = errno;
        BSP_LOGD(kTagBD, "socket snd - write:%d expect:%d sum:%d totle:%d", static_cast<int>(n),
                 due, sum, length);
        if (n <= 0) {
            BSP_LOGE(kTagBD, "socket send error, len:%d errno:%s", static_cast<int>(n),
                     bsp::text::ErrnoString(err).c_str());
            return BSP_ERR_SOCKET_WRITE;
        }
        if (n < due) {
            BSP_LOGE(kTagBD, "socket snd not finish, continue to read: %s",
                     bsp::text::ErrnoString(err).c_str());
        }
        sum += static_cast<int>(n);
    }
    return 0;
}

}  // namespace bspserv
