#include "adaptee/bd/bd_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bd_adaptee.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bddrv::Issue;
using bddrv::Req;
using bsp::log::kTagBD;
using bsp::platform::ChipDriverNode;

constexpr auto kPowerdownSettle = std::chrono::milliseconds(500);

}  // namespace

bool BDAdaptee::HasBdChipDriver() {
    struct stat st {};
    if (bsp::dev::Stat(bddrv::kNode, &st) == 0) {
        return true;
    }
    BSP_LOGE(kTagBD, "bdDriverStat failure");
    return false;
}

void BDAdaptee::BdSendNvPdetToKernel() {
    ChipDriverNode node = ChipDriverNode::Open(bddrv::kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return;
    }
    bddrv::NvPdetArg arg = bddrv::EncodeNvPdet(mNvPdet.load());
    if (Issue<Req::kNvPdet>(node, &arg) < 0) {
        BSP_LOGE(kTagBD, "IOCTL failed");
    }
}

void BDAdaptee::SendPidAndTidToKernel() {
    ChipDriverNode node = ChipDriverNode::Open(bddrv::kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return;
    }
    bddrv::PidTidArg arg{static_cast<int32_t>(getpid()), static_cast<int32_t>(gettid())};
    if (Issue<Req::kPidTid>(node, &arg) < 0) {
        BSP_LOGE(kTagBD, "send signal info failed");
        return;
    }
    BSP_LOGI(kTagBD, "SendPidAndTidToKernel pid= %d, tid= %d", arg.pid, arg.tid);
}

int BDAdaptee::DisableBdChip() {
    ChipDriverNode node = ChipDriverNode::Open(bddrv::kNode);
    if (!node.Valid()) {
        BSP_LOGE(kTagBD, "Failed to open device");
        return BSP_ERR_OPEN_DEVICE;
    }
    bddrv::DisableArg arg{0};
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
            const int result = NotifyBdPowerdownMsg();
            std::this_thread::sleep_for(kPowerdownSettle);
            return result;
        }
        default:
            return 0;
    }
}

}  // namespace bspserv
