#ifndef BSPADAPTEE_PLATFORM_DEVICE_PATH_H
#define BSPADAPTEE_PLATFORM_DEVICE_PATH_H

#include <cstddef>
#include <string>
#include <string_view>

namespace bsp::platform {

// Environment variable naming the directory that stands for "/" off the phone.
inline constexpr const char kRootEnv[] = "BSPADAPTEE_ROOT";

// Maps an absolute device path (socket, pipe, file, node, library, sysfs).
// On the phone it is the identity; off the phone an absolute path is placed
// under $BSPADAPTEE_ROOT when that is set. Relative paths stay as they are.
std::string MapDevicePath(std::string_view path);

// The same into a caller's buffer, for paths used where no allocation may
// happen. False (and out empty) when the mapped path does not fit.
bool MapDevicePath(const char* path, char* out, size_t outSize);

}  // namespace bsp::platform

#endif  // BSPADAPTEE_PLATFORM_DEVICE_PATH_H
