#include "adaptee/tt/tt_dispatch.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "adaptee/tt/tt_sync.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "tt_msg_types.h"
#include "ttwire/tt_frame.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

struct IncomingType {
    uint32_t type;
    Route route;
};

// Every frame type the stack may send; anything else is dropped. Sorted by
// type for the lookup.
constexpr IncomingType kIncoming[] = {
    {ttmsg::kRadioPowerMode0Rsp, Route::kResponse}, {ttmsg::kRadioPowerMode1Rsp, Route::kResponse},
    {ttmsg::kPowerOffRsp, Route::kPowerOff},  // radio power mode 4, CpPowerOff
    {ttmsg::kRadioPowerMode6Rsp, Route::kResponse}, {ttmsg::kDialRsp, Route::kResponse},
    {ttmsg::kCallInd04, Route::kIndication},        {ttmsg::kCallInd05, Route::kIndication},
    {ttmsg::kCallInd06, Route::kIndication},        {ttmsg::kStartDtmfRsp, Route::kResponse},
    {ttmsg::kStopDtmfRsp, Route::kResponse},        {ttmsg::kAcceptCallRsp, Route::kResponse},
    {ttmsg::kHangupCallRsp, Route::kResponse},      {ttmsg::kGetCurrentCallsRsp, Route::kResponse},
    {ttmsg::kCallInd33, Route::kIndication},        {ttmsg::kCallRelCauseRsp, Route::kResponse},
    {ttmsg::kSendSmsRsp, Route::kResponse},         {ttmsg::kSmsInd03, Route::kIndication},
    {ttmsg::kGetStackVerRsp, Route::kResponse},     {ttmsg::kNetworkInd03, Route::kIndication},
    {ttmsg::kSetCmerFilterRsp, Route::kResponse},   {ttmsg::kNetworkInd06, Route::kIndication},
    {ttmsg::kNetworkInd08, Route::kIndication},     {ttmsg::kNetworkInd09, Route::kIndication},
    {ttmsg::kPsInitRecord, Route::kRecord},         {ttmsg::kSmsRecord, Route::kRecord},
    {ttmsg::kCallRecord, Route::kRecord},           {ttmsg::kNetworkRecord, Route::kRecord},
    {ttmsg::kCpAbnormalRecord, Route::kRecord},     {ttmsg::kGetSignalRsp, Route::kResponse},
    {ttmsg::kUeParamRecord, Route::kRecord},        {ttmsg::kSetCregFilterRsp, Route::kResponse},
    {ttmsg::kGetRegStateRsp, Route::kResponse},     {ttmsg::kConfigSignalRsp, Route::kResponse},
    {ttmsg::kDownlinkVoiceInd, Route::kIndication}, {ttmsg::kSimAuthInd01, Route::kIndication},
    {ttmsg::kSimAuthInd02, Route::kIndication},     {ttmsg::kDcxoInd, Route::kIndication},
    {ttmsg::kGpsInd, Route::kIndication},           {ttmsg::kCpTestStartRsp, Route::kTestAnswer},
    {ttmsg::kCpTestStopRsp, Route::kTestAnswer},    {ttmsg::kCpTestResultRsp, Route::kTestAnswer},
    {ttmsg::kRfTestRsp, Route::kTestAnswer},        {ttmsg::kAtPassThroughRsp, Route::kTestAnswer},
};

constexpr bool IsSorted() {
    for (size_t i = 1; i < std::size(kIncoming); ++i) {
        if (kIncoming[i - 1].type >= kIncoming[i].type) {
            return false;
        }
    }
    return true;
}
static_assert(IsSorted(), "incoming type table must be sorted and without duplicates");

const IncomingType* FindIncoming(uint32_t type) {
    const auto* end = std::end(kIncoming);
    const auto* it =
        std::lower_bound(std::begin(kIncoming), end, type,
                         [](const IncomingType& row, uint32_t t) { return row.type < t; });
    return (it != end && it->type == type) ? it : nullptr;
}

}  // namespace

Route RouteOf(uint32_t msgType) {
    const IncomingType* row = FindIncoming(msgType);
    return row != nullptr ? row->route : Route::kUnknown;
}

Dispatcher::Dispatcher(const HostCallbacks& host, const std::atomic<int>& slotId,
                       AnswerSlot& testAnswers, AnswerSlot& powerOffAnswer)
    : m_host(host), m_slotId(slotId), m_testAnswers(testAnswers), m_powerOffAnswer(powerOffAnswer) {}

void Dispatcher::OnFrame(char* frame, int length) {
    // The receive loop hands over at most one whole frame with a NUL behind it.
    if (frame == nullptr || length < static_cast<int>(ttframe::kHeaderLen) ||
        length > static_cast<int>(ttframe::kMaxFrameLen)) {
        BSP_LOGE(kTagTT, "Dispatch invalid frame, len:%d", length);
        return;
    }
    const uint32_t type = ttframe::ReadHeader(frame).msgType;
    BSP_LOGI(kTagTT, "Dispatch Message Type = 0x%x, Length = %d", type, length);
    const Route route = RouteOf(type);
    switch (route) {
        case Route::kResponse:
        case Route::kIndication: {
            const bool isInd = route == Route::kIndication;
            const TTHandleMsgFn fn = m_host.msg.load(std::memory_order_acquire);
            if (fn == nullptr) {
                if (isInd) {
                    BSP_LOGE(kTagTT, "HandleMsgFn is null, can't handle IND Type: 0x%x, len: %d",
                             type, length);
                } else {
                    BSP_LOGE(kTagTT, "HandleMsgFn is null, can't handle RSP Type: 0x%x, len: %d",
                             type, length);
                }
                return;
            }
            fn(isInd, type, frame);
            return;
        }
        case Route::kRecord:
            FtrHandleDispatchMsg(type, m_slotId.load(), frame);
            return;
        case Route::kPowerOff:
            m_powerOffAnswer.Deliver(frame, length);
            // The host looks for it in the synchronous-answer buffer too,
            // unless an exchange waits there for its own answer.
            m_testAnswers.Offer(frame, length);
            return;
        case Route::kTestAnswer:
            m_testAnswers.Deliver(frame, length);
            return;
        case Route::kUnknown:
            BSP_LOGD(kTagTT, "unknown msg type:0x%x", type);
            return;
    }
}

}  // namespace bspserv::tt
