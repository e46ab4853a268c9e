#ifndef BSPADAPTEE_PLATFORM_FTR_STANDIN_FILE_H
#define BSPADAPTEE_PLATFORM_FTR_STANDIN_FILE_H

#include <string>

namespace bsp::standin {

// Appends `line` (which ends with its own '\n') to the file a device path maps
// to, creating the folders on the way. One write on an O_APPEND descriptor,
// so lines of concurrent callers never mix. 0 on success, -1 otherwise.
int AppendLine(const char* devicePath, const std::string& line);

}  // namespace bsp::standin

#endif  // BSPADAPTEE_PLATFORM_FTR_STANDIN_FILE_H
