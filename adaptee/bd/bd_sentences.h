#ifndef BSPADAPTEE_ADAPTEE_BD_BD_SENTENCES_H
#define BSPADAPTEE_ADAPTEE_BD_BD_SENTENCES_H

// The chip's sentences and the answers looked for, and the factory tool's
// answer words: the one set of them. Internal to the library.
namespace bspserv::bdtext {

// To the location engine ("fengeo_cmd") and the chip service ("lark_smc_wr").
inline constexpr char kStartCmd[] = "A,2";
inline constexpr char kStopCmd[] = "A,3";
inline constexpr char kEnableCmd[] = "$SMENB,1,1";
inline constexpr char kDisableCmd[] = "$SMENB,0,1";
inline constexpr char kSrxOnCmd[] = "$SMSRX,1";
inline constexpr char kSrxOffCmd[] = "$SMSRX,0";
inline constexpr char kBurstCmd[] = "$SMDTX,1";
// The RF tests' receiver sentences, with their fields.
inline constexpr char kRxOnCmd[] = "$SMSRX,1,2";
inline constexpr char kRxOffCmd[] = "$SMSRX,0,2";
// The transmit sentence: the fixed one, and its head and tail around a value.
inline constexpr char kTxeFixedCmd[] = "$SMTXE,0,-53,0,2";
inline constexpr char kTxeHead[] = "$SMTXE,0";
inline constexpr char kTxeTail[] = "0,2";
// The burst: its fields, then 122 characters "5".
inline constexpr char kBurstSentence[] =
    "$SMDTX,1,1,0,8000,3,1,16777215,16777215,FFFFFFFFFF,3,61,"
    "5555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "5555555555555555555555555555";
static_assert(sizeof(kBurstSentence) - 1 == 178, "the burst sentence is 178 characters");

// From the chip service ("lark_smc_rd"), looked for as substrings.
inline constexpr char kEnableTag[] = "$SMENB";
inline constexpr char kEnableOk[] = "$SMENB,OK,0";
// Confirms a disable, and in the CP test an enable too.
inline constexpr char kSwitchOk[] = "$SMENB,OK";
inline constexpr char kSrxOk[] = "$SMSRX,OK,1";
inline constexpr char kTxeOk[] = "$SMTXE,OK";
inline constexpr char kBurstOk[] = "$SMDTX,OK";

// To the factory tool.
inline constexpr char kOk[] = "OK";
inline constexpr char kError[] = "ERROR";
inline constexpr char kNvInvalid[] = "NV_VALUE_INVAILD";

}  // namespace bspserv::bdtext

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_SENTENCES_H
