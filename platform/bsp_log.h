#ifndef BSPADAPTEE_PLATFORM_BSP_LOG_H
#define BSPADAPTEE_PLATFORM_BSP_LOG_H

#include <android/log.h>

// Every log line of the library goes through __android_log_print itself, so
// hosts and tests can capture lines by interposing that one function.
#define BSP_LOG(prio, tag, ...) __android_log_print((prio), (tag), __VA_ARGS__)
#define BSP_LOGD(tag, ...) BSP_LOG(ANDROID_LOG_DEBUG, (tag), __VA_ARGS__)
#define BSP_LOGI(tag, ...) BSP_LOG(ANDROID_LOG_INFO, (tag), __VA_ARGS__)
#define BSP_LOGE(tag, ...) BSP_LOG(ANDROID_LOG_ERROR, (tag), __VA_ARGS__)

namespace bsp::log {
// One tag per subsystem.
inline constexpr const char kTagTT[] = "CHIP-SERV-SAT-APT";
inline constexpr const char kTagFtr[] = "CHIP-SERV-SAT-FTR";
inline constexpr const char kTagBD[] = "CHIP-SERV-SAT-BDAPT";
inline constexpr const char kTagSirocco[] = "CHIP-SERV-ADAPTEE";
inline constexpr const char kTagUtils[] = "CHIP-SERV-UTILS";
inline constexpr const char kTagNv[] = "CHIP-SERV";
}  // namespace bsp::log

#endif  // BSPADAPTEE_PLATFORM_BSP_LOG_H
