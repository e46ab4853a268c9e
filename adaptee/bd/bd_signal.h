#ifndef BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H
#define BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H

#include <signal.h>

#include <utility>

#include "common/thread_start.h"

// The signal thread of the RF front-end reports, and the rule that keeps the
// driver's signal for it. Internal to the library.
namespace bspserv::bdsignal {

// The driver's signal, SIGUSR2.
const sigset_t& DriverSignalSet();

// Starts fn(args...) on a detached thread that blocks SIGUSR2 from its first
// instruction: every thread the library starts does, so that the signal can
// reach only the signal thread's sigwait, whatever mask the host thread had
// when it started it (PreInit may run before the host blocks the signal).
template <typename Fn, typename... Args>
void StartThread(Fn&& fn, Args&&... args) {
    bsp::StartDetachedBlocking(DriverSignalSet(), std::forward<Fn>(fn), std::forward<Args>(args)...);
}

// Blocks SIGUSR2 in the calling thread and takes it with sigwait for ever,
// running the RF front-end report on each.
[[noreturn]] void RegSignal();
// Starts RegSignal() on a detached thread; logs an error line first when the
// calling thread leaves SIGUSR2 unblocked.
void StartSignalThread();

}  // namespace bspserv::bdsignal

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H
