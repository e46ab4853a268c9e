/*
 * Keeps the host's callbacks in the process-wide atomic slots of bdstate::Shared(), independent of
 * any adapter instance. Three slots keep the first function stored in them, while the RF front-end
 * status slot takes the latest non-null one. The power-down notice loads its slot once, for both
 * the test and the call, and runs the function on the caller's thread.
 */
#include "adaptee/bd/bd_callbacks.h"

#include <atomic>

#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"

namespace bspserv::bdcb {
namespace {

using bsp::log::kTagBD;

// The host's first registration stays: a slot is written only while empty.
template <typename Fn>
void StoreFirst(std::atomic<Fn>& slot, Fn fn, const char* setText) {
    if (slot.load() != nullptr) {
        return;
    }
    BSP_LOGI(kTagBD, "%s", setText);
    Fn empty = nullptr;
    // Two callers can both pass the check above; the exchange succeeds only on a slot that is
    // still null, so the second leaves the first one's function in place. A null fn leaves the
    // slot free for a later call.
    slot.compare_exchange_strong(empty, fn);
}

}  // namespace

int BDSetCB(BDHandleMsgFn handleMsgFn, BDEphHandleMsgFn ephHandleMsgFn, BDPowerdownFn powerdownFn) {
    BSP_LOGI(kTagBD, "BDSetCB enter");
    StoreFirst(bdstate::Shared().handleMsg, handleMsgFn, "HandleMsgFn is null, and set it");
    StoreFirst(bdstate::Shared().ephHandleMsg, ephHandleMsgFn,
               "m_EphHandleMsgFn is null, and set it");
    StoreFirst(bdstate::Shared().powerdown, powerdownFn, "m_BdPowerdownFn is null, and set it");
    return 0;
}

int SetRffeCallback(BDRffeStatusFn fn) {
    if (fn == nullptr) {
        BSP_LOGE(kTagBD, "%s is null", "SetRffeCallback");
        return BSP_ERR_NULL_PTR;
    }
    bdstate::Shared().rffeStatus.store(fn);
    return 0;
}

BDRffeStatusFn GetRffeStatusCb() {
    return bdstate::Shared().rffeStatus.load();
}

int NotifyBdPowerdownMsg() {
    const BDPowerdownFn fn = bdstate::Shared().powerdown.load();
    if (fn == nullptr) {
        BSP_LOGE(kTagBD, "m_BdPowerdownFn is null");
        return BSP_ERR_FAILED;
    }
    fn();
    BSP_LOGI(kTagBD, "NotifyBdPowerdownMsg succ");
    return 0;
}

}  // namespace bspserv::bdcb
