#ifndef BSPADAPTEE_ADAPTEE_TT_TT_DISPATCH_H
#define BSPADAPTEE_ADAPTEE_TT_TT_DISPATCH_H

#include <atomic>
#include <cstdint>

#include "adaptee/tt/tt_link.h"
#include "tt_types.h"

// Where each frame from the protocol stack goes, by its type alone.
namespace bspserv::tt {

class AnswerSlot;

enum class Route : uint8_t {
    kResponse,    // the host's message callback, as a response
    kIndication,  // the host's message callback, as an indication
    kRecord,      // the record dispatch
    kPowerOff,    // the power-off waiter
    kTestAnswer,  // the test and AT exchange
    kUnknown,     // logged and dropped
};

Route RouteOf(uint32_t msgType);

// The host's two callbacks: each is stored once, by the first registration.
struct HostCallbacks {
    std::atomic<TTHandleMsgFn> msg{nullptr};
    std::atomic<TTHandleInternalMsgFn> internal{nullptr};
};

class Dispatcher final : public FrameSink {
public:
    Dispatcher(const HostCallbacks& host, const std::atomic<int>& slotId, AnswerSlot& testAnswers,
               AnswerSlot& powerOffAnswer);

    // A received frame (header, payload, NUL behind it) of `length` bytes
    // without the NUL.
    void OnFrame(char* frame, int length) override;

private:
    const HostCallbacks& m_host;
    const std::atomic<int>& m_slotId;
    AnswerSlot& m_testAnswers;
    AnswerSlot& m_powerOffAnswer;
};

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_DISPATCH_H
