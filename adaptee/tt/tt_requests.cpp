// Modem requests: each builds one AT text (or a small binary block) and
// hands it to the link; the answers come back through the dispatcher.

#include "adaptee/tt/tt_requests.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "adaptee/tt/tt_core.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "common/text.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "tt_msg_types.h"
#include "ttwire/tt_frame.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

// BuildAtRequest resolves this into the slot field of the frame. With kNone the slot id handed in
// is dropped, so what a caller passes for such a row has no effect.
enum class SlotRule : uint8_t {
    kArgument,  // the caller's slot id
    kNone,      // -1
};

// The debug line of a request: none, "<logName> - <text>", or the text up
// to its secret argument and "****" in its place.
enum class Shown : uint8_t { kNothing, kText, kMasked };

// 0, or the refusal code after its error line.
using Check = int (*)(const RequestArgs& args);

// One row holds everything BuildAtRequest needs to check, format, log and address a request. The
// table is indexed by id and not searched, so a new row must stand at the position of its
// enumerator.
struct AtRow {
    AtRequest id;
    // A row with 0 here needs a check that refuses every mode without a frame type, because
    // BuildAtRequest does not test the looked-up type again.
    uint32_t msgType;  // 0: chosen by the radio power mode
    SlotRule slot;
    const char* format;  // %s: the text argument, %d: the ints in order
    size_t ints;         // how many %d the format takes
    // Runs before any formatting, so a refused argument leaves the BuiltRequest untouched.
    Check check;         // null: none
    const char* logName;
    // kMasked needs a %s in the format, since ShownText cuts the line where that argument begins.
    Shown shown;
    const char* formatFailure;
    const char* sendFailure;  // "<sendFailure>:<code>" after a failed send; null: none
};

// A line end or other control byte inside a number, address or PDU would end
// the AT command early and start another one in the stack.
int Refuse(const char* line) {
    BSP_LOGE(kTagTT, "%s", line);
    return BSP_ERR_INVALID_ARG;
}

// The number is copied byte for byte into "ATD%s\r\n", so this is the only place where a bad byte
// is stopped: "12\rATH" would otherwise reach the stack as two commands.
int CheckDialNumber(const RequestArgs& args) {
    return bsp::text::HasControlChars(args.text)
               ? Refuse("HandleDial number has a control character")
               : BSP_SUCCESS;
}

// The PDU follows the \r of "AT+CMGS=%d\r" and is itself ended by "\r\n", so a line end within it
// would cut the message short.
int CheckPdu(const RequestArgs& args) {
    return bsp::text::HasControlChars(args.text)
               ? Refuse("HandleSendSms pdu has a control character")
               : BSP_SUCCESS;
}

int CheckSmscAddress(const RequestArgs& args) {
    return bsp::text::HasControlChars(args.text)
               ? Refuse("HandleSendSmscAddress address has a control character")
               : BSP_SUCCESS;
}

int CheckDtmf(const RequestArgs& args) {
    // The character alone: DtmfCharIsValid reads up to a NUL.
    const char dtmf[2] = {args.text.empty() ? '\0' : args.text[0], '\0'};
    // Exactly one character is taken: "12" is refused although its first character alone might
    // pass, and an empty text fails on its size.
    if (args.text.size() != 1 || !DtmfCharIsValid(dtmf)) {
        // Only the length is logged, so the refused characters stay out of the log.
        BSP_LOGE(kTagTT, "StartDtmf string invalid, len:%d", static_cast<int>(args.text.size()));
        return BSP_ERR_INVALID_ARG;
    }
    return BSP_SUCCESS;
}

// Frame types by radio power mode; 0 marks a mode that is refused.
constexpr uint32_t kRadioPowerTypes[] = {
    ttmsg::kRadioPowerMode0Req, ttmsg::kRadioPowerMode1Req, 0, 0, ttmsg::kRadioPowerMode4Req, 0,
    ttmsg::kRadioPowerMode6Req,
};

// The range is tested before the table is read, as signed numbers, so a negative mode cannot turn
// into a large index. Modes 0, 1, 4 and 6 have a frame type; 2, 3, 5 and everything outside 0 to 6
// give 0.
uint32_t RadioPowerType(int mode) {
    return mode >= 0 && mode < static_cast<int>(std::size(kRadioPowerTypes))
               ? kRadioPowerTypes[mode]
               : 0;
}

