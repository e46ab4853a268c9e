#ifndef BSPADAPTEE_TT_MSG_TYPES_H
#define BSPADAPTEE_TT_MSG_TYPES_H

#include <cstdint>

// Message types of the frames exchanged with the TT protocol stack, the
// first header field of every frame. The upper digits name a family (0x102xx
// radio power, 0x103xx calls and DTMF, 0x104xx SMS, 0x105xx version, filters,
// signal and registration, 0x2xxxx voice, 0x4xxxx SIM authentication and
// SMSC, 0x5xxxx DCXO, 0x6xxxx GPS, 0x7xxxx CP and RF tests, 0x8xxxx AT
// pass-through); an answer carries its request's type + 1.
//
// A host matches what its message callback gets by these names: responses
// arrive with isInd false, indications with true. Record data and the
// synchronous answers never reach the callback; the adapter takes them.
namespace bspserv::ttmsg {

// Requests the adapter sends.
inline constexpr uint32_t kRadioPowerMode0Req = 0x10201;  // "AT+CFUN=0"
inline constexpr uint32_t kRadioPowerMode1Req = 0x10211;  // "AT+CFUN=1"
inline constexpr uint32_t kRadioPowerMode4Req = 0x10221;  // "AT+CFUN=4", also CpPowerOff
inline constexpr uint32_t kRadioPowerMode6Req = 0x10231;  // "AT+CFUN=6"
inline constexpr uint32_t kDialReq = 0x10301;             // "ATD<number>"
inline constexpr uint32_t kStartDtmfReq = 0x10307;        // "AT+VTS=0,\"<c>\""
inline constexpr uint32_t kStopDtmfReq = 0x10309;         // "AT+VTS=1"
inline constexpr uint32_t kAcceptCallReq = 0x10311;       // "ATA"
inline constexpr uint32_t kHangupCallReq = 0x10321;       // "ATH"
inline constexpr uint32_t kGetCurrentCallsReq = 0x10331;  // "AT+CLCC"
inline constexpr uint32_t kCallRelCauseReq = 0x10341;     // "AT+CEND?"
inline constexpr uint32_t kSendSmsReq = 0x10401;          // "AT+CMGS=<n>\r<pdu>"
inline constexpr uint32_t kGetStackVerReq = 0x10501;      // "AT+CGMR"
inline constexpr uint32_t kSetCmerFilterReq = 0x10504;    // "AT+CMER=2,0,0,<f>,0"
inline constexpr uint32_t kGetSignalReq = 0x10511;        // "AT+CESQ"
inline constexpr uint32_t kSetCregFilterReq = 0x10521;    // "AT+CREG=<n>"
inline constexpr uint32_t kGetRegStateReq = 0x10531;      // "AT+CREG?"
inline constexpr uint32_t kConfigSignalReq = 0x10541;     // "AT+THRESH=..."
inline constexpr uint32_t kUplinkVoiceReq = 0x20002;      // binary voice block
inline constexpr uint32_t kSimAuthRsp = 0x40202;          // binary SIM authentication data
inline constexpr uint32_t kSmscAddressReq = 0x40301;      // "AT+CSCA=<address>"
inline constexpr uint32_t kDcxoReq = 0x50001;             // 32-bit DCXO value
inline constexpr uint32_t kGpsInfoReq = 0x60201;          // two 32-bit coordinates
inline constexpr uint32_t kCpTestStartReq = 0x70101;
inline constexpr uint32_t kCpTestStopReq = 0x70103;
inline constexpr uint32_t kCpTestResultReq = 0x70105;
inline constexpr uint32_t kRfTestReq = 0x70107;         // RF test AT text
inline constexpr uint32_t kAtPassThroughReq = 0x80001;  // host AT text

// Responses, handed to the host's message callback with isInd false.
inline constexpr uint32_t kRadioPowerMode0Rsp = 0x10202;
inline constexpr uint32_t kRadioPowerMode1Rsp = 0x10212;
inline constexpr uint32_t kRadioPowerMode6Rsp = 0x10232;
inline constexpr uint32_t kDialRsp = 0x10302;
inline constexpr uint32_t kStartDtmfRsp = 0x10308;
inline constexpr uint32_t kStopDtmfRsp = 0x1030a;
inline constexpr uint32_t kAcceptCallRsp = 0x10312;
inline constexpr uint32_t kHangupCallRsp = 0x10322;
inline constexpr uint32_t kGetCurrentCallsRsp = 0x10332;
inline constexpr uint32_t kCallRelCauseRsp = 0x10342;
inline constexpr uint32_t kSendSmsRsp = 0x10402;
inline constexpr uint32_t kGetStackVerRsp = 0x10502;
inline constexpr uint32_t kSetCmerFilterRsp = 0x10505;
inline constexpr uint32_t kGetSignalRsp = 0x10512;
inline constexpr uint32_t kSetCregFilterRsp = 0x10522;
inline constexpr uint32_t kGetRegStateRsp = 0x10532;
inline constexpr uint32_t kConfigSignalRsp = 0x10542;

// Indications, handed to the host's message callback with isInd true. The
// adapter passes them on unread; their payloads are the host's business, so
// they are named by family and number.
inline constexpr uint32_t kCallInd04 = 0x10304;  // e.g. "\r\nRING\r\n"
inline constexpr uint32_t kCallInd05 = 0x10305;
inline constexpr uint32_t kCallInd06 = 0x10306;
inline constexpr uint32_t kCallInd33 = 0x10333;
inline constexpr uint32_t kSmsInd03 = 0x10403;
inline constexpr uint32_t kNetworkInd03 = 0x10503;
inline constexpr uint32_t kNetworkInd06 = 0x10506;
inline constexpr uint32_t kNetworkInd08 = 0x10508;
inline constexpr uint32_t kNetworkInd09 = 0x10509;
inline constexpr uint32_t kDownlinkVoiceInd = 0x20001;
inline constexpr uint32_t kSimAuthInd01 = 0x40101;
inline constexpr uint32_t kSimAuthInd02 = 0x40102;
inline constexpr uint32_t kDcxoInd = 0x50002;  // numbered as the DCXO answer, an indication
inline constexpr uint32_t kGpsInd = 0x60101;

// Record data, taken by the adapter for the fault and quality records.
inline constexpr uint32_t kPsInitRecord = 0x1050b;
inline constexpr uint32_t kSmsRecord = 0x1050d;
inline constexpr uint32_t kCallRecord = 0x1050e;
inline constexpr uint32_t kNetworkRecord = 0x1050f;
inline constexpr uint32_t kCpAbnormalRecord = 0x10510;
inline constexpr uint32_t kUeParamRecord = 0x10513;

// Synchronous answers, taken by the waiting call (CpPowerOff's wait, the
// tests, the AT exchange).
inline constexpr uint32_t kPowerOffRsp = 0x10222;  // also answers radio power mode 4
inline constexpr uint32_t kCpTestStartRsp = 0x70102;
inline constexpr uint32_t kCpTestStopRsp = 0x70104;
inline constexpr uint32_t kCpTestResultRsp = 0x70106;
inline constexpr uint32_t kRfTestRsp = 0x70108;
inline constexpr uint32_t kAtPassThroughRsp = 0x80002;

// Slot field of frames not tied to a SIM slot.
inline constexpr int32_t kNoSlot = -1;

}  // namespace bspserv::ttmsg

#endif  // BSPADAPTEE_TT_MSG_TYPES_H
