#ifndef BSPADAPTEE_COMMON_LOCAL_SERVER_H
#define BSPADAPTEE_COMMON_LOCAL_SERVER_H

#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>

// A local stream server at a device path: bind, give the socket file its
// mode, accept (EINTR retried), check each peer's credentials and hand the
// connection to the caller. The caller decides the threads: serve one
// client at a time on the accepting thread, or start one reader per client.
namespace bsp {

struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Who may connect: root, the server's own user, or a member of its group.
bool PeerAllowedByDefault(const PeerCred& peer);

class LocalServer {
public:
    enum class AcceptResult { kClient, kRefused, kStopped, kFailed };

    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Binds and listens at the mapped path; false (errno set) on failure.
    bool Listen(const char* path, int backlog, mode_t mode);
    // Waits for the next connection. kClient: client and peer are set.
    // kRefused: a peer outside the allowed set connected and was closed
    // (peer tells who). kStopped: Stop() was called. kFailed: accept failed
    // (errno set) and the caller decides whether to go on.
    AcceptResult Accept(android::base::unique_fd* client, PeerCred* peer);
    // Ends a waiting Accept() from any thread; later calls return kStopped.
    void Stop();
    bool Stopped() const { return m_stopped.load(); }
    int Fd() const { return m_listenFd.get(); }

    void SetPeerPolicy(std::function<bool(const PeerCred&)> allow) { m_allow = std::move(allow); }

private:
    android::base::unique_fd m_listenFd;
    android::base::unique_fd m_wakeRead;
    android::base::unique_fd m_wakeWrite;
    std::atomic<bool> m_stopped{false};
    std::function<bool(const PeerCred&)> m_allow = PeerAllowedByDefault;
};

// Reads a connected peer's credentials (SO_PEERCRED).
bool ReadPeerCred(int fd, PeerCred* peer);

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_LOCAL_SERVER_H
