#ifndef BSPADAPTEE_COMMON_FD_WAIT_H
#define BSPADAPTEE_COMMON_FD_WAIT_H

#include <cstddef>

#include "common/sync_wait.h"

// The wait for a descriptor (a pipe's read end, a socket) to have data, up
// to a deadline: the one wait of this kind, so every such wait runs on the
// clock seam and a test ends it by advancing the clock.
namespace bsp {

enum class FdWait {
    kReady,    // data, or the other side's end: a read will not block
    kTimeout,  // nothing by the deadline
    kFailed,   // the wait failed (errno set), or the descriptor is not open
};

// A signal during the wait goes on waiting for the time left.
FdWait WaitReadable(int fd, const Deadline& deadline);
// The same for room to write (a socket or pipe whose peer is not reading
// fills up): kReady once a write will not block, or the peer has gone.
FdWait WaitWritable(int fd, const Deadline& deadline);

// Sends all size bytes on a stream socket without ever blocking in the
// send: a full socket is waited on until the deadline. MSG_NOSIGNAL, so a
// peer that has gone raises no SIGPIPE. True when every byte went; false
// with errno set (ETIMEDOUT when the deadline passed first), *sent telling
// how many had gone.
bool SendAllWithin(int fd, const void* data, size_t size, const Deadline& deadline,
                   size_t* sent = nullptr);

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_FD_WAIT_H
