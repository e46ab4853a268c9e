#include "platform/bsp_log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bsp_target.h"

namespace bsp::log {

#if BSPADAPTEE_ON_PHONE

namespace detail {
bool IsLoggableByTag(int prio, const char* tag) {
    return __android_log_is_loggable(prio, tag, ANDROID_LOG_INFO) != 0;
}
}  // namespace detail

void SetLogTags(const char*) {}

#else

namespace {

// The priority a rule's letter names (v, d, i, w, e, f, s in either case),
// or -1.
int PriorityFromLetter(char letter) {
    switch (letter) {
        case 'v':
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'd':
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'i':
        case 'I':
            return ANDROID_LOG_INFO;
        case 'w':
        case 'W':
            return ANDROID_LOG_WARN;
        case 'e':
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'f':
        case 'F':
            return ANDROID_LOG_FATAL;
        case 's':
        case 'S':
            return ANDROID_LOG_SILENT;
        default:
            return -1;
    }
}

struct Rule {
    std::string tag;
    int prio;
};

// One set of thresholds, never changed once published.
struct Thresholds {
    int fallback = ANDROID_LOG_INFO;
    std::vector<Rule> rules;

    int For(const char* tag) const {
        if (tag != nullptr) {
            for (const Rule& rule : rules) {
                if (rule.tag == tag) return rule.prio;
            }
        }
        return fallback;
    }
    int Lowest() const {
        int lowest = fallback;
        for (const Rule& rule : rules) lowest = rule.prio < lowest ? rule.prio : lowest;
        return lowest;
    }
    int Highest() const {
        int highest = fallback;
        for (const Rule& rule : rules) highest = rule.prio > highest ? rule.prio : highest;
        return highest;
    }
};

// As the platform's tools read the variable: a rule with a priority they do
// not know is left out, a tag alone logs everything, a later rule for the
// same tag wins.
Thresholds Parse(const char* text) {
    Thresholds t;
    if (text == nullptr) return t;
    const std::string all(text);
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t start = all.find_first_not_of(" \t\n", pos);
        if (start == std::string::npos) break;
        size_t end = all.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = all.size();
        const std::string token = all.substr(start, end - start);
        pos = end;
        const size_t colon = token.rfind(':');
        std::string tag = token;
        int prio = ANDROID_LOG_VERBOSE;
        if (colon != std::string::npos) {
            tag = token.substr(0, colon);
            const std::string letter = token.substr(colon + 1);
            prio = letter.size() == 1 ? PriorityFromLetter(letter[0]) : -1;
        }
        if (prio < 0 || tag.empty()) continue;
        if (tag == "*") {
            t.fallback = prio;
            continue;
        }
        bool replaced = false;
        for (Rule& rule : t.rules) {
            if (rule.tag == tag) {
                rule.prio = prio;
                replaced = true;
            }
        }
        if (!replaced) t.rules.push_back({tag, prio});
    }
    return t;
}

std::atomic<const Thresholds*> g_thresholds{nullptr};
std::mutex g_publishLock;

// Replaced sets, under g_publishLock. Never freed, and reachable from here,
// so a leak checker does not count them.
std::vector<const Thresholds*>& Retired() {
    static auto* retired = new std::vector<const Thresholds*>();
    return *retired;
}

// Replaced sets stay allocated: a thread may still be reading one. A set
// that cannot be allocated leaves the one before in place (or none, which
// reads as the default): logging never throws.
bool Publish(const char* tags) noexcept {
    try {
        std::unique_ptr<const Thresholds> next(new Thresholds(Parse(tags)));
        const Thresholds* previous = g_thresholds.load(std::memory_order_relaxed);
        if (previous != nullptr) {
            Retired().push_back(previous);
        }
        // The system's liblog drops lines below its own minimum (info)
        // before they reach the log: let through what a rule asks for.
        __android_log_set_minimum_priority(next->Lowest());
        const uint32_t bounds = (1u << 16) | (static_cast<uint32_t>(next->Highest()) << 8) |
                                static_cast<uint32_t>(next->Lowest());
        g_thresholds.store(next.release(), std::memory_order_release);
        detail::g_bounds.store(bounds, std::memory_order_release);
        return true;
    } catch (...) {
        return false;
    }
}

const Thresholds& Current() noexcept {
    static const Thresholds kDefault;
    const Thresholds* t = g_thresholds.load(std::memory_order_acquire);
    if (t != nullptr) return *t;
    std::lock_guard<std::mutex> lock(g_publishLock);
    if (g_thresholds.load(std::memory_order_acquire) == nullptr &&
        !Publish(std::getenv("ANDROID_LOG_TAGS"))) {
        return kDefault;  // read again at the next line
    }
    return *g_thresholds.load(std::memory_order_acquire);
}

}  // namespace

namespace detail {
std::atomic<uint32_t> g_bounds{0};

bool IsLoggableByTag(int prio, const char* tag) {
    return prio >= Current().For(tag);
}
}  // namespace detail

void SetLogTags(const char* tags) {
    std::lock_guard<std::mutex> lock(g_publishLock);
    Publish(tags);
}

#endif

}  // namespace bsp::log
