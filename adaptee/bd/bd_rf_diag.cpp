// The BD RF tests over the chip command pipes: transmit burst and power
// detect, receiver C/N0, and the CP self-test's off/on cycles.
#include "adaptee/bd/bd_rf_diag.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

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
constexpr size_t kRxSentenceSize = 50;
constexpr int kCpTestCycles = 8;
constexpr auto kDefaultCpTestPause = std::chrono::milliseconds(5500);

// Kept fields -> {sum, count}: the last two kept fields.
constexpr PdetFields kPdetFields[kMaxFields + 1] = {
    {0, 0}, {0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7},
};
// Kept fields -> the C/N0 field.
constexpr int kCn0Fields[kMaxFields + 1] = {0, 0, 0, 1, 2, 3, 4, 5};

std::atomic<long long> gCpTestPauseMs{kDefaultCpTestPause.count()};

char* Ack() REQUIRES(ChannelLock()) {
    return bdpipe::TheChannel().Ack();
}

bool AckHas(const char* needle) REQUIRES(ChannelLock()) {
    return bdpipe::AnswerContains(Ack(), bdpipe::kAckSize, needle);
}

// One answer, as PipeRead takes it, but waiting no longer than the 20-second
// deadline of a synchronous exchange. False when none came in time: a
// missing acknowledgement.
bool ReadAnswer() REQUIRES(ChannelLock()) {
    const int fd = bdpipe::TheChannel().Fd(Pipe::kRd);
    // A failed wait reads all the same and reports what the read gives.
    if (fd != -1 && bsp::WaitReadable(fd, bsp::Deadline::SyncFromNow()) == bsp::FdWait::kTimeout) {
        BSP_LOGE(kTagBD, "PipeRead: no answer within %d seconds", bsp::Deadline::kSyncSeconds);
        return false;
    }
    bdpipe::PipeReadLocked();
    return true;
}

// Splits a copy of the answer at commas (empty fields skipped) and keeps
// the first kMaxFields fields.
int SplitAnswer(char* copy, char** fields) {
    int n = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(copy, ",", &save); tok != nullptr && n < kMaxFields;
         tok = strtok_r(nullptr, ",", &save)) {
        fields[n++] = tok;
    }
    return n;
}

void Write(const char* sentence) REQUIRES(ChannelLock()) {
    bdpipe::WriteSentenceLocked(sentence);
}

void Pause() {
    bsp::Pause(CpTestPause());
}

