#ifndef BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H
#define BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H

// The signal thread of the RF front-end reports. Internal to the library.
namespace bspserv::bdsignal {

// Blocks SIGUSR2 in the calling thread and takes it with sigwait for ever,
// running the RF front-end report on each.
[[noreturn]] void RegSignal();
// Starts RegSignal() on a detached thread; logs an error line first when the
// calling thread leaves SIGUSR2 unblocked.
void StartSignalThread();

}  // namespace bspserv::bdsignal

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_SIGNAL_H
