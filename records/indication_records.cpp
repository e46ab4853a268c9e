// Records of the modem's unsolicited SMS, call and out-of-service error
// indications, e.g. in the payload of a 0x1050d frame:
//   +SMSERROR: 1,17,"rach fail",694,-95,6,2350
#include <cstring>

#include "bsp_utils.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "records/frame_words.h"
#include "records/ftr_writer.h"
#include "records/indication_parse.h"

namespace bsp::records {
namespace {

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
    const int stage = ParseIndication(ind, frame + kFrameHeaderSize, &parsed);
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
