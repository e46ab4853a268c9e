#include "common/local_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/device_access.h"

namespace bsp {

using android::base::unique_fd;

bool PeerAllowedByDefault(const PeerCred& peer) {
    return peer.uid == 0 || peer.uid == geteuid() || peer.gid == getegid();
}

bool ReadPeerCred(int fd, PeerCred* peer) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    if (len != sizeof(cred)) {
        errno = EPROTO;
        return false;
    }
    if (peer != nullptr) {
        peer->pid = cred.pid;
        peer->uid = cred.uid;
        peer->gid = cred.gid;
    }
    return true;
}

LocalServer::~LocalServer() = default;

bool LocalServer::Listen(const char* path, int backlog, mode_t mode) {
    if (!m_wakeRead.ok()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        m_wakeRead.reset(fds[0]);
        m_wakeWrite.reset(fds[1]);
    }
    unique_fd fd = dev::ListenLocal(path, backlog, mode);
    if (!fd.ok()) {
        return false;
    }
    // Non-blocking, so a connection gone between poll() and accept() sends
    // us back to poll() instead of blocking where Stop() cannot reach.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    m_listenFd = std::move(fd);
    return true;
}

LocalServer::AcceptResult LocalServer::Accept(unique_fd* client, PeerCred* peer) {
    if (client != nullptr) client->reset();
    while (!m_stopped.load()) {
        if (!m_listenFd.ok()) {
            errno = EBADF;
            return AcceptResult::kFailed;
        }
        pollfd fds[2] = {{m_listenFd.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return AcceptResult::kFailed;
        }
        if (m_stopped.load() || fds[1].revents != 0) {
            break;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            errno = EBADF;
            return AcceptResult::kFailed;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        unique_fd conn(accept4(m_listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.ok()) {
            // Interrupted, taken by another acceptor, or the peer gave up.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
                continue;
            }
            return AcceptResult::kFailed;
        }
        PeerCred cred;
        if (!ReadPeerCred(conn.get(), &cred)) {
            return AcceptResult::kFailed;
        }
        if (peer != nullptr) *peer = cred;
        if (!m_allow || !m_allow(cred)) {
            return AcceptResult::kRefused;
        }
        if (client != nullptr) *client = std::move(conn);
        return AcceptResult::kClient;
    }
    return AcceptResult::kStopped;
}

void LocalServer::Stop() {
    m_stopped.store(true);
    if (m_wakeWrite.ok()) {
        const char byte = 1;
        // The byte stays in the pipe, so every later poll() wakes too; a
        // full pipe already wakes them.
        (void)TEMP_FAILURE_RETRY(write(m_wakeWrite.get(), &byte, 1));
    }
}

}  // namespace bsp
