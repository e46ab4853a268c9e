#ifndef BSPADAPTEE_ADAPTEE_TT_TT_REQUESTS_H
#define BSPADAPTEE_ADAPTEE_TT_TT_REQUESTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ttwire/tt_frame.h"

// The modem requests as data: each AT request is one row (type, slot rule,
// text format, check, log name) that turns into the bytes of a frame
// without touching the socket; the binary requests have a builder each.
namespace bspserv::tt {

enum class AtRequest : uint8_t {
    kDial,
    kGetCurrentCalls,
    kAcceptCall,
    kHangupCall,
    kCallRelCause,
    kStartDtmf,
    kStopDtmf,
    kSendSms,
    kSmscAddress,
    kRadioPower,
    kCmerFilter,
    kCregFilter,
    kGetSignalStrength,
    kSingleThreshold,
    kMultiThreshold,
    kGetRegState,
    kGetStackVer,
};

// What a request's text is made of: %s takes `text`, each %d the next of
// `ints`; `mode` picks the radio power type and is checked by the
// threshold rows.
struct RequestArgs {
    std::string_view text;
    const int* ints = nullptr;
    size_t intCount = 0;
    int mode = 0;
};

// A request ready for the link: its frame type, slot field and payload (the
// AT text without a NUL).
struct BuiltRequest {
    uint32_t msgType = 0;
    int32_t slotId = 0;
    std::string text;
};

// Checks and formats one request and writes its debug line: 0; 1004 (after
// the check's line) for a refused argument; 1001 (after the row's format
// failure line) when the text cannot be made.
int BuildAtRequest(AtRequest id, int slotId, const RequestArgs& args, BuiltRequest* out);

// The error line ("<text>:<code>") some rows add when their send fails; null
// for none.
const char* SendFailureText(AtRequest id);

// The count of "AT+CMGS=": (PDU characters - 4) / 2, in 32-bit arithmetic.
int32_t SmsCount(size_t pduLength);

// The indication filters: 2 with bit 0 (else 0), and 2 with bit 1 (else 1).
int SignalIndFilter(int filter);
int SrvStateIndFilter(int filter);

// A coordinate x 1000, truncated toward zero; false when that has no int32
// value (out of range, or not a number).
bool ScaleCoordinate(double value, int32_t* out);

// The uplink voice frame: type 0x20002, slot 0, payload kind 2, the length
// and `length` voice bytes. 1003 when they do not fit the frame.
int EncodeUplinkVoice(ttframe::OutFrame& frame, int32_t length, const unsigned char* voice);

// The GPS frame: type 0x60201, slot 0, the two scaled coordinates.
int EncodeGpsInfo(ttframe::OutFrame& frame, int32_t first, int32_t second);

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_REQUESTS_H
