/*
 * Issues the chip driver's requests and builds the adapter's driver operations on them. Each
 * request opens the node anew, so no descriptor is kept between calls, and CallNode() logs a
 * failure and reports which step it stopped at. The two senders go no further than that log, while
 * DisableBdChip() turns the outcome and the driver's answer into a return code and tells the host.
 */
#include "adaptee/bd/bd_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "adaptee/bd/bd_callbacks.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "common/sync_wait.h"
#include "platform/bsp_log.h"
#include "platform/chip_driver.h"

namespace bspserv::bddrv {
namespace {

using bsp::log::kTagBD;
using bsp::platform::ChipDriverNode;

constexpr auto kPowerdownSettle = std::chrono::milliseconds(500);

}  // namespace

Outcome CallNode(uint32_t number, void* arg, size_t size, RefusalLog refused) {
    ChipDriverNode node = ChipDriverNode::Open(kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return Outcome::kNoNode;
    }
    if (node.Request(number, arg, size) < 0) {
        BSP_LOG(refused.prio, kTagBD, "%s", refused.text);
        return Outcome::kRefused;
    }
    return Outcome::kDone;
}

bool HasBdChipDriver() {
    struct stat st {};
    if (bsp::dev::Stat(kNode, &st) == 0) {
        return true;
    }
    BSP_LOGE(kTagBD, "bdDriverStat failure");
    return false;
}

void BdSendNvPdetToKernel() {
    // The value travels as two little-endian bytes and two zeros: -2 is 0xFFFE and becomes FE FF
    // 00 00.
    NvPdetArg arg = EncodeNvPdet(bdstate::Shared().nvPdet.load());
    (void)Call<Req::kNvPdet>(&arg, {ANDROID_LOG_ERROR, "IOCTL failed"});
}

void SendPidAndTidToKernel() {
    PidTidArg arg{static_cast<int32_t>(getpid()), static_cast<int32_t>(gettid())};
    if (Call<Req::kPidTid>(&arg, {ANDROID_LOG_ERROR, "send signal info failed"}) == Outcome::kDone) {
        BSP_LOGI(kTagBD, "SendPidAndTidToKernel pid= %d, tid= %d", arg.pid, arg.tid);
    }
}

int DisableBdChip() {
    DisableArg arg{0};
    switch (Call<Req::kDisable>(&arg, {ANDROID_LOG_ERROR, "disable bd chip failed"})) {
        case Outcome::kNoNode:
            return BSP_ERR_OPEN_DEVICE;
        case Outcome::kRefused:
            return 1;
        case Outcome::kDone:
            break;
    }
    // Only a request the driver took gets here. State 1 means the chip was off before, so the host
    // is not notified again. The word was 0 on entry, so a driver that leaves it untouched counts
    // as having just disabled the chip.
    switch (arg.state) {
        case 1:
            BSP_LOGI(kTagBD, "bd chip already off");
            return 0;
        case 0: {
            BSP_LOGI(kTagBD, "disable bd chip success");
            const int result = bdcb::NotifyBdPowerdownMsg();
            // The pause comes after the callback and also when none is registered; the result is
            // then BSP_ERR_FAILED although the chip is disabled.
            bsp::Pause(kPowerdownSettle);
            return result;
        }
        default:
            return 0;
    }
}

}  // namespace bspserv::bddrv
