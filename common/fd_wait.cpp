#include "common/fd_wait.h"

#include <poll.h>

#include <cerrno>

namespace bsp {

FdWait WaitReadable(int fd, const Deadline& deadline) {
    if (fd < 0) {
        errno = EBADF;
        return FdWait::kFailed;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = PollUntil(&p, 1, deadline);
        if (rc > 0) {
            if ((p.revents & POLLNVAL) != 0) {
                errno = EBADF;
                return FdWait::kFailed;
            }
            return FdWait::kReady;
        }
        if (rc == 0) return FdWait::kTimeout;
        if (errno != EINTR) return FdWait::kFailed;
    }
}

}  // namespace bsp
