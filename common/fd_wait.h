#ifndef BSPADAPTEE_COMMON_FD_WAIT_H
#define BSPADAPTEE_COMMON_FD_WAIT_H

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

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_FD_WAIT_H