// Uses the same lookup that BuildAtRequest later uses for the frame type, so the check and the
// type that is sent cannot disagree.
int CheckRadioPowerMode(const RequestArgs& args) {
    if (RadioPowerType(args.mode) == 0) {
        BSP_LOGE(kTagTT, "cfun - unknown type:%d", args.mode);
        return BSP_ERR_INVALID_ARG;
    }
    return BSP_SUCCESS;
}

// The order of the tests matters: ints[0] is read only once intCount is known to be 1, as an empty
// threshold list may come with a null pointer. HandleConfigSignalInfo sends every mode other than
// 1 to this row, so an unknown mode such as 2 is refused here.
int CheckSingleThreshold(const RequestArgs& args) {
    return args.mode == 0 && args.intCount == 1 && args.ints[0] >= 0
               ? BSP_SUCCESS
               : Refuse("ConfigSignalInfo Failure - invalid param");
}

// The count must be exactly 4. BuildAtRequest refuses only too few ints, so without this test a
// fifth threshold would be dropped silently.
int CheckMultiThreshold(const RequestArgs& args) {
    return args.mode == 1 && args.intCount == 4
               ? BSP_SUCCESS
               : Refuse("ConfigSignalInfo Failure - invalid param");
}

// Rows stand in the order of AtRequest. The radio power row alone carries type 0, as its type
// depends on the mode, and the two threshold rows share one frame type and differ in text and
// check.
constexpr AtRow kAtRows[] = {
    {AtRequest::kDial, ttmsg::kDialReq, SlotRule::kArgument, "ATD%s\r\n", 0, CheckDialNumber,
     "HandleDial", Shown::kMasked, "asprintf Dial Failure", nullptr},
    {AtRequest::kGetCurrentCalls, ttmsg::kGetCurrentCallsReq, SlotRule::kArgument, "AT+CLCC\r\n", 0,
     nullptr, "HandleGetCurrentCalls", Shown::kText, "asprintf GetCurrentCalls Failure", nullptr},
    {AtRequest::kAcceptCall, ttmsg::kAcceptCallReq, SlotRule::kArgument, "ATA\r\n", 0, nullptr,
     "HandleAcceptCall", Shown::kText, "asprintf Accept Failure", nullptr},
    {AtRequest::kHangupCall, ttmsg::kHangupCallReq, SlotRule::kArgument, "ATH\r\n", 0, nullptr,
     "HandleHangupCall", Shown::kText, "asprintf Hangup Failure", nullptr},
    {AtRequest::kCallRelCause, ttmsg::kCallRelCauseReq, SlotRule::kArgument, "AT+CEND?\r\n", 0,
     nullptr, "HandleGetVoiceCallRelCauseReq", Shown::kText,
     "asprintf GetLastCallFailCause Failure", nullptr},
    {AtRequest::kStartDtmf, ttmsg::kStartDtmfReq, SlotRule::kArgument, "AT+VTS=0,\"%s\"\r\n", 0,
     CheckDtmf, nullptr, Shown::kNothing, "StartDtmf Allocate Failure", nullptr},
    {AtRequest::kStopDtmf, ttmsg::kStopDtmfReq, SlotRule::kArgument, "AT+VTS=1\r\n", 0, nullptr,
     nullptr, Shown::kNothing, "StopDtmf Allocate Failure", nullptr},
    {AtRequest::kSendSms, ttmsg::kSendSmsReq, SlotRule::kArgument, "AT+CMGS=%d\r%s\r\n", 1,
     CheckPdu, "HandleSendSms", Shown::kMasked, "asprintf mo sms Failure", nullptr},
    {AtRequest::kSmscAddress, ttmsg::kSmscAddressReq, SlotRule::kNone, "AT+CSCA=%s\r\n", 0,
     CheckSmscAddress, "HandleSendSmscAddress", Shown::kText, "asprintf smsc address Failure",
     nullptr},
    {AtRequest::kRadioPower, 0, SlotRule::kArgument, "AT+CFUN=%d\r\n", 1, CheckRadioPowerMode,
     "HandleSetRadioPower", Shown::kText, "asprintf SetRadioPower Failure", nullptr},
    {AtRequest::kCmerFilter, ttmsg::kSetCmerFilterReq, SlotRule::kArgument, "AT+CMER=2,0,0,%d,0\r\n",
     1, nullptr, "set filter cmer", Shown::kText, "asprintf set filter cmer Failure", nullptr},
    {AtRequest::kCregFilter, ttmsg::kSetCregFilterReq, SlotRule::kArgument, "AT+CREG=%d\r\n", 1,
     nullptr, "set filter creg", Shown::kText, "asprintf set filter creg Failure", nullptr},
    {AtRequest::kGetSignalStrength, ttmsg::kGetSignalReq, SlotRule::kArgument, "AT+CESQ\r\n", 0,
     nullptr, "HandleGetSignalStrength", Shown::kText, "asprintf GetSignalStrength Failure",
     "Build GetSignalStrength Failure"},
    {AtRequest::kSingleThreshold, ttmsg::kConfigSignalReq, SlotRule::kArgument,
     "AT+THRESH=0,%d\r\n", 1, CheckSingleThreshold, "ConfigSignalInfo", Shown::kText,
     "asprintf single threash ConfigSignalInfo Failure", nullptr},
    {AtRequest::kMultiThreshold, ttmsg::kConfigSignalReq, SlotRule::kArgument,
     "AT+THRESH=1,%d,%d,%d,%d\r\n", 4, CheckMultiThreshold, "ConfigSignalInfo", Shown::kText,
     "asprintf multi threash ConfigSignalInfo Failure", nullptr},
    {AtRequest::kGetRegState, ttmsg::kGetRegStateReq, SlotRule::kArgument, "AT+CREG?\r\n", 0,
     nullptr, "HandleGetRegistrationState", Shown::kText, "asprintf GetRegistrationState Failure",
     nullptr},
    {AtRequest::kGetStackVer, ttmsg::kGetStackVerReq, SlotRule::kArgument, "AT+CGMR\r\n", 0,
     nullptr, "HandleGetStackVer", Shown::kText, "asprintf GetStackVer Failure", nullptr},
};

