#ifndef BSPADAPTEE_RECORDS_BOOT_STATE_FILE_H
#define BSPADAPTEE_RECORDS_BOOT_STATE_FILE_H

#include <cstdint>

namespace bsp::records {

inline constexpr char kCpBootStateFile[] = "/data/vendor/log/tt_log/cp_boot_state.txt";
inline constexpr int32_t kBootStateUnknown = 255;

// The CP boot state: the number at the start of the file's last line, or
// 255 when there is no file or no usable last line. A file that was read is
// emptied afterwards, so each state is taken once.
int32_t TakeCpBootState();

}  // namespace bsp::records

#endif  // BSPADAPTEE_RECORDS_BOOT_STATE_FILE_H
