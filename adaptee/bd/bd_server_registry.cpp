#include "adaptee/bd/bd_server_registry.h"

#include <cerrno>
#include <cstddef>

#include "common/bsp_mutex.h"

namespace bspserv::bdserver {
namespace {

// A process runs one factory and one ephemeris server; tests a few more.
constexpr size_t kMaxServers = 16;

bsp::Mutex gLock;
bsp::LocalServer* gServers[kMaxServers] GUARDED_BY(gLock) = {};

}  // namespace

ListenStep FailedListenStep(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return ListenStep::kCreate;
        case EOPNOTSUPP:
            return ListenStep::kListen;
        default:
            return ListenStep::kBind;
    }
}

const char* ListenFailureText(ListenStep step) {
    switch (step) {
        case ListenStep::kCreate:
            return "Error creating socket";
        case ListenStep::kListen:
            return "Error listening for connections";
        case ListenStep::kBind:
            break;
    }
    return "Error binding socket";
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
        if (slot == server) slot = nullptr;
    }
}

void StopAll() {
    bsp::MutexGuard lock(gLock);
    for (bsp::LocalServer* server : gServers) {
        if (server != nullptr) server->Stop();
    }
}

}  // namespace bspserv::bdserver