// Every row sits at its id, and its format takes exactly what the row says:
// at most one %s, `ints` times %d, no other conversion.
constexpr bool RowsMatchTheirFormats() {
    // Evaluated at compile time, so a misplaced row or a wrong int count stops the build and never
    // shows up as a wrong command at run time.
    for (size_t i = 0; i < std::size(kAtRows); ++i) {
        const AtRow& row = kAtRows[i];
        if (static_cast<size_t>(row.id) != i) {
            return false;
        }
        size_t texts = 0;
        size_t ints = 0;
        for (const char* p = row.format; *p != '\0'; ++p) {
            if (*p != '%') {
                continue;
            }
            // Steps onto the conversion character. A format ending in a lone '%' lands on its NUL
            // here and is rejected below, before the loop could step past the end.
            ++p;
            if (*p == 's') {
                ++texts;
            } else if (*p == 'd') {
                ++ints;
            } else {
                return false;
            }
        }
        // A masked row without a text argument would leave secretAt at 0, and its debug line would
        // show nothing but the mask.
        if (texts > 1 || ints != row.ints || (row.shown == Shown::kMasked && texts != 1)) {
            return false;
        }
    }
    return true;
}
// BuildAtRequest and SendFailureText index the table by id, and Render takes any conversion other
// than %s for %d; both rely on this assertion.
static_assert(RowsMatchTheirFormats(), "request rows and formats disagree");

// The row's text; `secretAt` is where the text argument begins. Throws only
// std::bad_alloc.
std::string Render(const AtRow& row, const RequestArgs& args, size_t* secretAt) {
    // Traced for kSendSms with the int 10: the literal "AT+CMGS=" gives 8 characters, the number
    // makes 10, the \r makes 11, so secretAt becomes 11 and the PDU is appended from there.
    std::string text;
    size_t nextInt = 0;
    for (const char* p = row.format; *p != '\0'; ++p) {
        if (*p != '%') {
            text.push_back(*p);
            continue;
        }
        ++p;
        if (*p == 's') {
            *secretAt = text.size();
            // Appended with its size, because a string_view need not end in a NUL.
            text.append(args.text.data(), args.text.size());
        } else {
            // The index needs no test here: BuildAtRequest has compared intCount with the row's
            // count, and the format holds exactly that many %d.
            text += std::to_string(args.ints[nextInt++]);
        }
    }
    return text;
}

