/*
 * Gives the host one shared adapter object for the TT chip and manages the life of the core behind
 * it. Link events come in through the core's On methods, which end pending waits, record faults,
 * or store the radio state and pass it to the host's callback. The chip state and the power-on
 * signal are kept outside the object. Release takes the object out of view first and deletes it
 * only once no receive loop is inside; otherwise that is left to the last loop leaving.
 */
#include "tt_adaptee.h"

#include <atomic>
#include <new>
#include <string_view>

#include "adaptee/tt/tt_adaptee_impl.h"
#include "adaptee/tt/tt_power_on.h"
#include "bsp_result.h"
#include "common/bsp_mutex.h"
#include "common/device_access.h"
#include "common/sync_wait.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "ttwire/tt_frame.h"

namespace bspserv {
namespace {

using bsp::log::kTagTT;

std::atomic<TTAdaptee*> g_instance{nullptr};
static_assert(std::atomic<TTAdaptee*>::is_always_lock_free, "instance is read in signal context");

}  // namespace

void TTSendRadioStateToAidl(TTHandleInternalMsgFn callback, SatRadioState state) {
    BSP_LOGI(kTagTT, "update radio state to aidl");
    if (callback == nullptr) {
        BSP_LOGE(kTagTT, "handleInternalMsgFn is null, not update radio state %d",
                 static_cast<int>(state));
        return;
    }
    BSP_Payload payload;
    payload.msgType = 0;
    payload.value = static_cast<int32_t>(state);
    callback(payload);
}

// The members refer to each other in a ring: link takes dispatcher, dispatcher takes the
// exchange's answers, exchange takes link. One of them is therefore handed a member not yet built
// and may only keep the reference in its constructor.
tt::Core::Core()
    : link(*this, dispatcher),
      exchange(link),
      powerOffAnswer(nullptr),
      dispatcher(host, slotId, exchange.Answers(), powerOffAnswer) {}

void tt::Core::OnSendFailed(int result, int err) {
    const int32_t state = tt::LoadState();
    BSP_LOGI(kTagTT, "GetState:%d", static_cast<int>(state));
    MSG_SOCKET_INFO info{result, err, state};
    FtrFaultHandleMsg(FTR_SOCKET, slotId.load(), &info);
}

void tt::Core::OnLinkDown() {
    tt::FlushSignalLog();
    ReportRadioState(SAT_RADIO_STATE_OFF);
}

void tt::Core::OnLinkUp() {
    ReportRadioState(SAT_RADIO_STATE_ON);
}

void tt::Core::OnConnectionLost() {
    // Read once, so both waits are told of the same connection even if a new one comes up between
    // the two calls.
    const uint64_t live = link.LiveConnection();
    exchange.Answers().ConnectionLost(live);
    powerOffAnswer.ConnectionLost(live);
}

void tt::Core::EnterLoop() {
    bsp::MutexGuard lock(loopsLock);
    ++loops;
}

bool tt::Core::LeaveLoop() {
    // Notified under the lock: a waiting Release deletes the instance once it
    // sees no loop, so nothing of it may be touched after the lock is let go.
    bsp::MutexGuard lock(loopsLock);
    --loops;
    loopsCond.notify_all();
    // True for the last loop out after a Release that could not wait; disposing of the instance is
    // then left to the caller. With two loops and released set, the first leaves a count of 1 and
    // gets false, the second 0 and true.
    return loops == 0 && released;
}

// True means that the caller may delete the instance now; false means that released is set and the
// last loop's LeaveLoop gives the signal instead.
bool tt::Core::RetireLoops() {
    // A retired loop leaves after the frame or the host callback it is in;
    // the shut-down connection ends a read it waits in.
    link.AdvanceSeqNum();
    // Comes after the new number, so that a loop woken by the shutdown already finds itself
    // retired.
    link.Shutdown();
    bsp::MutexGuard lock(loopsLock);
    if (link.OnReceiveThread()) {
        // Released from a host callback: this thread's loop cannot leave
        // while we wait here.
        released = true;
        return false;
    }
    const bsp::Deadline until = bsp::Deadline::After(kReleaseWait);
    while (loops > 0) {
        // A timeout alone does not decide. If the last loop left at that very moment, loops is 0,
        // released stays false and true is returned, so the instance has exactly one deleter.
        if (bsp::WaitUntil(loopsCond, lock.Native(), until) == std::cv_status::timeout &&
            loops > 0) {
            BSP_LOGE(kTagTT,
                     "Release: receive loop still running, the instance stays until it leaves");
            released = true;
            return false;
        }
    }
    return true;
}

int tt::Core::SetRadioState(SatRadioState state) {
    SatRadioState old;
    {
        bsp::ReaderGuard lock(radioLock);
        old = radioState;
    }
    BSP_LOGI(kTagTT, "radio state changed: %d -> %d", static_cast<int>(old),
             static_cast<int>(state));
    if (old != state) {
        // The read lock is gone by now; asking for the write lock while still holding it would
        // make the thread wait for itself.
        bsp::WriterGuard lock(radioLock);
        radioState = state;
    }
    return BSP_SUCCESS;
}

SatRadioState tt::Core::GetRadioState() {
    bsp::ReaderGuard lock(radioLock);
    return radioState;
}

// The state is stored before the host is told, and radioLock is free again by then, so a callback
// can call GetRadioState and see the update. The host is told even when the state has not changed.
void tt::Core::ReportRadioState(SatRadioState state) {
    SetRadioState(state);
    TTSendRadioStateToAidl(host.internal.load(), state);
}

TTAdaptee::TTAdaptee() {
    tt::StoreState(0);
    tt::ClearChipPowerOn();
    BSP_LOGI(kTagTT, "TTAdaptee construct");
    // A failed allocation leaves m_impl null; GetInstance checks for that, and the other methods
    // rely on it being set.
    m_impl.reset(new (std::nothrow) Impl());
}

TTAdaptee::~TTAdaptee() {
    BSP_LOGI(kTagTT, "Destroyed destruct");
}

TTAdaptee* TTAdaptee::GetInstance() {
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object.
    TTAdaptee* instance = g_instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        instance = new (std::nothrow) TTAdaptee();
        if (instance != nullptr && instance->m_impl == nullptr) {
            delete instance;
            instance = nullptr;
        }
        // Null is stored after a failure, so the next call tries again.
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

void TTAdaptee::Release() {
    BSP_LOGI(kTagTT, "Release enter");
    // The exchange hands the pointer to one caller only: a second Release gets null and does no
    // more than log.
    TTAdaptee* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (instance != nullptr && instance->m_impl->RetireLoops()) {
        delete instance;
    }
    BSP_LOGI(kTagTT, "Release done");
}

int TTAdaptee::PreInit() {
    return BSP_SUCCESS;
}

int TTAdaptee::Init() {
    return BSP_SUCCESS;
}

int TTAdaptee::PostInit() {
    // The adapter's locks are made with the object and cannot fail.
    BSP_LOGI(kTagTT, "PostInit enter");
    BSP_LOGI(kTagTT, "PostInit done");
    return BSP_SUCCESS;
}

int TTAdaptee::SetFsmHandleMsgFn(TTHandleMsgFn handleMsgFn,
                                 TTHandleInternalMsgFn handleInternalMsgFn) {
    // The first registration stays.
    tt::HostCallbacks& host = m_impl->host;
    // Each callback is settled apart: after a first call with (f, null) and a second with (g, h),
    // f and h are in place. The compare-exchange lets one of two racing calls win, and the loser
    // also gets BSP_SUCCESS.
    TTHandleMsgFn noMsgFn = nullptr;
    if (host.msg.load() == nullptr) {
        BSP_LOGI(kTagTT, "HandleMsgFn is null, and set it");
        host.msg.compare_exchange_strong(noMsgFn, handleMsgFn);
    }
    TTHandleInternalMsgFn noInternalFn = nullptr;
    if (host.internal.load() == nullptr) {
        BSP_LOGI(kTagTT, "HandleInternalMsgFn is null, and set it");
        host.internal.compare_exchange_strong(noInternalFn, handleInternalMsgFn);
    }
    return BSP_SUCCESS;
}

void TTAdaptee::SetSlotId(int slotId) {
    if (slotId != m_impl->slotId.load()) {
        BSP_LOGI(kTagTT, "set slotid to %d", slotId);
        m_impl->slotId.store(slotId);
    }
}

int TTAdaptee::GetSlotId() {
    return m_impl->slotId.load();
}

void TTAdaptee::SetState(TTSmStateEnum state) {
    tt::FlushSignalLog();
    BSP_LOGI(kTagTT, "state change: %d -> %d", static_cast<int>(tt::LoadState()),
             static_cast<int>(state));
    tt::StoreState(state);
}

TTSmStateEnum TTAdaptee::GetState() {
    tt::FlushSignalLog();
    const int32_t state = tt::LoadState();
    BSP_LOGI(kTagTT, "GetState:%d", static_cast<int>(state));
    return static_cast<TTSmStateEnum>(state);
}

void TTAdaptee::SetPowerSyncState(bool state) {
    BSP_LOGI(kTagTT, "SetPowerSyncState:%d", state ? 1 : 0);
    m_impl->powerSyncState.store(state);
}

bool TTAdaptee::GetPowerSyncState() {
    const bool state = m_impl->powerSyncState.load();
    BSP_LOGI(kTagTT, "GetPowerSyncState:%d", state ? 1 : 0);
    return state;
}

int TTAdaptee::SetRadioState(SatRadioState state) {
    return m_impl->SetRadioState(state);
}

SatRadioState TTAdaptee::GetRadioState() {
    return m_impl->GetRadioState();
}

bool TTAdaptee::HasTtChipDriver() {
    if (bsp::dev::Exists("/dev/tt_chip")) {
        return true;
    }
    BSP_LOGE(kTagTT, "ttDriverStat failure");
    return false;
}

// The instance is only compared with null and not used, so a Release running on another thread
// cannot pull it away from the handler.
void TTAdaptee::TTChipPowerOnSigHandler(int /*signo*/) {
    // Signal context: a lock-free load, then the part's async-signal-safe
    // record of the signal.
    tt::TakePowerOnSignal(g_instance.load(std::memory_order_acquire) != nullptr);
}

int TTAdaptee::WaitTTProtocalStackOnSync() {
    return tt::WaitChipPowerOn();
}

int TTAdaptee::WaitTTProtocalStackOffSync() {
    BSP_LOGI(kTagTT, "wait tt chip poweroff...");
    if (m_impl->link.OnReceiveThread()) {
        // The answer would have to come through this very thread.
        BSP_LOGE(kTagTT, "TTAdaptee::WaitTTProtocalStackOffSync refused on the receive thread");
        return BSP_ERR_CHIP_TIMEOUT;
    }
    const bsp::Deadline deadline = bsp::Deadline::SyncFromNow();
    // The starting value is the result for an answer without a frame. With a frame, "OK" anywhere
    // in its text gives BSP_SUCCESS and a text such as "ERROR" gives BSP_ERR_FAILED.
    int result = BSP_SUCCESS;
    const tt::WaitEnd end =
        m_impl->powerOffAnswer.Wait(deadline, m_impl->link, [&](const char* answerFrame) {
            if (answerFrame == nullptr) {
                return;  // no buffer to judge: the answer counts as good
            }
            const std::string_view text = tt::AnswerText(answerFrame);
            BSP_LOGI(kTagTT, "AT+CFUN=4, return value = %.*s", static_cast<int>(text.size()),
                     text.data());
            result = text.find("OK") != std::string_view::npos ? BSP_SUCCESS : BSP_ERR_FAILED;
        });
    // Both other ends overwrite result; without that, the starting BSP_SUCCESS would report a
    // power-off that no answer confirmed.
    if (end == tt::WaitEnd::kLinkLost) {
        BSP_LOGE(kTagTT, "wait m_waitForTTChipPowerOffCond ended: link lost");
        result = BSP_ERR_CHIP_TIMEOUT;
    } else if (end != tt::WaitEnd::kAnswer) {
        BSP_LOGE(kTagTT, "wait m_waitForTTChipPowerOffCond timeout");
        result = BSP_ERR_CHIP_TIMEOUT;
    }
    BSP_LOGI(kTagTT, "wait tt chip power off success = %d", result == BSP_SUCCESS ? 1 : 0);
    return result;
}

}  // namespace bspserv
