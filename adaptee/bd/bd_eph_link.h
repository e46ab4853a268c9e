#ifndef BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H
#define BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/bsp_mutex.h"
#include "common/sync_wait.h"

namespace bspserv {

// One accepted ephemeris connection. Its reader thread and the newest-client
// slot share it, so the descriptor is closed only when neither can use it
// any more: a send never reaches a closed descriptor, or the same number
// reused by a later open.
using EphConnection = std::shared_ptr<const android::base::unique_fd>;

// The instance's ephemeris state (its send lock, its newest client and its
// readers), shared with the ephemeris threads: they hold it by shared_ptr
// and so never depend on the instance's lifetime.
//
// A send never holds up the accept thread or a reader: the newest-client
// slot has a lock of its own that is never held across I/O, and a send
// works on its own share of the connection.
class BdEphLink {
public:
    // How long a frame may take to go out to a client that does not read.
    static constexpr int kSendSeconds = bsp::Deadline::kSyncSeconds;
    // Readers at most; the accept thread lets the oldest client go for a new
    // one beyond it.
    static constexpr size_t kMaxReaders = 8;

    // The accept thread publishes each new connection, null when accepting
    // failed.
    void SetClient(EphConnection conn) EXCLUDES(mSlotLock);
    // A reader whose client has gone: the slot lets go of the connection if
    // it still names it.
    void DropClient(const EphConnection& conn) EXCLUDES(mSlotLock);
    // The descriptor number of the newest client, -1 when there is none.
    int ClientFd() EXCLUDES(mSlotLock);
    // BDAdaptee::Send: length bytes to the newest client, in one piece,
    // within kSendSeconds; a client that takes them not in time, or whose
    // send fails, is let go (its connection shut down, so its reader ends):
    // 1028.
    int Send(int length, const char* data) EXCLUDES(mSendLock, mSlotLock);

    // The accept thread counts each reader it starts: the connection to let
    // go when there are kMaxReaders already (the oldest, now shut down so
    // its reader ends), else null.
    EphConnection AddReader(const EphConnection& conn) EXCLUDES(mSlotLock);
    // A reader that ends is counted out.
    void RemoveReader(const EphConnection& conn) EXCLUDES(mSlotLock);
    size_t Readers() EXCLUDES(mSlotLock);

private:
    // After the slot changed: a sender that is not busy takes the change at
    // once, so a connection let go is closed now, not at the next frame; a
    // busy one takes it when it is done.
    void SlotChanged() REQUIRES(mSlotLock);
    // The sender's view of the slot, brought up to date (mSendLock held).
    void Refresh() REQUIRES(mSendLock) EXCLUDES(mSlotLock);
    void RefreshIfIdle() EXCLUDES(mSendLock, mSlotLock);
    // What is left of a frame whose first attempt on fd returned n (errno
    // err): EINTR again, a full socket waited on until the deadline, a short
    // write's rest; an error or the deadline lets the client go.
    [[gnu::cold, gnu::noinline]] int SendRestLocked(int fd, int length, const char* data, ssize_t n,
                                                    int err) REQUIRES(mSendLock) EXCLUDES(mSlotLock);
    // The sender's connection is let go: shut down, and out of the slot if
    // the slot still names it.
    void DropSendingLocked(int fd) REQUIRES(mSendLock) EXCLUDES(mSlotLock);

    // Held for one whole Send, so two senders never interleave bytes.
    bsp::Mutex mSendLock;
    // Guards the slot and the readers, for moments only; never held across
    // I/O and never while waiting for mSendLock.
    bsp::Mutex mSlotLock;
    // The connection accepted last; frames from the host go to it only.
    // Null (descriptor -1) before the first client and after it has gone.
    EphConnection mEphClientFd GUARDED_BY(mSlotLock);
    // Counts the slot's changes; a sender compares it with what it has seen,
    // so a frame costs it no second lock while nothing changed.
    std::atomic<uint64_t> mSlotChanges{0};
    // The sender's copy of the slot and the count it was taken at: its share
    // keeps the descriptor open while a frame goes out on it.
    EphConnection mSending GUARDED_BY(mSendLock);
    uint64_t mSendingSeen GUARDED_BY(mSendLock) = 0;
    // The connections with a reader, oldest first.
    std::deque<EphConnection> mReaders GUARDED_BY(mSlotLock);
};

}  // namespace bspserv

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H
