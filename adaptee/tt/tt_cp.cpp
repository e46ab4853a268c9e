// CP self-test: start, stop and result requests, and the texts that render
// the per-item result codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adaptee/tt/tt_core.h"
#include "adaptee/tt/tt_sync.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "tt_msg_types.h"
#include "ttwire/tt_frame.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

struct CodeText {
    int code;
    const char* text;
};

// Item texts by result code; constant data, ready when the library is loaded.
constexpr CodeText g_uartPathMap[] = {
    {0, "uart path = success"},       {1, "uart path = not test"},
    {2, "uart path = impassble"},     {3, "uart path = data error"},
    {4, "uart path = power on fail"}, {5, "uart path = power off fail"},
    {6, "uart path = not compelte"},
};

constexpr CodeText g_hardResetMap[] = {
    {0, "hard reset = success"},          {1, "hard reset = not test"},
    {2, "hard reset = low level failed"}, {3, "hard reset = high level fail"},
    {4, "hard reset = data error"},       {5, "hard reset = power on fail"},
    {6, "hard reset = power off fail"},   {7, "hard reset = not complete"},
};

constexpr CodeText g_sleepModeMap[] = {
    {0, "sleep mode = success"},        {1, "sleep mode = not test"},
    {2, "sleep mode = sleep fail"},     {3, "sleep mode = wake failed"},
    {4, "sleep mode = data error"},     {5, "sleep mode = ap2cp fail"},
    {6, "sleep mode = cp2ap fail"},     {7, "sleep mode = power on fail"},
    {8, "sleep mode = power off fail"}, {9, "sleep mode = not complete"},
};

constexpr CodeText g_powerModeMap[] = {
    {0, "power mode = success"},
    {1, "power mode = not test"},
    {2, "power mode = pmic enable fail"},
    {3, "power mode = pmic disable fail"},
    {4, "power mode = 19.2M clck enable fail"},
    {5, "power mode = 19.2M clck disable fail"},
    {6, "power mode = 32k clck enable fail"},
    {7, "power mode = 32k clck disable fail"},
    {8, "power mode = ap2cp fail"},
    {9, "power mode = cp2ap fail"},
    {10, "power mode = load cp img fail"},
    {11, "power mode = data error"},
    {12, "power mode = pll state error"},
    {13, "power mode = not complete"},
};

struct ItemTexts {
    const CodeText* map;
    size_t size;
    const char* unknown;  // appended as it stands for a code not in the map
};

template <size_t N>
constexpr ItemTexts Item(const CodeText (&map)[N], const char* unknown) {
    return ItemTexts{map, N, unknown};
}

// Rendered in this order: UART path, hard reset, sleep mode, power mode.
constexpr ItemTexts kItems[] = {
    Item(g_uartPathMap, ", uart path = unknown error"),
    Item(g_hardResetMap, ", hard reset = unknown error"),
    Item(g_sleepModeMap, ", sleep mode = unknown error"),
    Item(g_powerModeMap, ", power mode = unknown error"),
};

const char* FindText(const ItemTexts& item, int code) {
    for (size_t i = 0; i < item.size; ++i) {
        if (item.map[i].code == code) {
            return item.map[i].text;
        }
    }
    return nullptr;
}

enum class Answer { kWord, kResultRecord };

struct CpTestRequest {
    tt::ExchangeTexts texts;
    uint32_t type;
    Answer answer;
};

constexpr CpTestRequest MakeRequest(const char* enter, const char* mallocFailure,
                                    const char* sendFailure, const char* refused, uint32_t type,
                                    Answer answer) {
    return CpTestRequest{
        {enter, "cp test result text is null", nullptr, mallocFailure, nullptr, sendFailure,
         "wait m_waitForRtTestDataCond failed", "error: get cp test result is null",
         "wait m_waitForRtTestDataCond ended: link lost", refused},
        type,
        answer};
}

constexpr CpTestRequest kStartRequest = MakeRequest(
    "TTAdaptee::StartCpTest enter", "TTAdaptee::StartCpTest malloc failed",
    "TTAdaptee::StartCpTest send failed", "TTAdaptee::StartCpTest refused on the receive thread",
    ttmsg::kCpTestStartReq, Answer::kWord);
