#include "adaptee/bd/bd_power.h"

#include <chrono>

#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_sentences.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_nv.h"
#include "bsp_result.h"
#include "common/sync_wait.h"
#include "platform/bsp_log.h"

namespace bspserv::bdpower {
namespace {

using bsp::log::kTagBD;
using namespace bdpipe;
using namespace bdtext;

constexpr auto kAfterStart = std::chrono::seconds(1);
constexpr auto kAfterOpen = std::chrono::seconds(3);
constexpr auto kBeforeStop = std::chrono::milliseconds(500);

}  // namespace

void ReadPedtFromNV() {
    OryxRsmcNvme record{};
    if (OryxOperaNV(1, 0, "RSMC", 140, &record) != 0) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR");
        return;
    }
    bdstate::Shared().nvPdet.store(record.voc);
    BSP_LOGD(kTagBD, "ReadPedtFromNV mNvPdet = %d", record.voc);
}

int SendPowerOn() {
    const Operation op;
    Channel& ch = TheChannel();
    ch.ClearAck();
    ReadPedtFromNV();
    BSP_LOGI(kTagBD, "SendPowerOn enter");
    // The opens and reads share the operation's 20-second budget: a dead
    // service with its pipes left behind gives 1037, a silent one 1038.
    const bool cmdOpen = ch.Open(Pipe::kCmd);
    BSP_LOGD(kTagBD, "SendPowerOn: pipe fengeo open ready");
    if (!cmdOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    WriteSentenceLocked(kStartCmd, Pipe::kCmd);
    bsp::Pause(kAfterStart);
    ch.ClearAck();
    const bool rdOpen = ch.Open(Pipe::kRd);
    const bool wrOpen = ch.Open(Pipe::kWr);
    if (!rdOpen || !wrOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return BSP_ERR_PIPE_OPEN;
    }
    bsp::Pause(kAfterOpen);
    EnableHandshakeLocked("$SMSTA try again");
    if (AnswerContains(ch.Ack(), kAckSize, kEnableOk)) return BSP_SUCCESS;
    BSP_LOGE(kTagBD, "SendPowerOn: FAIL mRdAckString= %s", ch.Ack());
    return BSP_ERR_POWER_ON;
}

int SendPowerOff() {
    const Operation op;
    Channel& ch = TheChannel();
    BSP_LOGD(kTagBD, "SendPowerOff enter: cmdbuffer1= %s", kDisableCmd);
    // Only what this read brings can confirm: an answer left from the
    // power-on, or the late answer of an exchange given up, must not pass
    // for the chip's consent.
    DrainStaleLocked();
    WriteSentenceLocked(kDisableCmd);
    PipeReadLocked();
    BSP_LOGD(kTagBD, "SendPowerOff: mRdAckString= %s", ch.Ack());
    int result = BSP_SUCCESS;
    if (AnswerContains(ch.Ack(), kAckSize, kSwitchOk)) {
        ch.ClearAck();
        BSP_LOGD(kTagBD, "SendPowerOff: cmdbuffer2= %s", kStopCmd);
        bsp::Pause(kBeforeStop);
        WriteSentenceLocked(kStopCmd);
    } else {
        BSP_LOGE(kTagBD, "BD chip poweroff failed");
        result = BSP_ERR_POWER_OFF;
    }
    ch.ClearAck();
    bdstate::Shared().nvPdet = 0;
    ch.CloseAll();
    return result;
}

}  // namespace bspserv::bdpower
