#ifndef BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H
#define BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "adaptee/tt/tt_dispatch.h"
#include "adaptee/tt/tt_link.h"
#include "adaptee/tt/tt_sync.h"
#include "bsp_export.h"
#include "common/bsp_mutex.h"
#include "tt_adaptee.h"

namespace bspserv {
namespace tt {

// Forgets a chip power-on signal, before the protocol stack is started.
void ClearChipPowerOn();

}  // namespace tt

// The adapter's parts: the link, the exchange and the power-off answer the
// dispatcher fills, and the state the host sets and reads. The adapter
// hooks the socket record and the radio-state report onto the link's
// events, so the link never calls up into them.
struct BSP_HIDDEN TTAdaptee::Impl final : tt::LinkEvents {
    Impl();

    void OnSendFailed(int result, int err) override;
    void OnLinkDown() override;
    void OnLinkUp() override;
    void OnConnectionLost() override;

    // The receive loops running on the instance. Release retires them and
    // waits for them to leave, at most kReleaseWait; RetireLoops is true
    // when the instance may go now, else the last loop to leave deletes it
    // (LeaveLoop true).
    static constexpr std::chrono::seconds kReleaseWait{5};
    void EnterLoop() EXCLUDES(loopsLock);
    bool LeaveLoop() EXCLUDES(loopsLock);
    bool RetireLoops() EXCLUDES(loopsLock);

    int SetRadioState(SatRadioState state) EXCLUDES(radioLock);
    SatRadioState GetRadioState() EXCLUDES(radioLock);
    void ReportRadioState(SatRadioState state);

    // Atomic words: the host writes them, the receive thread and the
    // requests read them.
    std::atomic<bool> powerSyncState{false};
    std::atomic<int> slotId{0};
    tt::HostCallbacks host;

    tt::Link link;
    tt::SyncExchange exchange;
    // The power-off answer keeps a buffer of its own: it may come, as the
    // answer to radio power mode 4, while an exchange waits for its answer.
    tt::AnswerSlot powerOffAnswer;
    tt::Dispatcher dispatcher;

    bsp::Mutex loopsLock;
    std::condition_variable loopsCond;
    int loops GUARDED_BY(loopsLock) = 0;
    bool released GUARDED_BY(loopsLock) = false;

    bsp::SharedMutex radioLock;
    SatRadioState radioState GUARDED_BY(radioLock) = SAT_RADIO_STATE_OFF;
};

}  // namespace bspserv

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H
