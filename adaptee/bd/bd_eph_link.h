#ifndef BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H
#define BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H

#include <android-base/unique_fd.h>

#include <memory>

#include "common/bsp_mutex.h"

namespace bspserv {

// One accepted ephemeris connection. Its reader thread and the newest-client
// slot share it, so the descriptor is closed only when neither can use it
// any more: a send never reaches a closed descriptor, or the same number
// reused by a later open.
using EphConnection = std::shared_ptr<const android::base::unique_fd>;

// The instance's ephemeris state (its send lock and its newest client),
// shared with the ephemeris threads: they hold it by shared_ptr and so never
// depend on the instance's lifetime.
class BdEphLink {
public:
    // The accept thread publishes each new connection, null when accepting
    // failed.
    void SetClient(EphConnection conn) EXCLUDES(mSendLock);
    // A reader whose client has gone: the slot lets go of the connection if
    // it still names it.
    void DropClient(const EphConnection& conn) EXCLUDES(mSendLock);
    // The descriptor number of the newest client, -1 when there is none.
    int ClientFd() EXCLUDES(mSendLock);
    // BDAdaptee::Send: length bytes to the newest client, in one piece.
    int Send(int length, const char* data) EXCLUDES(mSendLock);

private:
    // Held for one whole Send, so two senders never interleave bytes.
    bsp::Mutex mSendLock;
    // The connection accepted last; frames from the host go to it only.
    // Null (descriptor -1) before the first client and after it has gone.
    EphConnection mEphClientFd GUARDED_BY(mSendLock);
};

}  // namespace bspserv

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_EPH_LINK_H