constexpr CpTestRequest kStopRequest = MakeRequest(
    "TTAdaptee::StopCpTest enter", "TTAdaptee::StopCpTest malloc failed",
    "TTAdaptee::StopCpTest send failed", "TTAdaptee::StopCpTest refused on the receive thread",
    ttmsg::kCpTestStopReq, Answer::kWord);
constexpr CpTestRequest kResultRequest =
    MakeRequest("TTAdaptee::GetCpTestResult enter", "TTAdaptee::GetCpTestResult malloc failed",
                "TTAdaptee::GET_CP_TEST_RESULT_REQ send failed",
                "TTAdaptee::GetCpTestResult refused on the receive thread", ttmsg::kCpTestResultReq,
                Answer::kResultRecord);

static_assert(offsetof(CpTestResult, reserved) == 6, "bytes 6 and 7 are the reserved ones");

// Payload bytes each answer must carry: the outcome word, or the six fields
// of the record that are read (its last two bytes are reserved).
size_t AnswerPayloadNeeded(Answer answer) {
    return answer == Answer::kWord ? sizeof(uint32_t) : offsetof(CpTestResult, reserved);
}

// A header-only request and its answer rendered into the caller's text.
int RunCpTest(tt::SyncExchange& exchange, const CpTestRequest& req, std::string* result) {
    // The request has no payload; a missing result text is refused like a
    // missing command text.
    return exchange.Run(
        req.texts, req.type, result != nullptr ? "" : nullptr, [&](const char* answerFrame) {
            const ttframe::FrameHeader header = ttframe::ReadHeader(answerFrame);
            const char* payload = answerFrame + ttframe::kHeaderLen;
            // An answer without its data (or an empty, failed copy) is not an
            // outcome; zeros would read as success.
            if (header.length < AnswerPayloadNeeded(req.answer)) {
                BSP_LOGE(kTagTT, "error: cp test answer 0x%x too short, len:%u", header.msgType,
                         header.length);
                return static_cast<int>(BSP_ERR_FAILED);
            }
            if (req.answer == Answer::kWord) {
                uint32_t word = 0;
                memcpy(&word, payload, sizeof(word));
                *result = CovertRtTestResult(word == 0 ? 0 : 1);
            } else {
                CpTestResult record{};
                memcpy(&record, payload, std::min<size_t>(header.length, sizeof(record)));
                *result = CovertCpTestResult(record);
            }
            return static_cast<int>(BSP_SUCCESS);
        });
}

}  // namespace

int StartCpTest(Core& core, std::string* result) {
    return RunCpTest(core.exchange, kStartRequest, result);
}

int StopCpTest(Core& core, std::string* result) {
    return RunCpTest(core.exchange, kStopRequest, result);
}

int GetCpTestResult(Core& core, std::string* result) {
    return RunCpTest(core.exchange, kResultRequest, result);
}

std::string CovertCpTestResult(CpTestResult result) {
    std::string text = "success";
    BSP_LOGI(kTagTT, "coverCpTestResult enter");
    BSP_LOGI(kTagTT, "CovertCpTestResult %d, %d, %d, %d, %d, %d", result.result, result.isCompleted,
             result.uartPath, result.hardReset, result.sleepMode, result.powerMode);
    if (result.result == 0) {
        BSP_LOGI(kTagTT, "All test item success!!!");
        return text;
    }
    text = "fail:";
    text += result.isCompleted != 0 ? "is completed" : "not completed";
    const int codes[] = {result.uartPath, result.hardReset, result.sleepMode, result.powerMode};
    static_assert(sizeof(codes) / sizeof(codes[0]) == sizeof(kItems) / sizeof(kItems[0]),
                  "one code per item");
    for (size_t i = 0; i < sizeof(kItems) / sizeof(kItems[0]); ++i) {
        const char* found = FindText(kItems[i], codes[i]);
        if (found != nullptr) {
            text += ",";
            text += found;
        } else {
            text += kItems[i].unknown;
        }
    }
    return text;
}

}  // namespace bspserv::tt
