#ifndef BSPADAPTEE_ADAPTEE_TT_TT_POWER_ON_H
#define BSPADAPTEE_ADAPTEE_TT_TT_POWER_ON_H

#include <cstdint>

// The chip's power-on signal (SIGUSR1) and the host's state machine state it
// is judged by. Both live outside any instance: the handler may run at any
// moment, also while no instance exists or during exit.
namespace bspserv::tt {

int32_t LoadState();
void StoreState(int32_t state);

// Forgets a chip power-on signal, before the protocol stack is started.
void ClearChipPowerOn();

// Signal context: lock-free atomics and sem_post only. With an instance
// alive, notes the signal (the chip is on when the state waits for it) and
// wakes the waiter; the log lines are written later by FlushSignalLog.
void TakePowerOnSignal(bool instanceAlive);

// Writes the log lines of the signals that came since the last call.
void FlushSignalLog();

// Waits for the chip power-on signal until the synchronous deadline:
// BSP_SUCCESS, or BSP_ERR_CHIP_TIMEOUT.
int WaitChipPowerOn();

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_POWER_ON_H
