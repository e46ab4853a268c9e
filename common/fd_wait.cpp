/*
 * Waits on one descriptor up to an absolute deadline, and builds a complete send on that wait. The
 * send is tried first and polls only when the socket is full, so the deadline is not consulted
 * while bytes keep going out.
 */
#include "common/fd_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace bsp {

namespace {

FdWait WaitFor(int fd, short events, const Deadline& deadline) {
    // poll() skips a negative descriptor, so without this check the wait could only end as a
    // timeout.
    if (fd < 0) {
        errno = EBADF;
        return FdWait::kFailed;
    }
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = PollUntil(&p, 1, deadline);
        if (rc > 0) {
            // poll() counts a descriptor that is not open as ready. POLLERR and POLLHUP still give
            // kReady, leaving the next read or send to meet the error.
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

}  // namespace

FdWait WaitReadable(int fd, const Deadline& deadline) {
    return WaitFor(fd, POLLIN, deadline);
}

FdWait WaitWritable(int fd, const Deadline& deadline) {
    return WaitFor(fd, POLLOUT, deadline);
}

bool SendAllWithin(int fd, const void* data, size_t size, const Deadline& deadline, size_t* sent) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may be partial: if 4 of 10 bytes go, the next turn sends 6 from offset 4.
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const FdWait wait = WaitWritable(fd, deadline);
            if (wait == FdWait::kReady) continue;
            // After kFailed, the errno set by the wait is kept.
            if (wait == FdWait::kTimeout) errno = ETIMEDOUT;
        } else if (n == 0) {
            // A return of 0 sets no errno, so the caller is given one.
            errno = EPIPE;
        }
        ok = false;
        break;
    }
    if (sent != nullptr) *sent = done;
    return ok;
}

}  // namespace bsp
