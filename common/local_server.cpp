#include "common/local_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "common/device_access.h"
#include "common/sync_wait.h"

namespace bsp {

using android::base::unique_fd;

bool PeerAllowedByDefault(const PeerCred& peer, gid_t socketGroup) {
    if (peer.uid == 0 || peer.uid == geteuid() || peer.gid == socketGroup) {
        return true;
    }
    return std::find(peer.groups.begin(), peer.groups.end(), socketGroup) != peer.groups.end();
}

namespace {

// The peer's supplementary groups (SO_PEERGROUPS). Empty where they cannot
// be read (a kernel without the option, or one that will not say how much
// room they need): the peer then counts only by its user and primary group,
// as before the option existed.
std::vector<gid_t> ReadPeerGroups(int fd) {
#ifdef SO_PEERGROUPS
    std::vector<gid_t> buf(16);
    // ERANGE: more room needed, which len usually tells; at most 65536 groups.
    while (buf.size() <= 65536) {
        socklen_t len = static_cast<socklen_t>(buf.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, buf.data(), &len) == 0) {
            buf.resize(len / sizeof(gid_t));
            return buf;
        }
        if (errno != ERANGE) break;
        buf.resize(std::max<size_t>(buf.size() * 4, len / sizeof(gid_t) + 1));
    }
#else
    (void)fd;
#endif
    return {};
}

// Failures of accept() that pass: the process or system is short of
// descriptors or memory (pause before trying again), or one connection went
// wrong before it was taken (try again at once).
bool ShortOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

bool ConnectionFailed(int err) {
    return err == ECONNABORTED || err == EPROTO || err == EPERM || err == ENETDOWN ||
           err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH ||
           err == ENETUNREACH;
}

}  // namespace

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
    std::vector<gid_t> groups = ReadPeerGroups(fd);
    if (peer != nullptr) {
        peer->pid = cred.pid;
        peer->uid = cred.uid;
        peer->gid = cred.gid;
        peer->groups = std::move(groups);
    }
    return true;
}

LocalServer::~LocalServer() = default;

bool LocalServer::Listen(const char* path, int backlog, mode_t mode) {
    // The stop pipe is made first: it takes descriptors as the socket does.
    m_failedStep = dev::ListenStep::kCreate;
    if (!m_wakeRead.ok()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        m_wakeRead.reset(fds[0]);
        m_wakeWrite.reset(fds[1]);
    }
    unique_fd fd = dev::ListenLocal(path, backlog, mode, &m_failedStep);
    if (!fd.ok()) {
        return false;
    }
    struct stat st {};
    m_socketGroup = dev::Stat(path, &st) == 0 ? st.st_gid : getegid();
    // Non-blocking, so a connection gone between poll() and accept() sends
    // us back to poll() instead of blocking where Stop() cannot reach.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        m_failedStep = dev::ListenStep::kListen;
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
            // Interrupted, or taken by another acceptor.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            if (ConnectionFailed(errno)) {
                return AcceptResult::kTransient;
            }
            if (ShortOfResources(errno)) {
                // The connection stays in the backlog, so polling again
                // would wake at once: a pause, which Stop() ends early.
                const int err = errno;
                pollfd wake = {m_wakeRead.get(), POLLIN, 0};
                (void)PollUntil(&wake, 1,
                                Deadline::After(std::chrono::milliseconds(kTransientPauseMs)));
                errno = err;
                return AcceptResult::kTransient;
            }
            return AcceptResult::kFailed;
        }
        PeerCred cred;
        if (!ReadPeerCred(conn.get(), &cred)) {
            // That client only: it cannot be checked, so it is let go.
            return AcceptResult::kUnverified;
        }
        const bool allowed = m_allow ? m_allow(cred) : PeerAllowedByDefault(cred, m_socketGroup);
        if (peer != nullptr) *peer = std::move(cred);
        if (!allowed) {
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
