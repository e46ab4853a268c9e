// The BD RF tests over the chip command pipes: transmit burst and power
// detect, receiver C/N0, and the CP self-test's off/on cycles.
#include "adaptee/bd/bd_rf_diag.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adaptee/bd/bd_parse.h"
#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_sentences.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/bsp_mutex.h"
#include "common/fd_wait.h"
#include "common/sync_wait.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace bdrf {
namespace {

using bdpipe::ChannelLock;
using bdpipe::Pipe;
using bsp::log::kTagBD;
using namespace bdtext;

constexpr size_t kTestSentenceSize = 300;
constexpr int kCpTestCycles = 8;
constexpr auto kDefaultCpTestPause = std::chrono::milliseconds(5500);

std::atomic<long long> gCpTestPauseMs{kDefaultCpTestPause.count()};

char* Ack() REQUIRES(ChannelLock()) {
    return bdpipe::TheChannel().Ack();
}

// The whole answer buffer; the parsers read it up to its first zero byte.
std::string_view AckBuffer() REQUIRES(ChannelLock()) {
    return std::string_view(Ack(), bdpipe::kAckSize);
}

bool AckHas(const char* needle) REQUIRES(ChannelLock()) {
    return bdpipe::AnswerContains(Ack(), bdpipe::kAckSize, needle);
}

// One answer, as PipeRead takes it, waiting no longer than what is left of
// the test's 20-second budget. False when none came in time: a
// missing acknowledgement.
bool ReadAnswer() REQUIRES(ChannelLock()) {
    return bdpipe::PipeReadLocked();
}

void Write(const char* sentence) REQUIRES(ChannelLock()) {
    bdpipe::WriteSentenceLocked(sentence);
}

// A sentence whose answer is read next: what waits in the pipe from before
// (the late answer of an exchange given up, an answer left by the power-on)
// is read away first, and the answer is judged in a cleared buffer.
void Exchange(const char* sentence) REQUIRES(ChannelLock()) {
    bdpipe::DrainStaleLocked();
    Write(sentence);
}

void Pause() {
    bsp::Pause(CpTestPause());
}

// The acknowledged transmit sentence, then the burst; the burst's answer is
// left for GetResult.
int TransmitLocked(const char* sentence) REQUIRES(ChannelLock()) {
    Exchange(sentence);
    if (!ReadAnswer() || !AckHas(kTxeOk)) {
        BSP_LOGE(kTagBD, "BD chip TxPowerOn failed");
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGD(kTagBD, "TxPowerOn: mRdAckString= %s", Ack());
    bdpipe::TheChannel().ClearAck();
    BSP_LOGD(kTagBD, "buffer= %s", kBurstSentence);
    Write(kBurstSentence);
    return 0;
}

// One off/on cycle of the CP self-test.
int CpCycleLocked() REQUIRES(ChannelLock()) {
    BSP_LOGD(kTagBD, "start cp running");
    Exchange(kDisableCmd);
    if (!ReadAnswer() || !AckHas(kSwitchOk)) {
        BSP_LOGE(kTagBD, "CpPowerOff failed");
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGD(kTagBD, "CpPowerOff: mRdAckString= %s", Ack());
    bdpipe::TheChannel().ClearAck();
    Pause();
    BSP_LOGD(kTagBD, "buffer= %s", kEnableCmd);
    Exchange(kEnableCmd);
    if (!ReadAnswer() || !AckHas(kSwitchOk)) {
        BSP_LOGE(kTagBD, "CpPowerOn failed");
        return BSP_ERR_POWER_ON;
    }
    BSP_LOGD(kTagBD, "CpPowerOn: mRdAckString= %s", Ack());
    return 0;
}

int RxPowerOffLocked() REQUIRES(ChannelLock()) {
    BSP_LOGI(kTagBD, "BDAdaptee::RxPowerOff enter");
    Exchange(kRxOffCmd);
    const bool answered = ReadAnswer();
    BSP_LOGD(kTagBD, "RxPowerOff: mRdAckString= %s", Ack());
    int result = 0;
    if (!answered || !AckHas(kSrxOk)) {
        BSP_LOGE(kTagBD, "BD chip poweroff failed");
        result = BSP_ERR_POWER_OFF;
    }
    bdpipe::TheChannel().ClearAck();
    return result;
}

}  // namespace

std::chrono::milliseconds CpTestPause() {
    return std::chrono::milliseconds(gCpTestPauseMs.load());
}

void SetCpTestPauseForTest(std::chrono::milliseconds pause) {
    gCpTestPauseMs = pause.count();
}

int TxPowerOn() {
    BSP_LOGI(kTagBD, "BDAdaptee::TxPowerOn enter");
    const bdpipe::Operation op;
    return TransmitLocked(kTxeFixedCmd);
}

int TxPowerOnWithValue(const std::string& value) {
    BSP_LOGI(kTagBD, "BDAdaptee::TxPowerOn enter");
    char sentence[kTestSentenceSize] = {};
    if (bsp::SprintfS(sentence, sizeof(sentence), "%s,%s,%s", kTxeHead, value.c_str(), kTxeTail) <
        0) {
        BSP_LOGE(kTagBD, "%s : sprintf_s error", "TxPowerOnWithValue");
    }
    const bdpipe::Operation op;
    return TransmitLocked(sentence);
}

int GetResult(float* out) {
    BSP_LOGI(kTagBD, "BDAdaptee::GetResult enter");
    const bdpipe::Operation op;
    int result = BSP_ERR_FAILED;
    if (ReadAnswer()) {
        const bdparse::Pdet pdet = bdparse::ParsePdet(AckBuffer(), bdstate::Shared().nvPdet.load());
        if (pdet.verdict == bdparse::Pdet::kTokenInvalid) {
            BSP_LOGE(kTagBD, "GetResult token invalid");
            return BSP_ERR_FAILED;
        }
        BSP_LOGD(kTagBD, "GetResult: mRdAckString= %s", Ack());
        if (pdet.verdict == bdparse::Pdet::kNotOk) {
            BSP_LOGE(kTagBD, "BD Pdet test failed");
        } else if (pdet.verdict == bdparse::Pdet::kCountZero) {
            BSP_LOGE(kTagBD, "BD Pdet test cumulativeTimes is zero");
        } else if (out != nullptr) {
            *out = static_cast<float>(pdet.value);
            BSP_LOGI(kTagBD, "Result: %f", static_cast<double>(*out));
            result = 0;
        }
    }
    bdpipe::TheChannel().ClearAck();
    return result;
}

int RxPowerOn(float* out) {
    BSP_LOGI(kTagBD, "BDAdaptee::RxPowerOn enter");
    const bdpipe::Operation op;
    Exchange(kRxOnCmd);
    const bool answered = ReadAnswer();
    const bdparse::Cn0 cn0 = bdparse::ParseCn0(AckBuffer());
    if (!answered || cn0.verdict == bdparse::Cn0::kNoAck) {
        BSP_LOGE(kTagBD, "BD chip TxPowerOn failed");
        bdpipe::TheChannel().ClearAck();
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGE(kTagBD, "RxPowerOn: mRdAckString= %s", Ack());
    if (cn0.verdict == bdparse::Cn0::kTokenInvalid) {
        BSP_LOGE(kTagBD, "RxPowerOn token invalid");
        return BSP_ERR_FAILED;
    }
    BSP_LOGD(kTagBD, "RxPowerOn: mRdAckString= %s", Ack());
    const float value = static_cast<float>(cn0.value);
    if (out != nullptr) *out = value;
    BSP_LOGI(kTagBD, "Result: %f", static_cast<double>(value));
    bdpipe::TheChannel().ClearAck();
    return RxPowerOffLocked();
}

int RxPowerOff() {
    const bdpipe::Operation op;
    return RxPowerOffLocked();
}

void StartCpTest() {
    BSP_LOGI(kTagBD, "StartCpTest enter");
    const bdpipe::Operation op;
    for (int cycle = 0; cycle < kCpTestCycles; ++cycle) {
        bdstate::Shared().cpTestRet = CpCycleLocked();
        Pause();
    }
    BSP_LOGI(kTagBD, "StartCpTest done mCpTestRet = %d", bdstate::Shared().cpTestRet.load());
}

int GetCpTestResult() {
    BSP_LOGI(kTagBD, "GetCpTestResult enter mCpTestRet = %d", bdstate::Shared().cpTestRet.load());
    return bdstate::Shared().cpTestRet;
}

int RestoreCpTest() {
    const bdpipe::Operation op;
    BSP_LOGD(kTagBD, "SendPowerOff enter: cmdbuffer= %s", kStopCmd);
    const bool written = bdpipe::WriteSentenceLocked(kStopCmd);
    bdstate::Shared().cpTestRet = 1;
    return written ? 0 : BSP_ERR_POWER_OFF;
}

}  // namespace bdrf
}  // namespace bspserv
