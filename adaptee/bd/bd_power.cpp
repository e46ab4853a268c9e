#include "adaptee/bd/bd_power.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "adaptee/bd/bd_pipe.h"
#include "bd_adaptee.h"
#include "bsp_nv.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv::bdpower {
namespace {

using bsp::log::kTagBD;
using namespace bdpipe;
using B = BDAdaptee;

constexpr size_t kCommandSize = 50;
constexpr auto kAfterStart = std::chrono::seconds(1);
constexpr auto kAfterOpen = std::chrono::seconds(3);
constexpr auto kBeforeStop = std::chrono::milliseconds(500);

// A sentence put into the zeroed command buffer with a bounded copy.
size_t Command(const char* text, char (&buffer)[kCommandSize]) {
    return BuildSentence(text, Framing::kZeroEnded, buffer, sizeof(buffer));
}

}  // namespace

void ReadPedtFromNV() {
    OryxRsmcNvme record{};
    if (OryxOperaNV(1, 0, "RSMC", 140, &record) != 0) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR");
        return;
    }
    B::mNvPdet.store(record.voc);
    BSP_LOGD(kTagBD, "ReadPedtFromNV mNvPdet = %d", record.voc);
}

int SendPowerOn() {
    bsp::MutexGuard lock(ChannelLock());
    ClearBufferLocked();
    ReadPedtFromNV();
    BSP_LOGI(kTagBD, "SendPowerOn enter");
    const bool cmdOpen = OpenPipeLocked(B::mPipeWriteCmd, kCmdPipe, O_WRONLY);
    BSP_LOGD(kTagBD, "SendPowerOn: pipe fengeo open ready");
    if (!cmdOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    char command[kCommandSize];
    WriteBytes(B::mPipeWriteCmd, command, Command(kStartCmd, command));
    std::this_thread::sleep_for(kAfterStart);
    ClearBufferLocked();
    const bool rdOpen = OpenPipeLocked(B::mPipeReadRsmc, kRdPipe, O_RDONLY);
    const bool wrOpen = OpenPipeLocked(B::mPipeWriteRsmc, kWrPipe, O_WRONLY);
    if (!rdOpen || !wrOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    std::this_thread::sleep_for(kAfterOpen);
    EnableHandshakeLocked("$SMSTA try again");
    if (AnswerContains(B::mRdAckString, kAckSize, kEnableOk)) return BSP_SUCCESS;
    BSP_LOGE(kTagBD, "SendPowerOn: FAIL mRdAckString= %s", B::mRdAckString);
    return BSP_ERR_POWER_ON;
}

int SendPowerOff() {
    bsp::MutexGuard lock(ChannelLock());
    char command[kCommandSize];
    size_t size = Command(kDisableCmd, command);
    BSP_LOGD(kTagBD, "SendPowerOff enter: cmdbuffer1= %s", command);
    WriteBytes(B::mPipeWriteRsmc, command, size);
    // Only what this read brings can confirm: an answer left from the
    // power-on must not pass for the chip's consent.
    ClearBufferLocked();
    PipeReadLocked();
    BSP_LOGD(kTagBD, "SendPowerOff: mRdAckString= %s", B::mRdAckString);
    int result = BSP_SUCCESS;
    if (AnswerContains(B::mRdAckString, kAckSize, kDisableOk)) {
        ClearBufferLocked();
        size = Command(kStopCmd, command);
        BSP_LOGD(kTagBD, "SendPowerOff: cmdbuffer2= %s", command);
        std::this_thread::sleep_for(kBeforeStop);
        WriteBytes(B::mPipeWriteRsmc, command, size);
    } else {
        BSP_LOGE(kTagBD, "BD chip poweroff failed");
        result = BSP_ERR_POWER_OFF;
    }
    ClearBufferLocked();
    B::mNvPdet = 0;
    ClosePipesLocked();
    return result;
}

}  // namespace bspserv::bdpower
