#include <fcntl.h>

#include <chrono>
#include <thread>

#include "adaptee/bd/bd_pipe.h"
#include "bd_adaptee.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;
using namespace bdpipe;

constexpr size_t kCommandSize = 50;
constexpr auto kAfterStart = std::chrono::seconds(1);
constexpr auto kAfterOpen = std::chrono::seconds(3);
constexpr auto kBeforeStop = std::chrono::milliseconds(500);

// A sentence put into the zeroed command buffer with a bounded copy.
size_t Command(const char* text, char (&buffer)[kCommandSize]) {
    return BuildSentence(text, Framing::kZeroEnded, buffer, sizeof(buffer));
}

}  // namespace

int BDAdaptee::SendPowerOn() {
    bsp::MutexGuard lock(ChannelLock());
    ClearBufferLocked();
    ReadPedtFromNV();
    BSP_LOGI(kTagBD, "SendPowerOn enter");
    const bool cmdOpen = OpenPipeLocked(mPipeWriteCmd, kCmdPipe, O_WRONLY);
    BSP_LOGD(kTagBD, "SendPowerOn: pipe fengeo open ready");
    if (!cmdOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    char command[kCommandSize];
    WriteBytes(mPipeWriteCmd, command, Command(kStartCmd, command));
    std::this_thread::sleep_for(kAfterStart);
    ClearBufferLocked();
    const bool rdOpen = OpenPipeLocked(mPipeReadRsmc, kRdPipe, O_RDONLY);
    const bool wrOpen = OpenPipeLocked(mPipeWriteRsmc, kWrPipe, O_WRONLY);
    if (!rdOpen || !wrOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    std::this_thread::sleep_for(kAfterOpen);
    EnableHandshakeLocked("$SMSTA try again");
    if (AnswerContains(mRdAckString, kAckSize, kEnableOk)) return BSP_SUCCESS;
    BSP_LOGE(kTagBD, "SendPowerOn: FAIL mRdAckString= %s", mRdAckString);
    return BSP_ERR_POWER_ON;
}

int BDAdaptee::SendPowerOff() {
    bsp::MutexGuard lock(ChannelLock());
    char command[kCommandSize];
    size_t size = Command(kDisableCmd, command);
    BSP_LOGD(kTagBD, "SendPowerOff enter: cmdbuffer1= %s", command);
    WriteBytes(mPipeWriteRsmc, command, size);
    // Only what this read brings can confirm: an answer left from the
    // power-on must not pass for the chip's consent.
    ClearBufferLocked();
    PipeReadLocked();
    BSP_LOGD(kTagBD, "SendPowerOff: mRdAckString= %s", mRdAckString);
    int result = BSP_SUCCESS;
    if (AnswerContains(mRdAckString, kAckSize, kDisableOk)) {
        ClearBufferLocked();
        size = Command(kStopCmd, command);
        BSP_LOGD(kTagBD, "SendPowerOff: cmdbuffer2= %s", command);
        std::this_thread::sleep_for(kBeforeStop);
        WriteBytes(mPipeWriteRsmc, command, size);
    } else {
        BSP_LOGE(kTagBD, "BD chip poweroff failed");
        result = BSP_ERR_POWER_OFF;
    }
    ClearBufferLocked();
    mNvPdet = 0;
    ClosePipesLocked();
    return result;
}

}  // namespace bspserv
