/*
 * Turns an indication's text into values by walking its field table. The prefix may stand anywhere
 * in the text; from there one cursor passes through the fields, each read starting where the last
 * one stopped.
 */
#include "records/indication_parse.h"

#include <cstring>

#include "bsp_utils.h"
#include "platform/bsp_log.h"

namespace bsp::records {

int ParseIndication(const Indication& ind, char* text, ParsedIndication* out) {
    char* found = std::strstr(text, ind.prefix);
    if (found == nullptr) {
        return kStagePrefixMissing;
    }
    char* cursor = found + std::strlen(ind.prefix);
    for (size_t i = 0; i < ind.fieldCount; ++i) {
        const IndicationField& field = ind.fields[i];
        // Field 0 gives 1201, so a +SMSERROR text whose Rssi (index 4) does not read returns 1205.
        const int stage = kStagePrefixMissing + 1 + static_cast<int>(i);
        if (field.kind == FieldKind::kInt) {
            int value = 0;
            if (!AtCmdGetInt(&cursor, &value)) {
                return stage;
            }
            // Text fields take no slot here: Arfcn, field 3 of +SMSERROR, lands in ints[2].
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

}  // namespace bsp::records
