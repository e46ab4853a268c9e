// The protocol-stack process (started and stopped by the platform when the
// start property changes), the chip start-up signal and the CP power-off.

#include <signal.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "adaptee/tt/tt_core.h"
#include "adaptee/tt/tt_power_on.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_properties.h"
#include "tt_msg_types.h"
#include "ttwire/tt_frame.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

constexpr char kStartProp[] = "vendor.ttprotocol_start_prop";
constexpr char kCpPowerOffCmd[] = "AT+CFUN=4\r\n";

// The outcome of a property write is not looked at; a failed one shows as a
// wait that ends without the chip's signal.
void SetStartProperty(const char* value) {
    try {
        bsp::platform::SetProperty(kStartProp, value);
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTagTT, "SetProperty %s failed", value);
    }
}

}  // namespace

int RegSigHandler(void (*handler)(int)) {
    BSP_LOGI(kTagTT, "RegSigHandler enter");
    int ret = BSP_SUCCESS;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    // No SA_RESTART: a blocking call interrupted by the signal sees EINTR.
    action.sa_handler = handler;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0) {
        BSP_LOGE(kTagTT, "sigaction error");
        ret = BSP_ERR_SIGNAL;
    }
    BSP_LOGI(kTagTT, "RegSigHandler done");
    return ret;
}

int StartProtocolStackProc() {
    std::string value;
    try {
        value = bsp::platform::GetProperty(kStartProp, "");
    } catch (const std::bad_alloc&) {
        // Without the value nothing can be decided; no exception leaves us.
        BSP_LOGE(kTagTT, "tt protocol prop read failed");
        return BSP_ERR_FAILED;
    }
    BSP_LOGI(kTagTT, "tt protocol prop - %s", value.c_str());
    if (value == "1") {
        return BSP_ERR_ALREADY_STARTED;
    }
    tt::ClearChipPowerOn();
    SetStartProperty("1");
    BSP_LOGI(kTagTT, "SetProperty to start tt protocol process");
    return BSP_SUCCESS;
}

int StopProtocolStackProc() {
    SetStartProperty("0");
    BSP_LOGI(kTagTT, "SetProperty to stop tt protocol process");
    return BSP_SUCCESS;
}

int CpPowerOff(Core& core, int slotId) {
    BSP_LOGI(kTagTT, "CpPowerOff enter");
    ttframe::OutFrame frame(ttframe::kSyncFrameBufLen);
    core.powerOffAnswer.Clear();
    int ret;
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "TTAdaptee::CpPowerOff malloc failed");
        ret = BSP_ERR_ALLOC;
    } else if (frame.Encode(ttmsg::kRadioPowerMode4Req, slotId,
                            {{kCpPowerOffCmd, sizeof(kCpPowerOffCmd) - 1}}) != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::CpPowerOff CommandConstruct failed");
        ret = BSP_ERR_SAFE_COPY;
    } else {
        // The power-off wait ends early should this connection go down.
        uint64_t connection = 0;
        ret = core.link.Send(frame.Data(), &connection);
        core.powerOffAnswer.SentOn(connection);
        if (ret != BSP_SUCCESS) {
            BSP_LOGE(kTagTT, "TTAdaptee::CpPowerOff send failed");
        }
    }
    BSP_LOGI(kTagTT, "CpPowerOff send done");
    return ret;
}

}  // namespace bspserv::tt