// The debug line's text: for a masked row the command up to its secret
// argument, without the line control in front of it.
std::string ShownText(const AtRow& row, const std::string& text, size_t secretAt) {
    if (row.shown != Shown::kMasked) {
        return text;
    }
    // For an SMS with count 10 secretAt is 11; the loop steps back over the \r to 10, and the line
    // reads "AT+CMGS=10" plus the mask. For a dial command the character before the number is 'D',
    // so the cut stays at 3, after "ATD".
    size_t end = secretAt;
    // The cast keeps bytes from 0x80 up from counting as control characters where char is signed.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) < 0x20) {
        --end;
    }
    return text.substr(0, end) + bsp::text::kMasked;
}

}  // namespace

// The order is fixed: the row's check, the int count, the text, then type and slot. `out` must not
// be null, and it is complete only when BSP_SUCCESS is returned; after a later failure it may be
// partly changed.
int BuildAtRequest(AtRequest id, int slotId, const RequestArgs& args, BuiltRequest* out) {
    // There is no bounds test, so `id` must be one of the enumerators.
    const AtRow& row = kAtRows[static_cast<size_t>(id)];
    if (row.check != nullptr) {
        const int refused = row.check(args);
        if (refused != BSP_SUCCESS) {
            return refused;
        }
    }
    // Keeps Render from reading past `ints`; a caller that passes no ints for a %d row ends here.
    // Surplus ints are not refused at this point, only by a row's own check.
    if (args.intCount < row.ints) {
        BSP_LOGE(kTagTT, "%s", row.formatFailure);
        return BSP_ERR_REQUEST_REFUSED;
    }
    try {
        size_t secretAt = 0;
        out->text = Render(row, args, &secretAt);
        // A null logName must not reach the %s of the log call. The DTMF rows have none, so the
        // keys pressed are not logged here.
        if (row.logName != nullptr && row.shown != Shown::kNothing) {
            BSP_LOGD(kTagTT, "%s - %s", row.logName, ShownText(row, out->text, secretAt).c_str());
        }
    } catch (const std::bad_alloc&) {
        // The debug text is built inside the same try block, so running out of memory for the log
        // line refuses the request as well, even though its own text was ready.
        BSP_LOGE(kTagTT, "%s", row.formatFailure);
        return BSP_ERR_REQUEST_REFUSED;
    }
    // Only the radio power row takes the second branch, and CheckRadioPowerMode has already
    // refused the modes for which the lookup gives 0.
    out->msgType = row.msgType != 0 ? row.msgType : RadioPowerType(args.mode);
    out->slotId = row.slot == SlotRule::kArgument ? slotId : ttmsg::kNoSlot;
    return BSP_SUCCESS;
}

const char* SendFailureText(AtRequest id) {
    return kAtRows[static_cast<size_t>(id)].sendFailure;
}

// A PDU of 24 characters gives (24 - 4) / 2 = 10. The length is clamped before the narrowing cast,
// and the subtraction is signed, so a text shorter than 4 characters does not wrap to a huge
// count: an empty one gives -2.
int32_t SmsCount(size_t pduLength) {
    const int32_t length = pduLength > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                               ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(pduLength);
    return (length - 4) / 2;
}

// The result fills the fourth field of "AT+CMER=2,0,0,%d,0": filter 3 gives 2, filter 2 gives 0.
// Other bits are ignored.
int SignalIndFilter(int filter) {
    return (filter & 0x1) != 0 ? 2 : 0;
}

// The result goes into "AT+CREG=%d": filter 2 gives 2, filter 1 gives 1. It is never 0, so a
// cleared bit lowers the setting to 1 and does not send 0.
int SrvStateIndFilter(int filter) {
    return (filter & 0x2) != 0 ? 2 : 1;
}

