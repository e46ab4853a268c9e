/*
 * Provides the process's own logging entry point, so a line logged by linked code lands in one
 * process-wide list that tests can query. A line is formatted on the caller's stack, echoed to
 * stderr on request, appended under the mutex, then announced through the condition variable. That
 * wakes the timed waits, which count the matching lines again. Readers take the same mutex and
 * hand back copies or plain values, so no reference into the list outlives the lock.
 */
#include "log_capture.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace bsptest {
namespace {

// Never destroyed: library threads that run until the process ends (the BD
// signal thread, a service library's threads) may log while it exits.
std::mutex& Mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& Cond() {
    static auto* c = new std::condition_variable;
    return *c;
}
std::vector<LogLine>& Store() {
    static auto* lines = new std::vector<LogLine>;
    return *lines;
}
bool Echo() {
    static const bool echo = std::getenv("BSP_TEST_LOG") != nullptr;
    return echo;
}

// The caller must hold Mutex(). This does not lock by itself because the wait predicate runs with
// the mutex already held, and a std::mutex cannot be locked twice by one thread.
size_t CountLocked(int prio, const std::string& tag, const std::string& text) {
    size_t n = 0;
    for (const auto& l : Store()) {
        if (l.prio == prio && l.tag == tag && l.text == text) {
            ++n;
        }
    }
    return n;
}

// Every line reaches the capture, debug lines included: the library reads
// its thresholds at its first line, after this has run.
const bool g_logEverything = [] {
    setenv("ANDROID_LOG_TAGS", "*:v", 1);
    return true;
}();

}  // namespace

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
}

std::vector<LogLine> LogCapture::Lines() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Store();
}

size_t LogCapture::Count(int prio, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    return CountLocked(prio, tag, text);
}

bool LogCapture::Contains(const std::string& tag, const std::string& part) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& l : Store()) {
        if (l.tag == tag && l.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool LogCapture::WaitForCount(int prio, const std::string& tag, const std::string& text,
                              size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(Mutex());
    // The predicate is tested before the first sleep, so lines captured earlier count too.
    return Cond().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return CountLocked(prio, tag, text) >= count; });
}

std::string LogCapture::Dump() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string out;
    for (const auto& l : Store()) {
        out += std::to_string(l.prio) + " " + l.tag + ": " + l.text + "\n";
    }
    return out;
}

}  // namespace bsptest

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    // Longer text is cut to 2047 characters and a terminator, and the cut text is what Count
    // compares.
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    if (bsptest::Echo()) {
        std::fprintf(stderr, "[%d] %s: %s\n", prio, tag ? tag : "", buf);
    }
    {
        std::lock_guard<std::mutex> lock(bsptest::Mutex());
        bsptest::Store().push_back({prio, tag ? tag : "", buf});
    }
    // Waits for different lines share this condition variable, so all of them must wake and look.
    bsptest::Cond().notify_all();
    return 1;
}