// The acknowledged transmit sentence, then the burst; the burst's answer is
// left for GetResult.
int TransmitLocked(const char* sentence, bool logCopyErrors) REQUIRES(ChannelLock()) {
    Write(sentence);
    if (!ReadAnswer() || !AckHas(kTxeOk)) {
        BSP_LOGE(kTagBD, "BD chip TxPowerOn failed");
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGD(kTagBD, "TxPowerOn: mRdAckString= %s", Ack());
    bdpipe::TheChannel().ClearAck();
    char buffer[kTestSentenceSize] = {};
    if (bsp::StrcpyS(buffer, sizeof(buffer), kBurstSentence) != 0 && logCopyErrors) {
        BSP_LOGE(kTagBD, "%s : strcpy_s error", "TxPowerOnWithValue");
    }
    BSP_LOGD(kTagBD, "buffer= %s", buffer);
    Write(buffer);
    return 0;
}

// One off/on cycle of the CP self-test.
int CpCycleLocked() REQUIRES(ChannelLock()) {
    BSP_LOGD(kTagBD, "start cp running");
    Write(kDisableCmd);
    if (!ReadAnswer() || !AckHas(kSwitchOk)) {
        BSP_LOGE(kTagBD, "CpPowerOff failed");
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGD(kTagBD, "CpPowerOff: mRdAckString= %s", Ack());
    bdpipe::TheChannel().ClearAck();
    Pause();
    BSP_LOGD(kTagBD, "buffer= %s", kEnableCmd);
    Write(kEnableCmd);
    if (!ReadAnswer() || !AckHas(kSwitchOk)) {
        BSP_LOGE(kTagBD, "CpPowerOn failed");
        return BSP_ERR_POWER_ON;
    }
    BSP_LOGD(kTagBD, "CpPowerOn: mRdAckString= %s", Ack());
    return 0;
}

int RxPowerOffLocked() REQUIRES(ChannelLock()) {
    BSP_LOGI(kTagBD, "BDAdaptee::RxPowerOff enter");
    Write(kRxOffCmd);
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

PdetFields PdetFieldsFor(int fields) {
    if (fields < 0) return kPdetFields[0];
    return kPdetFields[fields > kMaxFields ? kMaxFields : fields];
}

int Cn0FieldFor(int fields) {
    if (fields < 0) return 0;
    return kCn0Fields[fields > kMaxFields ? kMaxFields : fields];
}

std::chrono::milliseconds CpTestPause() {
    return std::chrono::milliseconds(gCpTestPauseMs.load());
}

void SetCpTestPauseForTest(std::chrono::milliseconds pause) {
    gCpTestPauseMs = pause.count();
}

int TxPowerOn() {
    BSP_LOGI(kTagBD, "BDAdaptee::TxPowerOn enter");
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    return TransmitLocked(kTxeFixedCmd, false);
}

int TxPowerOnWithValue(const std::string& value) {
    BSP_LOGI(kTagBD, "BDAdaptee::TxPowerOn enter");
    char sentence[kTestSentenceSize] = {};
    if (bsp::SprintfS(sentence, sizeof(sentence), "%s,%s,%s", kTxeHead, value.c_str(), kTxeTail) <
        0) {
        BSP_LOGE(kTagBD, "%s : sprintf_s error", "TxPowerOnWithValue");
    }
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    return TransmitLocked(sentence, true);
}

int GetResult(float* out) {
    BSP_LOGI(kTagBD, "BDAdaptee::GetResult enter");
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    int result = BSP_ERR_FAILED;
    char copy[bdpipe::kAckSize] = {};
    char* fields[kMaxFields] = {};
    if (ReadAnswer()) {
        if (bsp::StrncpyS(copy, sizeof(copy), Ack(), bdpipe::kAckSize - 1) != 0) {
            BSP_LOGE(kTagBD, "BD Pdet test copy result fail");
        } else {
            const int n = SplitAnswer(copy, fields);
            if (n < 2) {
                BSP_LOGE(kTagBD, "GetResult token invalid");
                return BSP_ERR_FAILED;
            }
            BSP_LOGD(kTagBD, "GetResult: mRdAckString= %s", Ack());
            if (!AckHas(kBurstOk)) {
                BSP_LOGE(kTagBD, "BD Pdet test failed");
            } else {
                const PdetFields at = PdetFieldsFor(n);
                const double count = std::strtod(fields[at.count - 1], nullptr);
                const double sum = std::strtod(fields[at.sum - 1], nullptr);
                if (count == 0) {
                    BSP_LOGE(kTagBD, "BD Pdet test cumulativeTimes is zero");
                } else if (out != nullptr) {
                    const double value = sum / count - bdstate::Shared().nvPdet.load();
                    *out = static_cast<float>(value);
                    BSP_LOGI(kTagBD, "Result: %f", static_cast<double>(*out));
                    result = 0;
                }
            }
        }
    }
    bdpipe::TheChannel().ClearAck();
    return result;
}

int RxPowerOn(float* out) {
    BSP_LOGI(kTagBD, "BDAdaptee::RxPowerOn enter");
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    char sentence[kRxSentenceSize] = {};
    bsp::StrcpyS(sentence, sizeof(sentence), kRxOnCmd);
    Write(sentence);
    if (!ReadAnswer() || !AckHas(kSrxOk)) {
        BSP_LOGE(kTagBD, "BD chip TxPowerOn failed");
        bdpipe::TheChannel().ClearAck();
        return BSP_ERR_POWER_OFF;
    }
    BSP_LOGE(kTagBD, "RxPowerOn: mRdAckString= %s", Ack());
    char copy[bdpipe::kAckSize] = {};
    if (bsp::StrncpyS(copy, sizeof(copy), Ack(), bdpipe::kAckSize - 1) != 0) {
        BSP_LOGE(kTagBD, "BD cn0 test copy result fail");
        bdpipe::TheChannel().ClearAck();
        return BSP_ERR_FAILED;
    }
    char* fields[kMaxFields] = {};
    const int n = SplitAnswer(copy, fields);
    if (n < 3) {
        BSP_LOGE(kTagBD, "RxPowerOn token invalid");
        return BSP_ERR_FAILED;
    }
    BSP_LOGD(kTagBD, "RxPowerOn: mRdAckString= %s", Ack());
    const float value = static_cast<float>(std::strtod(fields[Cn0FieldFor(n) - 1], nullptr));
    if (out != nullptr) *out = value;
    BSP_LOGI(kTagBD, "Result: %f", static_cast<double>(value));
    bdpipe::TheChannel().ClearAck();
    return RxPowerOffLocked();
}

int RxPowerOff() {
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    return RxPowerOffLocked();
}

void StartCpTest() {
    BSP_LOGI(kTagBD, "StartCpTest enter");
    bsp::MutexGuard lock(bdpipe::ChannelLock());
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
    bsp::MutexGuard lock(bdpipe::ChannelLock());
    char sentence[kRxSentenceSize] = {};
    bsp::StrcpyS(sentence, sizeof(sentence), kStopCmd);
    BSP_LOGD(kTagBD, "SendPowerOff enter: cmdbuffer= %s", sentence);
    const bool written = bdpipe::WriteSentenceLocked(sentence);
    bdstate::Shared().cpTestRet = 1;
    return written ? 0 : BSP_ERR_POWER_OFF;
}

}  // namespace bdrf
}  // namespace bspserv
