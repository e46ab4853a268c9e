// Modem requests: each builds one AT text (or a small binary block) and
// hands it to the link; the answers come back through the dispatcher.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "adaptee/tt/tt_adaptee_impl.h"
#include "adaptee/tt/tt_frame.h"
#include "adaptee/tt/tt_msg_types.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "common/text.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "tt_adaptee.h"

namespace bspserv {
namespace {

using bsp::log::kTagTT;

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using AllocText = std::unique_ptr<char, FreeDeleter>;

// A freshly allocated formatted text, or null when formatting fails.
__attribute__((format(printf, 1, 2))) AllocText FormatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    int n = vasprintf(&text, fmt, args);
    va_end(args);
    if (n < 0) {
        return AllocText(nullptr);
    }
    return AllocText(text);
}

// The payload is the text without its NUL. A text too long for the length
// field still reaches the size check of the link and is refused there.
int SendText(TTAdaptee& tt, int slotId, uint32_t type, const char* text) {
    size_t len = strlen(text);
    unsigned int length = len > std::numeric_limits<unsigned int>::max()
                              ? std::numeric_limits<unsigned int>::max()
                              : static_cast<unsigned int>(len);
    return tt.EncodeGenFrameAndSend(slotId, type, length, text);
}

// A line end or other control byte inside a number, address or PDU would end
// the AT command early and start another one in the stack.
bool HasControlChar(const std::string& text) {
    return bsp::text::HasControlChars(text);
}

// Requests whose text is a fixed command followed by "\r\n".
struct FixedRequest {
    const char* name;  // debug line "<name> - <text>"; null for none
    const char* command;
    uint32_t type;
    const char* formatFailure;
    const char* sendFailure;  // error line "<text>:<code>" when the send fails; null for none
};

enum FixedRequestId {
    kReqGetCurrentCalls,
    kReqAcceptCall,
    kReqHangupCall,
    kReqCallRelCause,
    kReqStopDtmf,
    kReqGetSignalStrength,
    kReqGetRegistrationState,
    kReqGetStackVer,
};

constexpr FixedRequest kFixedRequests[] = {
    {"HandleGetCurrentCalls", "AT+CLCC", ttmsg::kGetCurrentCallsReq,
     "asprintf GetCurrentCalls Failure", nullptr},
    {"HandleAcceptCall", "ATA", ttmsg::kAcceptCallReq, "asprintf Accept Failure", nullptr},
    {"HandleHangupCall", "ATH", ttmsg::kHangupCallReq, "asprintf Hangup Failure", nullptr},
    {"HandleGetVoiceCallRelCauseReq", "AT+CEND?", ttmsg::kCallRelCauseReq,
     "asprintf GetLastCallFailCause Failure", nullptr},
    {nullptr, "AT+VTS=1", ttmsg::kStopDtmfReq, "StopDtmf Allocate Failure", nullptr},
    {"HandleGetSignalStrength", "AT+CESQ", ttmsg::kGetSignalReq,
     "asprintf GetSignalStrength Failure", "Build GetSignalStrength Failure"},
    {"HandleGetRegistrationState", "AT+CREG?", ttmsg::kGetRegStateReq,
     "asprintf GetRegistrationState Failure", nullptr},
    {"HandleGetStackVer", "AT+CGMR", ttmsg::kGetStackVerReq, "asprintf GetStackVer Failure",
     nullptr},
};

int SendFixed(TTAdaptee& tt, int slotId, FixedRequestId id) {
    const FixedRequest& req = kFixedRequests[id];
    AllocText text = FormatText("%s\r\n", req.command);
    if (!text) {
        BSP_LOGE(kTagTT, "%s", req.formatFailure);
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (req.name != nullptr) {
        BSP_LOGD(kTagTT, "%s - %s", req.name, text.get());
    }
    int ret = SendText(tt, slotId, req.type, text.get());
    if (ret != BSP_SUCCESS && req.sendFailure != nullptr) {
        BSP_LOGE(kTagTT, "%s:%d", req.sendFailure, ret);
    }
    return ret;
}

// Frame types by radio power mode; 0 marks a mode that is refused.
constexpr uint32_t kRadioPowerTypes[] = {
    ttmsg::kRadioPowerMode0Req, ttmsg::kRadioPowerMode1Req, 0, 0, ttmsg::kRadioPowerMode4Req, 0,
    ttmsg::kRadioPowerMode6Req,
};

// Voice block: kind 2, the voice length, then the voice bytes.
struct VoiceHead {
    int32_t kind;
    int32_t length;
};
static_assert(sizeof(VoiceHead) == 8, "voice block head is 8 bytes");

struct GpsPayload {
    int32_t first;
    int32_t second;
};
static_assert(sizeof(GpsPayload) == 8 && offsetof(GpsPayload, second) == 4, "GPS payload layout");

constexpr size_t kGpsBufSize = 128;
constexpr int kMaxVoiceLength = 1004;
constexpr int kMaxPayload = static_cast<int>(ttframe::kMaxPayloadLen);

// Coordinate x 1000, truncated toward zero; false when it has no int32 value.
bool ScaleCoordinate(double value, int32_t* out) {
    double scaled = std::trunc(value * 1000.0);
    if (!(scaled >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          scaled <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return false;
    }
    *out = static_cast<int32_t>(scaled);
    return true;
}

}  // namespace

int TTAdaptee::HandleDial(int slotId, const std::string& number) {
    if (HasControlChar(number)) {
        BSP_LOGE(kTagTT, "HandleDial number has a control character");
        return BSP_ERR_INVALID_ARG;
    }
    AllocText text = FormatText("%s%s\r\n", "ATD", number.c_str());
    if (!text) {
        BSP_LOGE(kTagTT, "asprintf Dial Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "HandleDial - %s****", "ATD");
    return SendText(*this, slotId, ttmsg::kDialReq, text.get());
}

int TTAdaptee::HandleGetCurrentCalls(int slotId) {
    return SendFixed(*this, slotId, kReqGetCurrentCalls);
}

int TTAdaptee::HandleAcceptCall(int slotId) {
    return SendFixed(*this, slotId, kReqAcceptCall);
}

int TTAdaptee::HandleHangupCall(int slotId) {
    return SendFixed(*this, slotId, kReqHangupCall);
}

int TTAdaptee::HandleGetVoiceCallRelCauseReq(int slotId) {
    return SendFixed(*this, slotId, kReqCallRelCause);
}

int TTAdaptee::HandleStartDtmf(int slotId, const std::string& dtmf) {
    if (dtmf.size() != 1 || !DtmfCharIsValid(dtmf.c_str())) {
        BSP_LOGE(kTagTT, "StartDtmf string invalid, len:%d", static_cast<int>(dtmf.size()));
        return BSP_ERR_INVALID_ARG;
    }
    AllocText text = FormatText("%s\"%s\"\r\n", "AT+VTS=0,", dtmf.c_str());
    if (!text) {
        BSP_LOGE(kTagTT, "StartDtmf Allocate Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    return SendText(*this, slotId, ttmsg::kStartDtmfReq, text.get());
}

int TTAdaptee::HandleStopDtmf(int slotId) {
    return SendFixed(*this, slotId, kReqStopDtmf);
}

int TTAdaptee::HandleSendSms(int slotId, const std::string& pdu) {
    if (HasControlChar(pdu)) {
        BSP_LOGE(kTagTT, "HandleSendSms pdu has a control character");
        return BSP_ERR_INVALID_ARG;
    }
    int32_t pduLen = pdu.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                         ? std::numeric_limits<int32_t>::max()
                         : static_cast<int32_t>(pdu.size());
    int32_t count = (pduLen - 4) / 2;
    AllocText text = FormatText("%s%d\r%s\r\n", "AT+CMGS=", count, pdu.c_str());
    if (!text) {
        BSP_LOGE(kTagTT, "asprintf mo sms Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "HandleSendSms - %s%d****", "AT+CMGS=", count);
    return SendText(*this, slotId, ttmsg::kSendSmsReq, text.get());
}

int TTAdaptee::HandleSendSmscAddress(const std::string& address) {
    if (HasControlChar(address)) {
        BSP_LOGE(kTagTT, "HandleSendSmscAddress address has a control character");
        return BSP_ERR_INVALID_ARG;
    }
    AllocText text = FormatText("%s%s\r\n", "AT+CSCA=", address.c_str());
    if (!text) {
        BSP_LOGE(kTagTT, "asprintf smsc address Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "HandleSendSmscAddress - %s", text.get());
    return SendText(*this, ttmsg::kNoSlot, ttmsg::kSmscAddressReq, text.get());
}

int TTAdaptee::HandleSetRadioPower(int slotId, int mode) {
    constexpr int kModes = static_cast<int>(sizeof(kRadioPowerTypes) / sizeof(kRadioPowerTypes[0]));
    if (mode < 0 || mode >= kModes || kRadioPowerTypes[mode] == 0) {
        BSP_LOGE(kTagTT, "cfun - unknown type:%d", mode);
        return BSP_ERR_INVALID_ARG;
    }
    AllocText text = FormatText("%s%d\r\n", "AT+CFUN=", mode);
    if (!text) {
        BSP_LOGE(kTagTT, "asprintf SetRadioPower Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "HandleSetRadioPower - %s", text.get());
    return SendText(*this, slotId, kRadioPowerTypes[mode], text.get());
}

int TTAdaptee::GetSignalIndFilter(int filter) {
    return (filter & 0x1) != 0 ? 2 : 0;
}

int TTAdaptee::GetSrvStateIndFilter(int filter) {
    return (filter & 0x2) != 0 ? 2 : 1;
}

int TTAdaptee::HandleSetIndFilter(int slotId, int filter) {
    AllocText cmer = FormatText("%s%d%s\r\n", "AT+CMER=2,0,0,", GetSignalIndFilter(filter), ",0");
    if (!cmer) {
        BSP_LOGE(kTagTT, "asprintf set filter cmer Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "set filter cmer - %s", cmer.get());
    int ret = SendText(*this, slotId, ttmsg::kSetCmerFilterReq, cmer.get());
    if (ret != BSP_SUCCESS) {
        return ret;
    }
    cmer.reset();

    AllocText creg = FormatText("%s%d\r\n", "AT+CREG=", GetSrvStateIndFilter(filter));
    if (!creg) {
        BSP_LOGE(kTagTT, "asprintf set filter creg Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    BSP_LOGD(kTagTT, "set filter creg - %s", creg.get());
    return SendText(*this, slotId, ttmsg::kSetCregFilterReq, creg.get());
}

int TTAdaptee::HandleGetSignalStrength(int slotId) {
    return SendFixed(*this, slotId, kReqGetSignalStrength);
}

int TTAdaptee::HandleConfigSignalInfo(int slotId, int mode, const std::vector<int>& thresholds) {
    bool multi = mode == 1 && thresholds.size() == 4;
    bool single = mode == 0 && thresholds.size() == 1 && thresholds[0] >= 0;
    if (!multi && !single) {
        BSP_LOGE(kTagTT, "ConfigSignalInfo Failure - invalid param");
        return BSP_ERR_INVALID_ARG;
    }
    AllocText text;
    if (multi) {
        text = FormatText("%s%d,%d,%d,%d,%d\r\n", "AT+THRESH=", 1, thresholds[0], thresholds[1],
                          thresholds[2], thresholds[3]);
        if (!text) {
            BSP_LOGE(kTagTT, "asprintf multi threash ConfigSignalInfo Failure");
            return BSP_ERR_REQUEST_REFUSED;
        }
    } else {
        text = FormatText("%s%d,%d\r\n", "AT+THRESH=", 0, thresholds[0]);
        if (!text) {
            BSP_LOGE(kTagTT, "asprintf single threash ConfigSignalInfo Failure");
            return BSP_ERR_REQUEST_REFUSED;
        }
    }
    BSP_LOGD(kTagTT, "ConfigSignalInfo - %s", text.get());
    return SendText(*this, slotId, ttmsg::kConfigSignalReq, text.get());
}

int TTAdaptee::HandleGetRegistrationState(int slotId) {
    return SendFixed(*this, slotId, kReqGetRegistrationState);
}

int TTAdaptee::HandleGetStackVer(int slotId) {
    return SendFixed(*this, slotId, kReqGetStackVer);
}

int TTAdaptee::HandleSendUplinkVoiceStream(int length, const std::vector<unsigned char>& voice) {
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
    const VoiceHead head{2, length};
    if (frame.Encode(ttmsg::kUplinkVoiceReq, 0,
                     {{&head, sizeof(head)}, {voice.data(), static_cast<size_t>(length)}}) !=
        BSP_SUCCESS) {
        return BSP_ERR_SAFE_COPY;
    }
    int ret = m_impl->link.Send(frame.Data());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Send UplinkVoiceStream Failure:%d", ret);
    }
    return ret;
}

int TTAdaptee::HandleSetGpsInfo(const double& first, const double& second) {
    GpsPayload payload{};
    // A coordinate beyond the int32 range (or not a number) has no wire value.
    if (!ScaleCoordinate(first, &payload.first) || !ScaleCoordinate(second, &payload.second)) {
        BSP_LOGE(kTagTT, "SetGpsInfo invalid coordinate");
        return BSP_ERR_REQUEST_REFUSED;
    }
    ttframe::OutFrame frame(kGpsBufSize);
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "SetGpsInfo Malloc Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    if (frame.Encode(ttmsg::kGpsInfoReq, 0, {{&payload, sizeof(payload)}}) != BSP_SUCCESS) {
        return BSP_ERR_SAFE_COPY;
    }
    int ret = m_impl->link.Send(frame.Data());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "SetGpsInfo Failure:%d", ret);
    }
    return ret;
}

int TTAdaptee::HandleSendSimAuthInfoRsp(int slotId, int length,
                                        const std::vector<unsigned char>& data) {
    // Never read past the caller's bytes, whatever the length says.
    if (length < 1 || length > kMaxPayload || static_cast<size_t>(length) > data.size()) {
        BSP_LOGE(kTagTT, "invalid SendSimAuthInfoRsp length:%d", length);
        return BSP_ERR_REQUEST_REFUSED;
    }
    int ret = EncodeGenFrameAndSend(slotId, ttmsg::kSimAuthRsp, static_cast<unsigned int>(length),
                                    reinterpret_cast<const char*>(data.data()));
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Build SendSimAuthInfoRsp Failure:%d", ret);
    }
    return ret;
}

int TTAdaptee::HandleSendDcxo(int value) {
    if (value == BSP_MISSING_VALUE) {
        BSP_LOGE(kTagTT, "dcxo invalid");
        return BSP_ERR_REQUEST_REFUSED;
    }
    int32_t dcxo = value;
    char payload[sizeof(dcxo)];
    if (bsp::MemcpyS(payload, sizeof(payload), &dcxo, sizeof(dcxo)) != 0) {
        BSP_LOGE(kTagTT, "CommandConstruct memcpy_s failed");
        return BSP_ERR_SAFE_COPY;
    }
    int ret = EncodeGenFrameAndSend(ttmsg::kNoSlot, ttmsg::kDcxoReq, sizeof(payload), payload);
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "Build SendDcxo:%d", ret);
        return ret;
    }
    FtrFaultHandleMsg(FTR_DCXO, m_impl->slotId.load(), &dcxo);
    return ret;
}

int TTAdaptee::HandleSetString(int msgType, int slotId, int length, const std::string& text) {
    // The bytes sent are the text up to its first NUL, and that NUL; a length
    // beyond them would read past the caller's data.
    size_t available = strlen(text.c_str()) + 1;
    if (length < 1 || length > kMaxPayload || static_cast<size_t>(length) > available) {
        BSP_LOGE(kTagTT, "SetByte invalid Msg:0x%x length:%d", static_cast<unsigned int>(msgType),
                 length);
        return BSP_ERR_REQUEST_REFUSED;
    }
    int ret = EncodeGenFrameAndSend(slotId, static_cast<unsigned int>(msgType),
                                    static_cast<unsigned int>(length), text.c_str());
    if (ret != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "SetString Build Failure:%d Msg:0x%x", ret,
                 static_cast<unsigned int>(msgType));
    }
    return ret;
}

int TTAdaptee::HandleSendAtMsg(const std::string& command, std::string& answer) {
    if (command.empty()) {
        BSP_LOGE(kTagTT, "SendAtMsg string is null");
        return BSP_ERR_INVALID_LEN;
    }
    AllocText text = FormatText("%s\r\n", command.c_str());
    if (!text) {
        BSP_LOGE(kTagTT, "SendAtMsg Allocate Failure");
        return BSP_ERR_REQUEST_REFUSED;
    }
    return SndCommAtCmdMsg(ttmsg::kAtPassThroughReq, text.get(), true, answer);
}

}  // namespace bspserv
