// Factory RF tests: fixed sequences of test AT commands, each one a
// synchronous exchange with the protocol stack.

#include "adaptee/tt/tt_rf.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "adaptee/tt/tt_core.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "platform/bsp_log.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

// One command and the line logged when it fails; RunSteps works through an array of these.
struct RfStep {
    const char* command;
    const char* failure;
};

// The order is part of the test: mode 0 first, then channel, waveform, level and duty, and the
// mode that enables transmission last, so that it starts with all settings in place.
constexpr RfStep kTxPowerOnSteps[] = {
    {"at+tmode=0\r\n", "TTAdaptee::TxPowerOn trans power init failed"},
    {"at+txchan=694\r\n", "TTAdaptee::TxPowerOn set trans freqency failed"},
    {"at+waveform=2\r\n", "TTAdaptee::TxPowerOn set wave form failed"},
    {"at+apc=33.5\r\n", "TTAdaptee::TxPowerOn set apc failed"},
    {"at+txduty=1\r\n", "TTAdaptee::TxPowerOn set tx duty failed"},
    {"at+tmode=1\r\n", "TTAdaptee::TxPowerOn enable trans power failed"},
};

constexpr RfStep kRxPowerOnSteps[] = {
    {"at+tmode=0\r\n", "TTAdaptee::RxPowerOn power init failed"},
    {"at+rxchan=694\r\n", "TTAdaptee::RxPowerOn set RX freqency failed"},
    {"at+tmode=2\r\n", "TTAdaptee::RxPowerOn RX power on failed"},
};

// The one step ends both the transmit and the receive test, so its failure line names TxPowerOff
// in either case.
constexpr RfStep kTxRxPowerOffSteps[] = {
    {"at+tmode=3\r\n", "TTAdaptee::TxPowerOff disable trans power failed"},
};

constexpr char kPwrDetQuery[] = "at+pwrdet?\r\n";
constexpr char kRssiQuery[] = "at+rssi=70\r\n";
// The last byte is kept for the NUL that the readers of the answer write themselves, which leaves
// 1024 characters.
constexpr size_t kAnswerBufSize = 1025;

// Runs the steps in order and stops at the first one that fails.
template <size_t N>
int RunSteps(Core& core, const RfStep (&steps)[N]) {
    // Nothing is undone after a failure: the steps before the failed one stay in effect, and the
    // caller gets the code of the one that failed.
    for (const RfStep& step : steps) {
        int ret = RtTestCommSetMsg(core, step.command);
        if (ret != BSP_SUCCESS) {
            BSP_LOGE(kTagTT, "%s", step.failure);
            return ret;
        }
    }
    return BSP_SUCCESS;
}

// A decimal number may follow leading blanks: an optional sign, then a
// digit, or a point and a digit.
bool StartsWithNumber(const char* text) {
    // The casts to unsigned char are needed because isspace and isdigit are undefined for negative
    // values other than EOF.
    while (isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        ++text;
    }
    if (*text == '.') {
        ++text;
    }
    // "-.5" and " 12" pass, while "", "-" and "inf" do not. strtof alone would return 0 for the
    // first two and infinity for the last.
    return isdigit(static_cast<unsigned char>(*text)) != 0;
}

}  // namespace

// Takes the field after the last comma: "1,2,23.5\r\nOK" gives 23.5, and an answer without a comma
// is read whole. The buffer is changed in place, and `out` is written only on success.
int ParseTxPower(char* answer, float* out) {
    RemoveSubstring(answer, "\r\nOK");
    // Split at every comma: "1,2," ends in an empty field, which is no power.
    const char* comma = strrchr(answer, ',');
    const char* last = comma != nullptr ? comma + 1 : answer;
    if (!StartsWithNumber(last)) {
        return BSP_ERR_FAILED;
    }
    *out = strtof(last, nullptr);
    return BSP_SUCCESS;
}

int ParseRssi(char* answer, int* out) {
    RemoveSubstring(answer, "+RSSI:");
    RemoveSubstring(answer, "\r\nOK");
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil
    // a good answer.
    errno = 0;
    const long value = strtol(answer, &end, 10);
    // No digits, overflow of long, and values that fit long but not int are all refused.
    // "+RSSI:-70\r\nOK" gives -70; text behind the number is ignored.
    if (end == answer || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return BSP_ERR_FAILED;
    }
    *out = static_cast<int>(value);
    return BSP_SUCCESS;
}

int TxPowerOn(Core& core) {
    BSP_LOGI(kTagTT, "TTAdaptee::TxPowerOn enter");
    return RunSteps(core, kTxPowerOnSteps);
}

int RxPowerOn(Core& core) {
    BSP_LOGI(kTagTT, "TTAdaptee::RxPowerOn enter");
    return RunSteps(core, kRxPowerOnSteps);
}

int TxRxPowerOff(Core& core) {
    BSP_LOGI(kTagTT, "TTAdaptee::TxRxPowerOff enter");
    return RunSteps(core, kTxRxPowerOffSteps);
}

int GetTxPower(Core& core, float* out) {
    BSP_LOGI(kTagTT, "TTAdaptee::GetTxPower enter");
    if (out == nullptr) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower out is null");
        return BSP_ERR_INVALID_ARG;
    }
    // Zero-filled, and allocated without throwing, so that lack of memory comes back as
    // BSP_ERR_ALLOC.
    std::unique_ptr<char[]> answer(new (std::nothrow) char[kAnswerBufSize]());
    if (!answer) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower malloc failed");
        return BSP_ERR_ALLOC;
    }
    int ret = RtTestCommQueryMsg(core, kPwrDetQuery, answer.get());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower get tx power failed");
        return ret;
    }
    // The parser uses string functions that run up to a NUL, so one is forced at the end however
    // much was written.
    answer[kAnswerBufSize - 1] = '\0';
    if (tt::ParseTxPower(answer.get(), out) != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower parase tx power failed");
        return BSP_ERR_FAILED;
    }
    BSP_LOGI(kTagTT, "TTAdaptee::GetTxPower tx power is %f", static_cast<double>(*out));
    return BSP_SUCCESS;
}

int GetRssi(Core& core, int* out) {
    BSP_LOGI(kTagTT, "TTAdaptee::GetRssi enter");
    if (out == nullptr) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetRssi out is null");
        return BSP_ERR_INVALID_ARG;
    }
    std::unique_ptr<char[]> answer(new (std::nothrow) char[kAnswerBufSize]());
    if (!answer) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetRssi malloc failed");
        return BSP_ERR_ALLOC;
    }
    // The answer is parsed only after a successful exchange; on failure the code of the exchange
    // is returned and `out` stays as it was.
    int ret = RtTestCommQueryMsg(core, kRssiQuery, answer.get());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetRssi get rssi failed");
        return ret;
    }
    answer[kAnswerBufSize - 1] = '\0';
    if (tt::ParseRssi(answer.get(), out) != BSP_SUCCESS) {
        return BSP_ERR_FAILED;
    }
    BSP_LOGI(kTagTT, "TTAdaptee::GetRssi rssi is %d", *out);
    return BSP_SUCCESS;
}

// Only 0 counts as success. Any other code gives the same "fail:" text, without the number.
std::string CovertRtTestResult(int result) {
    BSP_LOGI(kTagTT, "covertRtTestResult enter");
    return result == 0 ? "success" : "fail:";
}

}  // namespace bspserv::tt
