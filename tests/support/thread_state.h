#ifndef BSPADAPTEE_TESTS_THREAD_STATE_H
#define BSPADAPTEE_TESTS_THREAD_STATE_H

#include <sys/types.h>

// Where a thread of this process sleeps in the kernel, for tests that must
// know that another thread has reached a blocking call (a read, a poll, the
// open of a FIFO) before they act on it: the event itself, not a guess at
// how long getting there takes.
namespace bsptest {

// The kernel's number of the calling thread.
pid_t ThisThreadId();

enum class BlockedIn {
    kSocketRead,  // recv or read on a local stream socket
    kPoll,        // poll or ppoll
    kFifoOpen,    // open of a FIFO that waits for its other end
};

// True once thread `tid` sleeps in such a call; false when it has not
// within timeoutMs. Where the kernel does not name the place a thread sleeps
// in, any interruptible sleep counts.
bool WaitBlocked(pid_t tid, BlockedIn where, int timeoutMs);

// True once signal `signo`, sent to thread `tid`, is no longer pending
// there (its handler has been entered); false after timeoutMs.
bool WaitSignalTaken(pid_t tid, int signo, int timeoutMs);

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_THREAD_STATE_H
