/*
 * Puts record texts into the platform's protocol store under one record class. WriteRecord formats
 * its arguments into a stack buffer and uses the fixed kRecordType, while FtrWriteToProtocol
 * passes on a finished text with the caller's type. Neither reports failure to its caller.
 */
#include "records/ftr_writer.h"

#include <cstdarg>

#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "platform/ftr/ftr_userspace_interface.h"

namespace bsp::records {

void WriteRecord(int slotId, const char* format, ...) {
    char text[kRecordSize];
    MemsetS(text, sizeof(text), 0, sizeof(text));
    va_list args;
    va_start(args, format);
    const int length = VsprintfS(text, sizeof(text), format, args);
    va_end(args);
    // Below 1 covers a failed format as well as an empty text, so no blank record is written.
    if (length < 1) {
        return;
    }
    if (ftr_userspace_write_protocoldb(slotId, kRecordClass, kRecordType, text) != 0) {
        BSP_LOGE(log::kTagFtr, "report protocol.txt failed");
    }
}

}  // namespace bsp::records

namespace bspserv {

void FtrWriteToProtocol(int slotId, unsigned char type, const unsigned char* text) {
    if (text == nullptr) {
        BSP_LOGE(bsp::log::kTagFtr, "report to protocol.txt error for null");
        return;
    }
    if (ftr_userspace_write_protocoldb(slotId, bsp::records::kRecordClass, type,
                                       reinterpret_cast<const char*>(text)) != 0) {
        BSP_LOGE(bsp::log::kTagFtr, "report protocol.txt failed");
    }
}

}  // namespace bspserv