bool ScaleCoordinate(double value, int32_t* out) {
    // 39.9087 becomes 39908 and -1.2345 becomes -1234, as the fraction is cut and not rounded.
    const double scaled = std::trunc(value * 1000.0);
    // The condition is written as a negated "in range" because every comparison with NaN is false,
    // so NaN is refused too. The test must precede the cast: converting a double outside the int32
    // range is undefined. `out` keeps its value on refusal.
    if (!(scaled >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          scaled <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return false;
    }
    *out = static_cast<int32_t>(scaled);
    return true;
}

namespace {

// Voice block: kind 2, the voice length, then the voice bytes.
struct VoiceHead {
    int32_t kind;
    int32_t length;
};
// The struct is sent as its raw bytes, so its layout is the wire format; padding or a moved field
// would shift what the receiver reads.
static_assert(sizeof(VoiceHead) == 8 && offsetof(VoiceHead, length) == 4, "voice head layout");

// Copied into the frame as it lies in memory, first value in front, always 8 bytes.
struct GpsPayload {
    int32_t first;
    int32_t second;
};
static_assert(sizeof(GpsPayload) == 8 && offsetof(GpsPayload, second) == 4, "GPS payload layout");

}  // namespace

int EncodeUplinkVoice(ttframe::OutFrame& frame, int32_t length, const unsigned char* voice) {
    // A negative length would turn into a huge size in the cast below.
    if (length < 0) {
        return BSP_ERR_SAFE_COPY;
    }
    const VoiceHead head{2, length};
    // The two pieces form one payload of 8 + length bytes, so 100 voice bytes make 108. `voice`
    // must hold at least `length` bytes; that is the caller's duty, and
    // HandleSendUplinkVoiceStream checks it.
    return frame.Encode(ttmsg::kUplinkVoiceReq, 0,
                        {{&head, sizeof(head)}, {voice, static_cast<size_t>(length)}});
}

int EncodeGpsInfo(ttframe::OutFrame& frame, int32_t first, int32_t second) {
    const GpsPayload payload{first, second};
    return frame.Encode(ttmsg::kGpsInfoReq, 0, {{&payload, sizeof(payload)}});
}

namespace {

using bsp::log::kTagTT;
using tt::AtRequest;
using tt::RequestArgs;

constexpr size_t kGpsBufSize = 128;
constexpr int kMaxVoiceLength = 1004;
constexpr int kMaxPayload = static_cast<int>(ttframe::kMaxPayloadLen);

// Builds the request and sends it as one frame.
int SendAt(Core& core, AtRequest id, int slotId, const RequestArgs& args) {
    // Owns the text, so the bytes passed on below stay valid until the send call has returned.
    tt::BuiltRequest request;
    const int built = tt::BuildAtRequest(id, slotId, args, &request);
    if (built != BSP_SUCCESS) {
        return built;
    }
    // A text too long for the length field still reaches the size check of
    // the link and is refused there.
    const size_t size = request.text.size();
    const unsigned int length = size > std::numeric_limits<unsigned int>::max()
                                    ? std::numeric_limits<unsigned int>::max()
                                    : static_cast<unsigned int>(size);
    const int ret =
        EncodeGenFrameAndSend(core, request.slotId, request.msgType, length, request.text.data());
    // Only the signal strength row has such a text; for the others the return code alone carries
    // the failure out of here.
    if (ret != BSP_SUCCESS && tt::SendFailureText(id) != nullptr) {
        BSP_LOGE(kTagTT, "%s:%d", tt::SendFailureText(id), ret);
    }
    return ret;
}

// The result only points into `text`, so the string must outlive the arguments. The callers below
// pass it on within the same call.
RequestArgs Text(const std::string& text) {
    RequestArgs args;
    args.text = text;
    return args;
}

// Keeps the pointer and does not copy the numbers, so the ints must live until SendAt returns.
// `mode` matters only to the radio power and threshold rows.
RequestArgs Ints(const int* ints, size_t count, int mode = 0) {
    RequestArgs args;
    args.ints = ints;
    args.intCount = count;
    args.mode = mode;
    return args;
}

}  // namespace

int HandleDial(Core& core, int slotId, const std::string& number) {
    return SendAt(core, AtRequest::kDial, slotId, Text(number));
}

int HandleGetCurrentCalls(Core& core, int slotId) {
    return SendAt(core, AtRequest::kGetCurrentCalls, slotId, {});
}

int HandleAcceptCall(Core& core, int slotId) {
    return SendAt(core, AtRequest::kAcceptCall, slotId, {});
}

int HandleHangupCall(Core& core, int slotId) {
    return SendAt(core, AtRequest::kHangupCall, slotId, {});
}

int HandleGetVoiceCallRelCauseReq(Core& core, int slotId) {
    return SendAt(core, AtRequest::kCallRelCause, slotId, {});
}

// The key "5" goes out as AT+VTS=0,"5". A longer string is refused by CheckDtmf and is not sent
// key by key.
int HandleStartDtmf(Core& core, int slotId, const std::string& dtmf) {
    return SendAt(core, AtRequest::kStartDtmf, slotId, Text(dtmf));
}

int HandleStopDtmf(Core& core, int slotId) {
    return SendAt(core, AtRequest::kStopDtmf, slotId, {});
}

int HandleSendSms(Core& core, int slotId, const std::string& pdu) {
    // The count comes from the number of characters in the PDU, two to a byte, and must be a named
    // variable because the arguments keep its address.
    const int count = tt::SmsCount(pdu.size());
    RequestArgs args = Ints(&count, 1);
    // This row is the one that takes both a number and a text, so the text is added after Ints has
    // set the number.
    args.text = pdu;
    return SendAt(core, AtRequest::kSendSms, slotId, args);
}

int HandleSendSmscAddress(Core& core, const std::string& address) {
    return SendAt(core, AtRequest::kSmscAddress, ttmsg::kNoSlot, Text(address));
}

// The mode is passed twice: as the number in "AT+CFUN=%d" and as the key to the frame type. Mode 4
// yields the same type and text that CpPowerOff sends, but the tracking of the power-off answer
// belongs to CpPowerOff.
int HandleSetRadioPower(Core& core, int slotId, int mode) {
    return SendAt(core, AtRequest::kRadioPower, slotId, Ints(&mode, 1, mode));
}

int GetSignalIndFilter(int filter) {
    return tt::SignalIndFilter(filter);
}

int GetSrvStateIndFilter(int filter) {
    return tt::SrvStateIndFilter(filter);
}

// One filter becomes two frames: filter 1 sends a CMER value of 2 and then a CREG value of 1. If
// the first send fails the second is not tried; if the second fails, the first has already gone
// out and is not taken back.
int HandleSetIndFilter(Core& core, int slotId, int filter) {
    const int signal = tt::SignalIndFilter(filter);
    const int ret = SendAt(core, AtRequest::kCmerFilter, slotId, Ints(&signal, 1));
    if (ret != BSP_SUCCESS) {
        return ret;
    }
    const int srvState = tt::SrvStateIndFilter(filter);
    return SendAt(core, AtRequest::kCregFilter, slotId, Ints(&srvState, 1));
}

int HandleGetSignalStrength(Core& core, int slotId) {
    return SendAt(core, AtRequest::kGetSignalStrength, slotId, {});
}

int HandleConfigSignalInfo(Core& core, int slotId, int mode, const std::vector<int>& thresholds) {
    // Every mode but 1 picks the single row, whose check then accepts only mode 0: mode 0 with {5}
    // sends "AT+THRESH=0,5", while mode 2 is refused.
    const AtRequest id = mode == 1 ? AtRequest::kMultiThreshold : AtRequest::kSingleThreshold;
    return SendAt(core, id, slotId, Ints(thresholds.data(), thresholds.size(), mode));
}

int HandleGetRegistrationState(Core& core, int slotId) {
    return SendAt(core, AtRequest::kGetRegState, slotId, {});
}

int HandleGetStackVer(Core& core, int slotId) {
    return SendAt(core, AtRequest::kGetStackVer, slotId, {});
}

// Sends the first `length` bytes of `voice`, which may hold more. The test for a length below 1
// comes first, so the later cast to size_t sees no negative number.
int HandleSendUplinkVoiceStream(Core& core, int length, const std::vector<unsigned char>& voice) {
    // Never read past the caller's bytes, whatever the length says.
    if (length < 1 || length > kMaxVoiceLength || static_cast<size_t>(length) > voice.size()) {
        BSP_LOGE(kTagTT, "invalid uplink voice length:%d", length);
        return BSP_ERR_INVALID_LEN;
    }
    ttframe::OutFrame frame(ttframe::kSyncFrameBufLen);
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "Malloc uplink voice Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (tt::EncodeUplinkVoice(frame, length, voice.data()) != BSP_SUCCESS) {
        return BSP_ERR_SAFE_COPY;
    }
    const int ret = core.link.Send(frame.Data());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Send UplinkVoiceStream Failure:%d", ret);
    }
    return ret;
}

