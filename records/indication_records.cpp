// Records of the modem's unsolicited SMS, call and out-of-service error
// indications, e.g. in the payload of a 0x1050d frame:
//   +SMSERROR: 1,17,"rach fail",694,-95,6,2350
#include <cstring>

#include "bsp_utils.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "records/frame_words.h"
#include "records/ftr_writer.h"

namespace bsp::records {
namespace {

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

constexpr Indication kSmsError{"+SMSERROR:",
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

constexpr Indication kCallError{"+CALLERROR:",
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

constexpr Indication kOutOfService{"+OOSINFO:",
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

// 0 when every field was read, else the stage code where parsing stopped.
int Parse(const Indication& ind, char* text, ParsedIndication* out) {
    char* found = std::strstr(text, ind.prefix);
    if (found == nullptr) {
        return kStagePrefixMissing;
    }
    char* cursor = found + std::strlen(ind.prefix);
    for (size_t i = 0; i < ind.fieldCount; ++i) {
        const IndicationField& field = ind.fields[i];
        const int stage = kStagePrefixMissing + 1 + static_cast<int>(i);
        if (field.kind == FieldKind::kInt) {
            int value = 0;
            if (!AtCmdGetInt(&cursor, &value)) {
                return stage;
            }
            out->ints[out->intCount++] = value;
            BSP_LOGD(log::kTagFtr, "%s %s=%d", ind.logName, field.name, value);
        } else {
            char* token = nullptr;
            if (!AtCmdGetStr(&cursor, &token)) {
                return stage;
            }
            out->processDesc = token;
            BSP_LOGD(log::kTagFtr, "%s %s=%s", ind.logName, field.name, token);
        }
    }
    return 0;
}

void Write(int slotId, const Indication& ind, const ParsedIndication& p) {
    // The radio fields are the last four integers; the cause fields precede them.
    const int* radio = p.ints + p.intCount - kRadioFields;
    const double txPower = Hundredths(radio[3]);
    if (p.intCount - kRadioFields == 2) {
        WriteRecord(slotId, "%d,%d,%d,%d,%d,%d,%.2f,%s", ind.record, p.ints[0], p.ints[1], radio[0],
                    radio[1], radio[2], txPower, p.processDesc);
    } else {
        WriteRecord(slotId, "%d,%d,%d,%d,%d,%.2f,%s", ind.record, p.ints[0], radio[0], radio[1],
                    radio[2], txPower, p.processDesc);
    }
}

void RecordIndication(int slotId, char* frame, const Indication& ind) {
    if (frame == nullptr) {
        BSP_LOGE(log::kTagFtr, "%s error for null", ind.logName);
        return;
    }
    ParsedIndication parsed;
    const int stage = Parse(ind, frame + kFrameHeaderSize, &parsed);
    if (stage != 0) {
        BSP_LOGE(log::kTagFtr, "%s decode Failure:%d", ind.logName, stage);
        BSP_LOGE(log::kTagFtr, "%s", ind.causeFailure);
        return;
    }
    Write(slotId, ind, parsed);
}

}  // namespace
}  // namespace bsp::records

namespace bspserv {

void FtrSmsRecord(int slotId, char* frame) {
    bsp::records::RecordIndication(slotId, frame, bsp::records::kSmsError);
}

void FtrCallRecord(int slotId, char* frame) {
    bsp::records::RecordIndication(slotId, frame, bsp::records::kCallError);
}

void FtrNetworkRecord(int slotId, char* frame) {
    bsp::records::RecordIndication(slotId, frame, bsp::records::kOutOfService);
}

}  // namespace bspserv
