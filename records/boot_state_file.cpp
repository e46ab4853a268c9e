#include "records/boot_state_file.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/device_access.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "records/ftr_writer.h"

namespace bsp::records {
namespace {

// Copies the file's last line into `last` (kRecordSize bytes, zeroed by the
// caller). A line that does not fit leaves it empty, as a refused copy does.
// Lines are read in pieces, so a long line costs no more memory.
void ReadLastLine(FILE* file, char* last) {
    // One byte more than a record: a line of kRecordSize characters is
    // recognised as too long without being cut.
    char piece[kRecordSize + 1];
    while (std::fgets(piece, sizeof(piece), file) != nullptr) {
        size_t length = std::strlen(piece);
        bool tooLong = false;
        if (length > 0 && piece[length - 1] == '\n') {
            piece[--length] = '\0';
        } else if (!std::feof(file)) {
            tooLong = true;
            // Skip the rest of the line.
            char rest[kRecordSize];
            while (std::fgets(rest, sizeof(rest), file) != nullptr) {
                const size_t restLength = std::strlen(rest);
                if (restLength > 0 && rest[restLength - 1] == '\n') {
                    break;
                }
            }
        }
        if (tooLong || SprintfS(last, kRecordSize, "%s", piece) < 0) {
            last[0] = '\0';
        }
        BSP_LOGD(log::kTagFtr, "FtrCpAbnormalRecord result = %s", last);
    }
}

}  // namespace

int32_t TakeCpBootState() {
    dev::unique_file file = dev::FOpen(kCpBootStateFile, "r");
    if (!file) {
        BSP_LOGE(log::kTagFtr, "FtrCpAbnormalRecord: open the file failed !!");
        return kBootStateUnknown;
    }
    char last[kRecordSize];
    MemsetS(last, sizeof(last), 0, sizeof(last));
    ReadLastLine(file.get(), last);
    if (last[0] == '\0') {
        BSP_LOGE(log::kTagFtr, "FtrCpAbnormalRecord: file is empty or copy string failed !!");
    }
    const int32_t bootState = last[0] == '\0' ? kBootStateUnknown : bsp::text::LeadingInt(last);
    file.reset();
    BSP_LOGI(log::kTagFtr, "FtrCpAbnormalRecord bootState = %d", bootState);

    const dev::unique_fd truncated = dev::Open(kCpBootStateFile, O_WRONLY | O_TRUNC);
    if (!truncated.ok()) {
        BSP_LOGE(log::kTagFtr, "%s the file open failed !!", kCpBootStateFile);
    }
    return bootState;
}

}  // namespace bsp::records
