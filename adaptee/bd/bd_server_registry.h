#ifndef BSPADAPTEE_ADAPTEE_BD_BD_SERVER_REGISTRY_H
#define BSPADAPTEE_ADAPTEE_BD_BD_SERVER_REGISTRY_H

#include "common/local_server.h"

// What the BD adapter's two local servers (factory and ephemeris) share:
// their backlog and socket mode, the log line of a failed set-up, and the
// list of servers waiting to accept, which tests stop as a failed accept
// would. Internal to the library.
namespace bspserv::bdserver {

inline constexpr int kBacklog = 5;
// Owner and group only: the factory tool and the ephemeris client run as the
// adapter's user or in its group.
inline constexpr unsigned kSocketMode = 0660;

// The step of a failed bsp::LocalServer::Listen() (FailedStep()): the
// socket could not be made, bound (the usual case: the path) or put to
// listening.
using ListenStep = bsp::dev::ListenStep;
// "Error creating socket", "Error binding socket" or "Error listening for
// connections".
const char* ListenFailureText(ListenStep step);

// Logs an Accept() result after which the server goes on accepting (a
// refused or unverified peer, a failure that passes) and returns true; false
// for a client, a stop or a failure that ends the server. `who` names the
// clients in the log: "factory", "ephemeris".
bool LogPassingResult(const char* who, bsp::LocalServer::AcceptResult result,
                      const bsp::PeerCred& peer);

// The servers waiting to accept in this process; tests stop them as a
// failed accept would.
void Register(bsp::LocalServer* server);
void Unregister(bsp::LocalServer* server);
void StopAll();

// Registers a server for its scope.
class Registration {
public:
    explicit Registration(bsp::LocalServer* server) : m_server(server) { Register(server); }
    ~Registration() { Unregister(m_server); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    bsp::LocalServer* m_server;
};

}  // namespace bspserv::bdserver

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_SERVER_REGISTRY_H
