#ifndef BSPADAPTEE_PLATFORM_BSP_LOG_H
#define BSPADAPTEE_PLATFORM_BSP_LOG_H

#include <android/log.h>

#include <atomic>
#include <cstdint>

#include "platform/bsp_target.h"

// Every log line of the library goes through __android_log_print itself, so
// hosts and tests can capture lines by interposing that one function. A line
// whose priority its tag does not log is not formatted at all.
#define BSP_LOG(prio, tag, ...) \
    (::bsp::log::IsLoggable((prio), (tag)) ? __android_log_print((prio), (tag), __VA_ARGS__) : 0)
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

namespace detail {
// Off the phone, once the thresholds are read: the lowest and the highest
// threshold of any tag (bits 0-7 and 8-15) and bit 16 set; 0 before. Most
// lines are decided by these two alone, without looking at the tag.
extern std::atomic<uint32_t> g_bounds;
bool IsLoggableByTag(int prio, const char* tag);
}  // namespace detail

// Whether a line of this priority and tag is logged. On the phone it is
// __android_log_is_loggable's answer (the log properties, default info).
// Off the phone the thresholds come from ANDROID_LOG_TAGS, read at the first
// line, in the form the platform's log tools take: space-separated
// "TAG:P" rules, "*:P" for every other tag, P one of v d i w e f s (s:
// silent); without a rule a tag logs info and above.
inline bool IsLoggable(int prio, const char* tag) {
#if !BSPADAPTEE_ON_PHONE
    // A line below every threshold, or at or above all of them, costs a load
    // and a compare: the debug lines a phone does not log and the info lines
    // it does.
    const uint32_t bounds = detail::g_bounds.load(std::memory_order_acquire);
    if (bounds != 0) {
        if (prio < static_cast<int>(bounds & 0xffu)) return false;
        if (prio >= static_cast<int>((bounds >> 8) & 0xffu)) return true;
    }
#endif
    return detail::IsLoggableByTag(prio, tag);
}

// Off the phone: the thresholds from now on are those of `tags`, as if
// ANDROID_LOG_TAGS held it (null: none set). Tests and benchmarks switch
// debug lines on and off with it. On the phone it does nothing: the log
// properties rule there.
void SetLogTags(const char* tags);

}  // namespace bsp::log

#endif  // BSPADAPTEE_PLATFORM_BSP_LOG_H
