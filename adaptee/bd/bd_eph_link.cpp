#include "adaptee/bd/bd_eph_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "bsp_result.h"
#include "common/fd_wait.h"
#include "common/sync_wait.h"
#include "common/text.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

constexpr int kMaxSendLen = 1024;
// MSG_NOSIGNAL: a client that has gone must not raise SIGPIPE in the host.
// MSG_DONTWAIT: a full socket is waited on, up to the deadline, not in send.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

}  // namespace

void BdEphLink::SlotChanged() {
    mSlotChanges.fetch_add(1, std::memory_order_release);
}

void BdEphLink::Refresh() {
    const uint64_t changes = mSlotChanges.load(std::memory_order_acquire);
    if (changes == mSendingSeen) return;
    bsp::MutexGuard lock(mSlotLock);
    mSending = mEphClientFd;
    mSendingSeen = mSlotChanges.load(std::memory_order_relaxed);
}

void BdEphLink::RefreshIfIdle() {
    // A busy sender refreshes itself once its frame is out.
    if (mSendLock.try_lock()) {
        Refresh();
        mSendLock.unlock();
    }
}

void BdEphLink::SetClient(EphConnection conn) {
    {
        bsp::MutexGuard lock(mSlotLock);
        mEphClientFd = std::move(conn);
        SlotChanged();
    }
    RefreshIfIdle();
}

void BdEphLink::DropClient(const EphConnection& conn) {
    {
        bsp::MutexGuard lock(mSlotLock);
        if (mEphClientFd != conn) return;
        mEphClientFd.reset();
        SlotChanged();
    }
    RefreshIfIdle();
}

int BdEphLink::ClientFd() {
    bsp::MutexGuard lock(mSlotLock);
    return mEphClientFd != nullptr ? mEphClientFd->get() : -1;
}

EphConnection BdEphLink::AddReader(const EphConnection& conn) {
    bsp::MutexGuard lock(mSlotLock);
    EphConnection oldest;
    if (mReaders.size() >= kMaxReaders) {
        oldest = std::move(mReaders.front());
        mReaders.pop_front();
        // Its reader sees the end at once and closes it; the slot lets go too.
        shutdown(oldest->get(), SHUT_RDWR);
        if (mEphClientFd == oldest) {
            mEphClientFd.reset();
            SlotChanged();
        }
    }
    mReaders.push_back(conn);
    return oldest;
}

void BdEphLink::RemoveReader(const EphConnection& conn) {
    bsp::MutexGuard lock(mSlotLock);
    const auto it = std::find(mReaders.begin(), mReaders.end(), conn);
    if (it != mReaders.end()) mReaders.erase(it);
}

size_t BdEphLink::Readers() {
    bsp::MutexGuard lock(mSlotLock);
    return mReaders.size();
}

int BdEphLink::SendRestLocked(int fd, int length, const char* data, ssize_t n, int err) {
    // Taken when the socket is first full: a frame that goes out at once
    // costs no clock reading.
    bsp::Deadline deadline;
    bool deadlineSet = false;
    int sum = 0;
    for (;;) {
        const int due = length - sum;
        // An interrupted attempt, or one that found the socket full and then
        // room within the deadline, is made again as it was.
        bool again = n < 0 && err == EINTR;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            if (!deadlineSet) {
                deadline = bsp::Deadline::SyncFromNow();
                deadlineSet = true;
            }
            const bsp::FdWait wait = bsp::WaitWritable(fd, deadline);
            again = wait == bsp::FdWait::kReady;
            if (!again) err = wait == bsp::FdWait::kTimeout ? ETIMEDOUT : errno;
        }
        if (!again) {
            BSP_LOGD(kTagBD, "socket snd - write:%d expect:%d sum:%d totle:%d", static_cast<int>(n),
                     due, sum, length);
            if (n <= 0) {
                BSP_LOGE(kTagBD, "socket send error, len:%d errno:%s", static_cast<int>(n),
                         bsp::text::ErrnoString(err).c_str());
                DropSendingLocked(fd);
                return BSP_ERR_SOCKET_WRITE;
            }
            if (n < due) {
                BSP_LOGE(kTagBD, "socket snd not finish, continue to read: %s",
                         bsp::text::ErrnoString(err).c_str());
            }
            sum += static_cast<int>(n);
            if (sum >= length) return 0;
        }
        n = send(fd, data + sum, static_cast<size_t>(length - sum), kSendFlags);
        err = errno;
    }
}

void BdEphLink::DropSendingLocked(int fd) {
    if (mSending == nullptr) return;
    // A frame cut short, or a client that takes none: it is let go.
    BSP_LOGE(kTagBD, "ephemeris client dropped: clientSocket:%d", fd);
    shutdown(fd, SHUT_RDWR);
    const EphConnection gone = std::move(mSending);
    bsp::MutexGuard slot(mSlotLock);
    if (mEphClientFd == gone) {
        mEphClientFd.reset();
        SlotChanged();
    }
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
    uint64_t seen;
    int result = 0;
    {
        bsp::MutexGuard lock(mSendLock);
        Refresh();
        seen = mSendingSeen;
        const int fd = mSending != nullptr ? mSending->get() : -1;
        // Nearly every frame goes out whole at the first attempt; waiting,
        // the rest of a short write and the errors are the slow path's.
        const ssize_t n = send(fd, data, static_cast<size_t>(length), kSendFlags);
        if (n == length) {
            BSP_LOGD(kTagBD, "socket snd - write:%d expect:%d sum:%d totle:%d", length, length, 0,
                     length);
        } else {
            result = SendRestLocked(fd, length, data, n, errno);
        }
    }
    // A change of the slot while the frame went out (a reader that ended, a
    // new client) is taken now, when no other sender took it meanwhile; one
    // made after the send lock was let go took it itself.
    if (mSlotChanges.load(std::memory_order_acquire) != seen) RefreshIfIdle();
    return result;
}

}  // namespace bspserv
