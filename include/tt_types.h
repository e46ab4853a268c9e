#ifndef BSPADAPTEE_TT_TYPES_H
#define BSPADAPTEE_TT_TYPES_H

#include <cstdint>
#include <string>
#include <vector>

// Radio state reported to the host: 1 once the link to the protocol stack is
// (re)established, 2 while it is lost.
enum SatRadioState : int32_t {
    SAT_RADIO_STATE_UNKNOWN = 0,
    SAT_RADIO_STATE_ON = 1,
    SAT_RADIO_STATE_OFF = 2,
};

// The host's internal-message record. For the radio-state report the adapter
// fills msgType 0 and value with the SatRadioState.
struct BSP_Payload {
    int32_t msgType = 0;
    int32_t value = 0;
    std::vector<uint8_t> data;
    std::string text;
    std::vector<std::string> texts;
    std::vector<int32_t> values;
};

namespace bspserv {

// The host's callbacks. The message callback runs on the receive thread with
// the whole frame: 12-byte little-endian header (type, payload length, slot
// id), payload, a NUL. The frame is valid only during the call. A
// synchronous exchange started here could only be answered through this very
// thread: it is refused at once (see TTAdaptee).
using TTHandleMsgFn = int (*)(bool isInd, unsigned int msgType, char* frame);
using TTHandleInternalMsgFn = int (*)(BSP_Payload& payload);

// The host state machine's state. The adapter stores what the host sets and
// gives meaning to two values: 1, when the chip power-on signal is expected,
// and 3, the working state in which socket failures are recorded.
enum TTSmStateEnum : int32_t {
    TT_SM_STATE_IDLE = 0,
    TT_SM_STATE_WAIT_CHIP_ON = 1,
    TT_SM_STATE_STACK_ON = 2,
    TT_SM_STATE_WORKING = 3,
    TT_SM_STATE_POWER_OFF = 4,
};

// Result record of the CP self-test, the first 8 bytes of its answer payload.
struct CpTestResult {
    uint8_t result;       // 0 when every item passed
    uint8_t isCompleted;  // non-zero when the test ran to its end
    uint8_t uartPath;
    uint8_t hardReset;
    uint8_t sleepMode;
    uint8_t powerMode;
    uint8_t reserved[2];
};
static_assert(sizeof(CpTestResult) == 8, "CpTestResult is 8 bytes on the wire");

}  // namespace bspserv

#endif  // BSPADAPTEE_TT_TYPES_H
