#ifndef BSPADAPTEE_TESTS_LOG_CAPTURE_H
#define BSPADAPTEE_TESTS_LOG_CAPTURE_H

#include <android/log.h>

#include <string>
#include <vector>

// Captures every line the library logs: the test binary defines
// __android_log_print itself, which the library's calls bind to.
// Set BSP_TEST_LOG=1 to also see the lines on stderr. A test binary logs
// every priority (ANDROID_LOG_TAGS is set to "*:v" before the first line).
namespace bsptest {

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    static void Clear();
    static std::vector<LogLine> Lines();
    // Lines whose text equals `text` exactly (tag and prio must match too).
    static size_t Count(int prio, const std::string& tag, const std::string& text);
    static bool Has(int prio, const std::string& tag, const std::string& text) {
        return Count(prio, tag, text) > 0;
    }
    // Any line of the tag containing `part`, at any priority.
    static bool Contains(const std::string& tag, const std::string& part);
    // Waits up to timeoutMs for a matching line; true when it appeared.
    static bool WaitFor(int prio, const std::string& tag, const std::string& text, int timeoutMs) {
        return WaitForCount(prio, tag, text, 1, timeoutMs);
    }
    // Waits up to timeoutMs until `count` matching lines are there.
    static bool WaitForCount(int prio, const std::string& tag, const std::string& text,
                             size_t count, int timeoutMs);
    static std::string Dump();
};

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_LOG_CAPTURE_H
