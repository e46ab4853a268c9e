/*
 * Maps the outcomes of setting up and accepting on the adapter's local servers to log lines, and
 * keeps a fixed table of the servers that can be stopped from elsewhere. A Registration object
 * puts its server in the table with Register() and takes it out with Unregister() when its scope
 * ends. StopAll() walks the same table, and one mutex guards all three. The table holds plain
 * pointers and owns nothing, so a server must leave it before it is destroyed.
 */
#include "adaptee/bd/bd_server_registry.h"

#include <cerrno>
#include <cstddef>

#include "common/bsp_mutex.h"
#include "common/text.h"
#include "platform/bsp_log.h"

namespace bspserv::bdserver {
namespace {

// A process runs one factory and one ephemeris server; tests a few more.
constexpr size_t kMaxServers = 16;

bsp::Mutex gLock;
bsp::LocalServer* gServers[kMaxServers] GUARDED_BY(gLock) = {};

}  // namespace

const char* ListenFailureText(ListenStep step) {
    switch (step) {
        case ListenStep::kCreate:
            return "Error creating socket";
        case ListenStep::kListen:
            return "Error listening for connections";
        case ListenStep::kBind:
        case ListenStep::kNone:
            break;
    }
    // kNone shares the bind text, as does a value outside the enumeration, so the result is never
    // null.
    return "Error binding socket";
}

bool LogPassingResult(const char* who, bsp::LocalServer::AcceptResult result,
                      const bsp::PeerCred& peer) {
    using Result = bsp::LocalServer::AcceptResult;
    // Saved first, because a log call may overwrite errno; the caller must likewise run nothing
    // that changes it between Accept() and this call.
    const int err = errno;
    switch (result) {
        case Result::kRefused:
            // Closed before a byte is read or sent.
            BSP_LOGE(bsp::log::kTagBD, "%s client refused: pid:%d uid:%u gid:%u", who,
                     static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid),
                     static_cast<unsigned>(peer.gid));
            return true;
        case Result::kUnverified:
            BSP_LOGE(bsp::log::kTagBD, "%s client refused: credentials unreadable (%s)", who,
                     bsp::text::ErrnoString(err).c_str());
            return true;
        case Result::kTransient:
            BSP_LOGE(bsp::log::kTagBD, "Error accepting connection (%s), accepting again",
                     bsp::text::ErrnoString(err).c_str());
            return true;
        case Result::kClient:
        case Result::kStopped:
        case Result::kFailed:
            break;
    }
    return false;
}

void Register(bsp::LocalServer* server) {
    bsp::MutexGuard lock(gLock);
    // A server that finds no free slot only cannot be stopped by a test.
    for (bsp::LocalServer*& slot : gServers) {
        if (slot == nullptr) {
            slot = server;
            return;
        }
    }
}

void Unregister(bsp::LocalServer* server) {
    bsp::MutexGuard lock(gLock);
    for (bsp::LocalServer*& slot : gServers) {
        // The loop goes on after a match, so one call also clears a server that was registered
        // twice; an unknown pointer changes nothing.
        if (slot == server) slot = nullptr;
    }
}

void StopAll() {
    bsp::MutexGuard lock(gLock);
    for (bsp::LocalServer* server : gServers) {
        // Runs with gLock held: Unregister() waits, so a server in a Registration's scope cannot
        // leave the table while it is being stopped.
        if (server != nullptr) server->Stop();
    }
}

}  // namespace bspserv::bdserver
