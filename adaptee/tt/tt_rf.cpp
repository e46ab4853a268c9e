// Factory RF tests: fixed sequences of test AT commands, each one a
// synchronous exchange with the protocol stack.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bsp_result.h"
#include "bsp_utils.h"
#include "platform/bsp_log.h"
#include "tt_adaptee.h"

namespace bspserv {
namespace {

using bsp::log::kTagTT;

struct RfStep {
    const char* command;
    const char* failure;
};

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

constexpr RfStep kTxRxPowerOffSteps[] = {
    {"at+tmode=3\r\n", "TTAdaptee::TxPowerOff disable trans power failed"},
};

constexpr char kPwrDetQuery[] = "at+pwrdet?\r\n";
constexpr char kRssiQuery[] = "at+rssi=70\r\n";
constexpr size_t kAnswerBufSize = 1025;

// Runs the steps in order and stops at the first one that fails.
template <size_t N>
int RunSteps(TTAdaptee& tt, const RfStep (&steps)[N]) {
    for (const RfStep& step : steps) {
        int ret = tt.RtTestCommSetMsg(step.command);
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
    while (isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        ++text;
    }
    if (*text == '.') {
        ++text;
    }
    return isdigit(static_cast<unsigned char>(*text)) != 0;
}

// The last non-empty comma-separated field, or null when there is none.
const char* LastField(char* text) {
    const char* last = nullptr;
    char* save = nullptr;
    for (char* field = strtok_r(text, ",", &save); field != nullptr;
         field = strtok_r(nullptr, ",", &save)) {
        last = field;
    }
    return last;
}

}  // namespace

int TTAdaptee::TxPowerOn() {
    BSP_LOGI(kTagTT, "TTAdaptee::TxPowerOn enter");
    return RunSteps(*this, kTxPowerOnSteps);
}

int TTAdaptee::RxPowerOn() {
    BSP_LOGI(kTagTT, "TTAdaptee::RxPowerOn enter");
    return RunSteps(*this, kRxPowerOnSteps);
}

int TTAdaptee::TxRxPowerOff() {
    BSP_LOGI(kTagTT, "TTAdaptee::TxRxPowerOff enter");
    return RunSteps(*this, kTxRxPowerOffSteps);
}

int TTAdaptee::GetTxPower(float* out) {
    BSP_LOGI(kTagTT, "TTAdaptee::GetTxPower enter");
    if (out == nullptr) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower out is null");
        return BSP_ERR_INVALID_ARG;
    }
    std::unique_ptr<char[]> answer(new (std::nothrow) char[kAnswerBufSize]());
    if (!answer) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower malloc failed");
        return BSP_ERR_ALLOC;
    }
    int ret = RtTestCommQueryMsg(kPwrDetQuery, answer.get());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower get tx power failed");
        return ret;
    }
    answer[kAnswerBufSize - 1] = '\0';

    // "1,2,23.5\r\nOK": the power is the last field.
    RemoveSubstring(answer.get(), "\r\nOK");
    const char* field = LastField(answer.get());
    if (field == nullptr || !StartsWithNumber(field)) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetTxPower parase tx power failed");
        return BSP_ERR_FAILED;
    }
    *out = strtof(field, nullptr);
    BSP_LOGI(kTagTT, "TTAdaptee::GetTxPower tx power is %f", static_cast<double>(*out));
    return BSP_SUCCESS;
}

int TTAdaptee::GetRssi(int* out) {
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
    int ret = RtTestCommQueryMsg(kRssiQuery, answer.get());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "TTAdaptee::GetRssi get rssi failed");
        return ret;
    }
    answer[kAnswerBufSize - 1] = '\0';

    // "+RSSI:-85\r\nOK"
    RemoveSubstring(answer.get(), "+RSSI:");
    RemoveSubstring(answer.get(), "\r\nOK");
    const char* text = answer.get();
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return BSP_ERR_FAILED;
    }
    *out = static_cast<int>(value);
    BSP_LOGI(kTagTT, "TTAdaptee::GetRssi rssi is %d", *out);
    return BSP_SUCCESS;
}

std::string TTAdaptee::CovertRtTestResult(int result) {
    BSP_LOGI(kTagTT, "covertRtTestResult enter");
    return result == 0 ? "success" : "fail:";
}

}  // namespace bspserv
