#include "adaptee/bd/bd_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "adaptee/bd/bd_callbacks.h"
#include "bd_adaptee.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"

namespace bspserv::bddrv {
namespace {

using bsp::log::kTagBD;
using bsp::platform::ChipDriverNode;

constexpr auto kPowerdownSettle = std::chrono::milliseconds(500);

}  // namespace

bool HasBdChipDriver() {
    struct stat st {};
    if (bsp::dev::Stat(kNode, &st) == 0) {
        return true;
    }
    BSP_LOGE(kTagBD, "bdDriverStat failure");
    return false;
}

void BdSendNvPdetToKernel() {
    ChipDriverNode node = ChipDriverNode::Open(kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return;
    }
    NvPdetArg arg = EncodeNvPdet(BDAdaptee::mNvPdet.load());
    if (Issue<Req::kNvPdet>(node, &arg) < 0) {
        BSP_LOGE(kTagBD, "IOCTL failed");
    }
}

void SendPidAndTidToKernel() {
    ChipDriverNode node = ChipDriverNode::Open(kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return;
    }
    PidTidArg arg{static_cast<int32_t>(getpid()), static_cast<int32_t>(gettid())};
    if (Issue<Req::kPidTid>(node, &arg) < 0) {
        BSP_LOGE(kTagBD, "send signal info failed");
        return;
    }
    BSP_LOGI(kTagBD, "SendPidAndTidToKernel pid= %d, tid= %d", arg.pid, arg.tid);
}

int DisableBdChip() {
    ChipDriverNode node = ChipDriverNode::Open(kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return BSP_ERR_OPEN_DEVICE;
    }
    DisableArg arg{0};
    if (Issue<Req::kDisable>(node, &arg) < 0) {
        BSP_LOGE(kTagBD, "disable bd chip failed");
        return 1;
    }
    switch (arg.state) {
        case 1:
            BSP_LOGI(kTagBD, "bd chip already off");
            return 0;
        case 0: {
            BSP_LOGI(kTagBD, "disable bd chip success");
            const int result = bdcb::NotifyBdPowerdownMsg();
            std::this_thread::sleep_for(kPowerdownSettle);
            return result;
        }
        default:
            return 0;
    }
}

}  // namespace bspserv::bddrv
