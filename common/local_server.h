#ifndef BSPADAPTEE_COMMON_LOCAL_SERVER_H
#define BSPADAPTEE_COMMON_LOCAL_SERVER_H

#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/device_access.h"

// A local stream server at a device path: bind, give the socket file its
// mode, accept (EINTR retried, passing failures reported for the caller to
// log and go on), check each peer's credentials and hand the connection to
// the caller. The caller decides the threads: serve one client at a time on
// the accepting thread, or start one reader per client.
namespace bsp {

struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The supplementary groups (SO_PEERGROUPS); empty where they cannot be
    // read, and the peer then counts by its user and primary group alone.
    std::vector<gid_t> groups;
};

// Who may connect by default: root, the server's own user, or a member of
// the socket file's group, through its primary group or a supplementary
// one (those the socket's mode lets in); nobody else.
bool PeerAllowedByDefault(const PeerCred& peer, gid_t socketGroup);

class LocalServer {
public:
    enum class AcceptResult { kClient, kRefused, kUnverified, kTransient, kStopped, kFailed };
    // How long Accept() pauses after a failure for want of descriptors or
    // memory before it reports it, so a caller that goes on does not spin.
    static constexpr int kTransientPauseMs = 100;

    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Binds and listens at the mapped path; false (errno set) on failure,
    // and FailedStep() then tells the step that failed.
    bool Listen(const char* path, int backlog, mode_t mode);
    dev::ListenStep FailedStep() const { return m_failedStep; }
    // Waits for the next connection. kClient: client and peer are set.
    // kRefused: a peer outside the allowed set connected and was closed
    // (peer tells who). kUnverified: a peer whose credentials could not be
    // read was closed (errno set). kTransient: accept failed for a reason
    // that passes (no descriptors, no memory, the connection aborted or a
    // protocol error on it; errno set), after a pause of kTransientPauseMs
    // for the first two: call again. kStopped: Stop() was called. kFailed:
    // accept failed otherwise (errno set) and the caller decides.
    AcceptResult Accept(android::base::unique_fd* client, PeerCred* peer);
    // Ends a waiting Accept() from any thread; later calls return kStopped.
    void Stop();
    bool Stopped() const { return m_stopped.load(); }
    int Fd() const { return m_listenFd.get(); }

    // Replaces the default policy; an empty function restores it.
    void SetPeerPolicy(std::function<bool(const PeerCred&)> allow) { m_allow = std::move(allow); }

private:
    android::base::unique_fd m_listenFd;
    android::base::unique_fd m_wakeRead;
    android::base::unique_fd m_wakeWrite;
    std::atomic<bool> m_stopped{false};
    dev::ListenStep m_failedStep = dev::ListenStep::kNone;
    std::function<bool(const PeerCred&)> m_allow;
    // The group of the socket file, which its mode lets in.
    gid_t m_socketGroup = 0;
};

// Reads a connected peer's credentials (SO_PEERCRED, SO_PEERGROUPS).
bool ReadPeerCred(int fd, PeerCred* peer);

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_LOCAL_SERVER_H