// Both values are scaled before a frame exists, so a bad second coordinate means that nothing is
// sent. 1.5 and -2.25 go out as 1500 and -2250.
int HandleSetGpsInfo(Core& core, const double& first, const double& second) {
    int32_t scaledFirst = 0;
    int32_t scaledSecond = 0;
    // A coordinate beyond the int32 range (or not a number) has no wire value.
    if (!tt::ScaleCoordinate(first, &scaledFirst) || !tt::ScaleCoordinate(second, &scaledSecond)) {
        BSP_LOGE(kTagTT, "SetGpsInfo invalid coordinate");
        return BSP_ERR_REQUEST_REFUSED;
    }
    ttframe::OutFrame frame(kGpsBufSize);
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "SetGpsInfo Malloc Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (tt::EncodeGpsInfo(frame, scaledFirst, scaledSecond) != BSP_SUCCESS) {
        return BSP_ERR_SAFE_COPY;
    }
    const int ret = core.link.Send(frame.Data());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "SetGpsInfo Failure:%d", ret);
    }
    return ret;
}

// The data is binary and may contain zero bytes, so its extent comes from `length` alone; surplus
// bytes in `data` are not sent.
int HandleSendSimAuthInfoRsp(Core& core, int slotId, int length,
                             const std::vector<unsigned char>& data) {
    // Never read past the caller's bytes, whatever the length says.
    if (length < 1 || length > kMaxPayload || static_cast<size_t>(length) > data.size()) {
        BSP_LOGE(kTagTT, "invalid SendSimAuthInfoRsp length:%d", length);
        return BSP_ERR_REQUEST_REFUSED;
    }
    const int ret =
        EncodeGenFrameAndSend(core, slotId, ttmsg::kSimAuthRsp, static_cast<unsigned int>(length),
                              reinterpret_cast<const char*>(data.data()));
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Build SendSimAuthInfoRsp Failure:%d", ret);
    }
    return ret;
}

