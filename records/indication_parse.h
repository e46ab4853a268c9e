#ifndef BSPADAPTEE_RECORDS_INDICATION_PARSE_H
#define BSPADAPTEE_RECORDS_INDICATION_PARSE_H

#include <cstddef>

#include "records/ftr_writer.h"

// The modem's unsolicited SMS, call and out-of-service error indications as
// text to values, e.g. in the payload of a 0x1050d frame:
//   +SMSERROR: 1,17,"rach fail",694,-95,6,2350
namespace bsp::records {

enum class FieldKind { kInt, kText };

struct IndicationField {
    const char* name;
    FieldKind kind;
};

inline constexpr size_t kMaxFields = 7;
// Arfcn, Rssi, Snr and TxPower close every indication.
inline constexpr size_t kRadioFields = 4;
// Stage codes: the prefix, then one per field in reading order.
inline constexpr int kStagePrefixMissing = 1200;

struct Indication {
    const char* prefix;
    const char* logName;
    const char* causeFailure;
    RecordId record;
    size_t fieldCount;
    IndicationField fields[kMaxFields];
};

inline constexpr Indication kSmsError{"+SMSERROR:",
                                      "UnsolSmsErrFtrInd",
                                      "get sms cause fail",
                                      kRecordSmsError,
                                      7,
                                      {{"smsDir", FieldKind::kInt},
                                       {"sms_cause", FieldKind::kInt},
                                       {"process_desc", FieldKind::kText},
                                       {"Arfcn", FieldKind::kInt},
                                       {"Rssi", FieldKind::kInt},
                                       {"Snr", FieldKind::kInt},
                                       {"TxPower", FieldKind::kInt}}};

inline constexpr Indication kCallError{"+CALLERROR:",
                                       "UnsolCallErrFtrInd",
                                       "get call cause fail",
                                       kRecordCallError,
                                       7,
                                       {{"call_dir", FieldKind::kInt},
                                        {"call_cause", FieldKind::kInt},
                                        {"process_desc", FieldKind::kText},
                                        {"Arfcn", FieldKind::kInt},
                                        {"Rssi", FieldKind::kInt},
                                        {"Snr", FieldKind::kInt},
                                        {"TxPower", FieldKind::kInt}}};

inline constexpr Indication kOutOfService{"+OOSINFO:",
                                          "UnsolOosFtrInd",
                                          "get oos cause fail",
                                          kRecordOutOfService,
                                          6,
                                          {{"oos_cause", FieldKind::kInt},
                                           {"process_desc", FieldKind::kText},
                                           {"Arfcn", FieldKind::kInt},
                                           {"Rssi", FieldKind::kInt},
                                           {"Snr", FieldKind::kInt},
                                           {"TxPower", FieldKind::kInt}}};

struct ParsedIndication {
    int ints[kMaxFields] = {};  // the integer fields in reading order
    size_t intCount = 0;
    // Points into the frame, which outlives the parse; the readers only
    // write behind the token once it is cut out.
    const char* processDesc = nullptr;
};

// Reads the fields of ind from text, the payload of its frame: 0 when every
// field was read, else the stage code where reading stopped (the prefix
// missing, or the field that did not read). The readers cut the text token
// by token, so text is written to.
int ParseIndication(const Indication& ind, char* text, ParsedIndication* out);

}  // namespace bsp::records

#endif  // BSPADAPTEE_RECORDS_INDICATION_PARSE_H
