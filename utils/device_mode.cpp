// Build user type, run mode and the millisecond difference of two times.
#include <cstdint>

#include "bsp_utils.h"
#include "platform/bsp_log.h"
#include "platform/bsp_properties.h"

namespace {

constexpr char kUserTypeProp[] = "ro.logsystem.usertype";
constexpr int32_t kUserTypeDefault = 3;
constexpr int32_t kUserTypeMin = 1;
constexpr int32_t kUserTypeMax = 6;
// User types of commercial builds.
constexpr int32_t kUserTypeCommercial = 1;
constexpr int32_t kUserTypeCommercialOverseas = 6;

constexpr char kRunModeProp[] = "ro.runmode";
constexpr char kRunModeDefault[] = "normal";
constexpr char kRunModeFactory[] = "factory";

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

bool BspIsUserCommerial() {
    int32_t userType = kUserTypeDefault;
    // Property reads allocate; a failure reads as a missing value and stays
    // inside the library.
    try {
        userType = bsp::platform::GetIntProperty(kUserTypeProp, kUserTypeDefault, kUserTypeMin,
                                                 kUserTypeMax);
    } catch (...) {
        userType = kUserTypeDefault;
    }
    BSP_LOGI(bsp::log::kTagUtils, "userType:%d default:%d min:%d max:%d", userType,
             kUserTypeDefault, kUserTypeMin, kUserTypeMax);
    return userType == kUserTypeCommercial || userType == kUserTypeCommercialOverseas;
}

bool IsFactoryMode() {
    try {
        return bsp::platform::GetProperty(kRunModeProp, kRunModeDefault) == kRunModeFactory;
    } catch (...) {
        return false;
    }
}

int TimeDiff(const timespec* later, const timespec* earlier) {
    if (later == nullptr || earlier == nullptr) {
        return 0;
    }
    int64_t ns = static_cast<int64_t>(later->tv_nsec) - static_cast<int64_t>(earlier->tv_nsec);
    uint32_t borrow = 0;
    if (ns < 0) {
        ns += kNsPerSecond;
        borrow = 1;
    }
    // 32-bit arithmetic on purpose: beyond 2^31 ms (about 24.8 days) it wraps.
    const uint32_t seconds =
        static_cast<uint32_t>(later->tv_sec) - static_cast<uint32_t>(earlier->tv_sec) - borrow;
    const uint32_t ms = seconds * kMsPerSecond + static_cast<uint32_t>(ns / kNsPerMs);
    return static_cast<int>(ms);
}