int HandleSendDcxo(Core& core, int value) {
    if (value == BSP_MISSING_VALUE) {
        BSP_LOGE(kTagTT, "dcxo invalid");
        return BSP_ERR_REQUEST_REFUSED;
    }
    // A fixed 4-byte copy, so the payload size does not depend on the width of int. Its raw bytes
    // serve both the frame and the fault record.
    int32_t dcxo = value;
    const int ret = EncodeGenFrameAndSend(core, ttmsg::kNoSlot, ttmsg::kDcxoReq, sizeof(dcxo),
                                          reinterpret_cast<const char*>(&dcxo));
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Build SendDcxo:%d", ret);
        return ret;
    }
    // Reached only after a successful send, so a value that was not sent leaves no record. The
    // frame itself carries no slot; the record takes the current one from `core`.
    FtrFaultHandleMsg(FTR_DCXO, core.slotId.load(), &dcxo);
    return ret;
}

int HandleSetString(Core& core, int msgType, int slotId, int length, const std::string& text) {
    // The bytes sent are the text up to its first NUL, and that NUL; a length
    // beyond them would read past the caller's data.
    const size_t available = strlen(text.c_str()) + 1;
    if (length < 1 || length > kMaxPayload || static_cast<size_t>(length) > available) {
        BSP_LOGE(kTagTT, "SetByte invalid Msg:0x%x length:%d", static_cast<unsigned int>(msgType),
                 length);
        return BSP_ERR_REQUEST_REFUSED;
    }
    const int ret = EncodeGenFrameAndSend(core, slotId, static_cast<unsigned int>(msgType),
                                          static_cast<unsigned int>(length), text.c_str());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "SetString Build Failure:%d Msg:0x%x", ret,
                 static_cast<unsigned int>(msgType));
    }
    return ret;
}

int HandleSendAtMsg(Core& core, const std::string& command, std::string& answer) {
    if (command.empty()) {
        BSP_LOGE(kTagTT, "SendAtMsg string is null");
        return BSP_ERR_INVALID_LEN;
    }
    std::string text;
    try {
        // Copying through c_str() cuts the command at an embedded NUL. The text is passed on as a
        // C string below, so a NUL kept here would hide the line end appended after it.
        text = command.c_str();
        text += "\r\n";
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTagTT, "SendAtMsg Allocate Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    // The exchange is outside the try block, which covers only the building of the text. `text`
    // has to stay alive until this call returns.
    return SndCommAtCmdMsg(core, ttmsg::kAtPassThroughReq, text.c_str(), true, answer);
}

}  // namespace bspserv::tt
