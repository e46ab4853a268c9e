/*
 * Lets a control file steer what stubbed functions answer, and logs their calls. Call reads the
 * directives for its name, counts earlier calls in the log, appends this one, picks the answer,
 * runs the effect and then starts a thread for each fire directive to call the host's registered
 * callback. Both files lie under $BSPADAPTEE_ROOT and are read again at each call, so an edit
 * counts from the next call on and the position in the answers outlives the process. Without that
 * variable Call gives its default answer and logs nothing.
 */
#include "sim/thicket/stub_core.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace thicketsim {
namespace {

// Control text beyond this size is dropped, and the cut may fall inside a line.
constexpr size_t kMaxControlBytes = size_t{64} * 1024;
// Bounds N in "V*N", since the repeats are stored one by one.
constexpr long kMaxRepeat = 1000;

struct Fire {
    std::string kind;
    int value;
};

// The control file's directives for one function.
struct Directives {
    // One entry per call with the repeats written out: "5*2 -1" is kept as 5, 5, -1.
    std::vector<int> answers;
    // Tells a text directive with nothing after the name from no directive at all.
    bool hasText = false;
    std::string text;
    std::vector<Fire> fires;
};

// Set by the Register functions and loaded on the callback threads, hence atomic. Null means that
// nothing is registered.
std::atomic<int (*)(Status)> g_status{nullptr};
std::atomic<int (*)(const ErrorInfo*)> g_reporter{nullptr};
std::atomic<int (*)(const ErrorInfo*)> g_apr{nullptr};
std::atomic<int (*)(const ErrorInfo*)> g_ftr{nullptr};
std::atomic<DumpStatus (*)()> g_dump{nullptr};

std::mutex g_threadsLock;
std::vector<std::thread> g_threads;
// Declared after the threads, so destroyed first: unloading the library
// waits for its callback threads instead of pulling the code from under them.
struct JoinAtUnload {
    ~JoinAtUnload() { JoinCallbacks(); }
} g_joinAtUnload;

std::string Root() {
    const char* root = std::getenv("BSPADAPTEE_ROOT");
    return root != nullptr ? root : "";
}

std::string ControlPath() {
    const std::string root = Root();
    return root.empty() ? "" : root + "/thicket/control";
}

std::string CallsPath() {
    const std::string root = Root();
    return root.empty() ? "" : root + "/thicket/calls";
}

// A missing or unreadable file gives the same empty result as an empty path, so callers see no
// directives or no calls and not an error.
std::string ReadAll(const std::string& path, size_t limit) {
    std::string content;
    if (path.empty()) {
        return content;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buf[4096];
    while (content.size() < limit) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // The last read may go past the limit by up to 4095 bytes.
    if (content.size() > limit) {
        content.resize(limit);
    }
    return content;
}

// A whole decimal number, or false.
bool ParseInt(const std::string& token, long* value) {
    if (token.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(token.c_str(), &end, 10);
    // errno catches a number too large for long, *end a tail such as the x10 of 0x10, and the
    // range check a number that fits long but not 32 bits.
    if (errno != 0 || end == token.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *value = v;
    return true;
}

// "V" or "V*N".
void AddAnswers(const std::string& token, std::vector<int>* answers) {
    const size_t star = token.find('*');
    long value = 0;
    long repeat = 1;
    // Without a star, substr gets npos as its length and takes the whole token.
    if (!ParseInt(token.substr(0, star), &value)) {
        return;
    }
    // "7*", "7*0" and "7*1001" add no answer, while the other tokens of the line still count.
    if (star != std::string::npos &&
        (!ParseInt(token.substr(star + 1), &repeat) || repeat < 1 || repeat > kMaxRepeat)) {
        return;
    }
    answers->insert(answers->end(), static_cast<size_t>(repeat), static_cast<int>(value));
}

// Of several lines for one function, the last answer line and the last text line win, while fire
// lines add up. A line with fewer than two words, or for another function, is passed over.
Directives ReadDirectives(const char* name) {
    Directives d;
    std::istringstream lines(ReadAll(ControlPath(), kMaxControlBytes));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb;
        std::string function;
        if (!(words >> verb >> function) || function != name) {
            continue;
        }
        if (verb == "answer") {
            d.answers.clear();
            std::string token;
            while (words >> token) {
                AddAnswers(token, &d.answers);
            }
        } else if (verb == "text") {
            // Taken as the rest of the line, so blanks inside and at the end of the text are kept.
            std::string rest;
            std::getline(words, rest);
            const size_t start = rest.find_first_not_of(" \t");
            d.text = start == std::string::npos ? "" : rest.substr(start);
            // A file with CRLF line ends leaves this character behind. The other verbs lose it as
            // white space between words.
            if (!d.text.empty() && d.text.back() == '\r') {
                d.text.pop_back();
            }
            d.hasText = true;
        } else if (verb == "fire") {
            std::string kind;
            std::string valueText;
            long value = 0;
            if (words >> kind >> valueText && ParseInt(valueText, &value)) {
                d.fires.push_back({kind, static_cast<int>(value)});
            }
        }
    }
    return d;
}

// How often `name` has been called so far, by the call log.
size_t CallsSoFar(const char* name) {
    std::istringstream lines(ReadAll(CallsPath(), SIZE_MAX / 2));
    std::string line;
    size_t count = 0;
    const size_t length = std::strlen(name);
    while (std::getline(lines, line)) {
        // The name must match as a whole: for Get, the lines "Get" and "Get 1" count but "GetAll"
        // does not.
        if (line.compare(0, length, name) == 0 && (line.size() == length || line[length] == ' ')) {
            ++count;
        }
    }
    return count;
}

void AppendCall(const std::string& line) {
    const std::string path = CallsPath();
    if (path.empty()) {
        return;
    }
    // Makes only this last folder, and the result is not looked at: it may exist already, and if
    // the root is missing the open below fails.
    mkdir((Root() + "/thicket").c_str(), 0755);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    // One write per line, so lines of several threads do not mix.
    ssize_t n;
    do {
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
}

// Gives null both for a kind that is not registered and for one that is unknown. CallBack tells
// the two apart by name.
int (*ErrorCallback(const std::string& kind))(const ErrorInfo*) {
    if (kind == "reporter") return g_reporter.load();
    if (kind == "apr") return g_apr.load();
    if (kind == "ftr") return g_ftr.load();
    return nullptr;
}

// Runs on a callback thread: one call of the host's callback.
void CallBack(const Fire& fire) {
    // Logged as it stands when the kind is known but its callback is null.
    std::string answer = "unregistered";
    if (fire.kind == "status") {
        if (auto* callback = g_status.load()) {
            answer = std::to_string(callback(Status{fire.value}));
        }
    } else if (fire.kind == "dump") {
        if (auto* callback = g_dump.load()) {
            answer = std::to_string(callback().state);
        }
    } else if (auto* callback = ErrorCallback(fire.kind)) {
        // Lives on this thread's stack, so the pointer is valid for the host only until its
        // callback returns.
        ErrorInfo info{};
        info.errorId = fire.value;
        info.severity = 1;
        std::snprintf(info.text, sizeof(info.text), "thicket %s report %d", fire.kind.c_str(),
                      fire.value);
        answer = std::to_string(callback(&info));
    } else if (fire.kind != "reporter" && fire.kind != "apr" && fire.kind != "ftr") {
        answer = "unknown";
    }
    // Written after the callback has returned, so the line holds its answer. The leading word
    // keeps the line out of the count for the function that fired it.
    AppendCall("callback " + fire.kind + " " + std::to_string(fire.value) + " = " + answer);
}

void StartCallbacks(const std::vector<Fire>& fires) {
    for (const Fire& fire : fires) {
        try {
            // The thread gets its own copy of fire, since the list it comes from is gone once Call
            // returns.
            std::thread thread(CallBack, fire);
            std::lock_guard<std::mutex> lock(g_threadsLock);
            g_threads.push_back(std::move(thread));
        } catch (const std::exception&) {
            AppendCall("callback " + fire.kind + " " + std::to_string(fire.value) + " = no thread");
        }
    }
}

}  // namespace

int Call(const char* name, const std::string& args, int defaultAnswer,
         const std::function<void(int answer)>& effect) {
    const Directives d = ReadDirectives(name);
    // Counted before this call is logged, so the first call finds 0 and takes the first answer.
    const size_t earlier = CallsSoFar(name);
    AppendCall(args.empty() ? std::string(name) : std::string(name) + " " + args);
    int answer = defaultAnswer;
    if (!d.answers.empty()) {
        // The last answer repeats once the list is used up: with 5, 5, -1 the third call and those
        // after it give -1.
        answer = d.answers[earlier < d.answers.size() ? earlier : d.answers.size() - 1];
    }
    if (effect) {
        effect(answer);
    }
    // Started after the effect, so what the effect changes is in place before a callback runs. A
    // callback may still run before Call has returned.
    StartCallbacks(d.fires);
    return answer;
}

// Does not log or count as a call. Without a text directive *text is left as it was; a directive
// with nothing after the name gives true and an empty text.
bool ControlText(const char* name, std::string* text) {
    Directives d = ReadDirectives(name);
    if (!d.hasText) {
        return false;
    }
    *text = std::move(d.text);
    return true;
}

// Registering null takes the callback back, though a callback thread that has already loaded the
// old pointer still calls it.
void RegisterStatus(int (*callback)(Status)) {
    g_status.store(callback);
}

void RegisterError(ErrorKind kind, int (*callback)(const ErrorInfo*)) {
    switch (kind) {
        case ErrorKind::kReporter:
            g_reporter.store(callback);
            break;
        case ErrorKind::kApr:
            g_apr.store(callback);
            break;
        case ErrorKind::kFtr:
            g_ftr.store(callback);
            break;
    }
}

void RegisterDump(DumpStatus (*callback)()) {
    g_dump.store(callback);
}

void JoinCallbacks() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_threadsLock);
        // Taken out under the lock but joined outside it: a callback that itself leads to Call may
        // need the lock to add a thread. A thread added in the meantime waits for the next
        // JoinCallbacks.
        threads.swap(g_threads);
    }
    for (std::thread& thread : threads) {
        // A thread cannot join itself, so when a callback leads here its own thread is detached
        // instead.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        } else if (thread.joinable()) {
            thread.detach();
        }
    }
}

std::string Arg(const char* text) {
    // A std::string cannot be made from a null pointer, so null is logged as a word of its own.
    return text != nullptr ? text : "(null)";
}

std::string Arg(int value) {
    return std::to_string(value);
}

std::string Arg(bool value) {
    return value ? "1" : "0";
}

}  // namespace thicketsim
