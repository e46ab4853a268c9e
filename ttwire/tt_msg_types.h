#ifndef BSPADAPTEE_TTWIRE_TT_MSG_TYPES_H
#define BSPADAPTEE_TTWIRE_TT_MSG_TYPES_H

#include <cstdint>

// Message types of the frames exchanged with the TT protocol stack. The
// upper digits name a family; an answer carries its request's type + 1.
namespace bspserv::ttmsg {

// Outgoing requests.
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

// Incoming frames the adapter itself waits for or records.
inline constexpr uint32_t kPowerOffRsp = 0x10222;
inline constexpr uint32_t kPsInitRecord = 0x1050b;
inline constexpr uint32_t kSmsRecord = 0x1050d;
inline constexpr uint32_t kCallRecord = 0x1050e;
inline constexpr uint32_t kNetworkRecord = 0x1050f;
inline constexpr uint32_t kCpAbnormalRecord = 0x10510;
inline constexpr uint32_t kUeParamRecord = 0x10513;
inline constexpr uint32_t kCpTestStartRsp = 0x70102;
inline constexpr uint32_t kCpTestStopRsp = 0x70104;
inline constexpr uint32_t kCpTestResultRsp = 0x70106;
inline constexpr uint32_t kRfTestRsp = 0x70108;
inline constexpr uint32_t kAtPassThroughRsp = 0x80002;

// Slot field of frames not tied to a SIM slot.
inline constexpr int32_t kNoSlot = -1;

}  // namespace bspserv::ttmsg

#endif  // BSPADAPTEE_TTWIRE_TT_MSG_TYPES_H
