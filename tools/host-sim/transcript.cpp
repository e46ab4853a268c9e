/*
 * Records a run as numbered steps and writes each one as a block of text, with a JSON line beside
 * it when a file is open. Begin opens a step; results, checks and events from several threads then
 * gather in m_step under m_lock until End judges the step, prints it and updates the totals for
 * Summary. Events that arrive between steps are printed at once. The Emit functions take no lock
 * themselves, so their callers must hold m_lock. A background thread reports steps that take long.
 */
#include "tools/host-sim/transcript.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/host-sim/result_names.h"

namespace hostsim {
namespace {

using Clock = std::chrono::steady_clock;
// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

// A wait longer than this gets a line of progress, and one more each time
// this much has passed again.
constexpr auto kProgressEvery = std::chrono::seconds(2);
// How often the ticker looks at the open step; a progress line can therefore come about this much
// later than kProgressEvery asks.
constexpr auto kTickerPeriod = std::chrono::milliseconds(200);

// The order in which a step's lines are printed: the call, what the platform
// did, the frames, the driver requests, the callbacks, the records, then the
// checks.
int Rank(const std::string& channel) {
    static const char* const kOrder[] = {"platform", "stack",  "wire",  "driver", "library",
                                         "callback", "record", "errno", "event"};
    for (size_t i = 0; i < std::size(kOrder); ++i) {
        if (channel == kOrder[i]) {
            return static_cast<int>(i);
        }
    }
    // A channel outside the table, such as "setup" or "control", gets rank 9 and is printed after
    // all the listed ones.
    return static_cast<int>(std::size(kOrder));
}

// Add counts these channels as records and End files them under "records" in the JSON, so both ask
// here and the two stay consistent.
bool IsRecord(const std::string& channel) {
    return channel == "record" || channel == "errno" || channel == "event";
}

std::string CallText(const std::string& call, const std::vector<std::string>& args) {
    std::string text = call + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        text += (i == 0 ? "" : ", ") + args[i];
    }
    return text + ")";
}

const char* ExpectName(Expect expect) {
    switch (expect) {
        case Expect::kSuccess:
            return "success";
        case Expect::kFailure:
            return "failure";
        case Expect::kNothing:
            break;
    }
    return "nothing";
}

// Any bytes as a JSON text: each byte is the code point of its value, so a
// payload that is not UTF-8 stays valid JSON and reads back as the same bytes.
Json Text(const std::string& bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char ch : bytes) {
        // Plain char may be signed; without the cast, byte 0xE9 would be negative and pass the
        // test for ASCII.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8 += ch;
        } else {
            // Two-byte UTF-8 is enough for values up to 0xFF: byte 0xE9 gives 0xC0 | 3 = 0xC3 and
            // 0x80 | 0x29 = 0xA9, the encoding of U+00E9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

Json Texts(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const std::string& item : items) {
        out.push_back(Text(item));
    }
    return out;
}

// One JSON line: compact, everything outside printable ASCII escaped.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', true);
}

// Cuts off the fraction, so 2.19 seconds reads "2 s".
std::string Seconds(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

std::string CheckReasonText(const std::string& what, const std::string& got,
                            const std::string& expected) {
    // A check recorded without values is named alone; as soon as one of the two is given, both are
    // printed.
    return got.empty() && expected.empty() ? what : what + ": got " + got + ", expected " + expected;
}

// Milliseconds to a tenth.
double Millis(Clock::duration d) {
    // Scales by ten before rounding and back after it: 12.34 becomes 123.4, then 123, then 12.3.
    return std::round(std::chrono::duration<double, std::milli>(d).count() * 10) / 10;
}

}  // namespace

Transcript::Transcript(Options options) : m_options(options), m_begin(Clock::now()) {
    // Started in the body, when all members have been constructed, because the ticker uses the
    // lock, the condition and the step right away.
    m_ticker = std::thread([this] { Ticker(); });
}

// The flag is set under the lock, so the ticker sees it either before it sleeps or when it is
// woken. The join must come before the members go, since the thread still uses them until it
// returns.
Transcript::~Transcript() {
    {
        bsp::MutexGuard lock(m_lock);
        m_stopTicker = true;
    }
    m_cond.notify_all();
    m_ticker.join();
}

bool Transcript::OpenJson(const std::string& path, std::string* error) {
    // "w" empties an existing file, and "e" closes the descriptor on exec, so a started program
    // does not inherit it.
    std::FILE* f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bsp::MutexGuard lock(m_lock);
    m_json.reset(f);
    return true;
}

void Transcript::SetFlush(std::function<void()> flush) {
    m_flush = std::move(flush);
}

// Runs the hook without holding m_lock: lines the hook reports come back through Add, which takes
// the lock itself.
void Transcript::Flush() {
    if (m_flush) {
        m_flush();
    }
}

void Transcript::SetSession(const std::string& name) {
    bsp::MutexGuard lock(m_lock);
    m_session = name;
}

void Transcript::Section(const std::string& title) {
    bsp::MutexGuard lock(m_lock);
    // Stays in force until the next call and goes into the JSON of every step that ends in
    // between.
    m_section = title;
    Emit("");
    Emit("== " + title + " ==");
    EmitJson({{"type", "section"}, {"session", Text(m_session)}, {"title", Text(title)}});
}

// Each Begin needs its End. A second Begin discards the open step with its checks and events, and
// that step is neither numbered nor judged.
void Transcript::Begin(const std::string& call, std::vector<std::string> args, Expect expect) {
    bsp::MutexGuard lock(m_lock);
    m_step = OpenStep();
    m_step.call = call;
    m_step.args = std::move(args);
    m_step.expect = expect;
    m_step.start = Clock::now();
    // Starting the progress clock here puts the first progress line about two seconds into the
    // step.
    m_step.lastProgress = m_step.start;
    m_open = true;
}

// Only extends the ticker's progress line; it has no part in the verdict. The text lasts until it
// is replaced or the next step begins.
void Transcript::Waiting(const std::string& what) {
    bsp::MutexGuard lock(m_lock);
    m_step.waiting = what;
}

// Without a call to this, the step has no result to judge and End looks at its checks alone.
void Transcript::Result(long code) {
    bsp::MutexGuard lock(m_lock);
    m_step.hasResult = true;
    m_step.result = code;
}

// Must follow Begin, which resets the step. It may come before or after Result, because the two
// are compared only in End.
void Transcript::ExpectResult(long code) {
    bsp::MutexGuard lock(m_lock);
    m_step.expectedResult = code;
}

// The printed line shows the value only when the step has no result code; the JSON carries both.
void Transcript::Value(const std::string& value) {
    bsp::MutexGuard lock(m_lock);
    m_step.value = value;
}

// Adds a finding for End to judge. In a step that is expected to fail, a failed check of this kind
// counts as the expected failure.
void Transcript::Check(const std::string& what, bool ok, const std::string& got,
                       const std::string& expected) {
    bsp::MutexGuard lock(m_lock);
    m_step.checks.push_back(CheckItem{what, ok, got, expected});
}

// Like Check, but the condition must hold even in a step that is expected to fail: if it does not,
// End fails the step under Expect::kFailure too.
void Transcript::Require(const std::string& what, bool ok, const std::string& got,
                         const std::string& expected) {
    bsp::MutexGuard lock(m_lock);
    m_step.checks.push_back(CheckItem{what, ok, got, expected, true});
}

// Returns copies in order of arrival, so the caller can use them without the lock; sorting by
// channel happens only in End.
std::vector<std::string> Transcript::StepLines(const std::string& channel) {
    bsp::MutexGuard lock(m_lock);
    std::vector<std::string> lines;
    for (const Event& e : m_step.events) {
        if (e.channel == channel) {
            lines.push_back(e.text);
        }
    }
    return lines;
}

bool Transcript::End() {
    // Must come before the lock is taken and while the step is still open, so that lines the hook
    // adds become part of this step.
    Flush();
    bsp::MutexGuard lock(m_lock);
    // The lock is held from here to the end. An event from another thread waits, then finds no
    // open step and is printed after this block, not in the middle of it.
    OpenStep step = std::move(m_step);
    m_open = false;
    const double ms = Millis(Clock::now() - step.start);
    const double at = Millis(step.start - m_begin);
    const int number = ++m_stepNumber;

    // Why the step did not give what it should, in one line.
    std::string reason;
    // Measured against the expected code, not against zero: a step that expects an error code
    // fails when the call succeeds.
    const bool callFailed = step.hasResult && step.result != step.expectedResult;
    const CheckItem* failedCheck = nullptr;
    const CheckItem* failedRequired = nullptr;
    // Keeps the first failure of each kind for the reason line. The pointers stay valid because
    // step.checks is not changed any more.
    for (const CheckItem& c : step.checks) {
        if (!c.ok && failedCheck == nullptr) {
            failedCheck = &c;
        }
        if (!c.ok && c.required && failedRequired == nullptr) {
            failedRequired = &c;
        }
    }
    bool ok = true;
    if (step.expect == Expect::kSuccess) {
        // A wrong result goes before a failed check, since the failed check is often only its
        // consequence.
        if (callFailed) {
            reason = "got " + DescribeResult(step.result) + ", expected " +
                     DescribeResult(step.expectedResult);
        } else if (failedCheck != nullptr) {
            reason = CheckReasonText(failedCheck->what, failedCheck->got, failedCheck->expected);
        }
        // The reason doubles as the verdict, so each kind of failure above has to put text in it.
        ok = reason.empty();
    } else if (step.expect == Expect::kFailure) {
        // An expected failure needs something that failed, either the result or a check, and no
        // failed required check. An unexpected result with all required checks passed is fine; a
        // step where everything went well is not.
        ok = (callFailed || failedCheck != nullptr) && failedRequired == nullptr;
        if (failedRequired != nullptr) {
            reason = CheckReasonText(failedRequired->what, failedRequired->got,
                                     failedRequired->expected);
        } else if (!ok) {
            reason = "succeeded, expected to fail";
        }
    } else if (failedCheck != nullptr) {
        // With no expectation the result code is not judged, but a failed check still fails the
        // step.
        reason = CheckReasonText(failedCheck->what, failedCheck->got, failedCheck->expected);
        ok = false;
    }
    // A step that only shows a value, as Call makes them, gets a number but is not judged. Every
    // failing step is counted here, so the number passed in Summary, judged minus failed, cannot
    // become negative.
    const bool counted = step.expect != Expect::kNothing || !step.checks.empty();
    if (counted) {
        ++m_checked;
    }
    const std::string callText = CallText(step.call, step.args);
    if (!ok) {
        m_failures.push_back(callText + ": " + reason);
    }

    std::string head = "host     > " + callText;
    if (step.hasResult) {
        head += " = " + DescribeResult(step.result);
    } else if (!step.value.empty()) {
        head += " = " + step.value;
    }
    if (step.expect == Expect::kFailure) {
        head += ok ? "   (failed, as expected)" : "   FAIL: " + reason;
    } else if (!ok && callFailed) {
        // Marks the head line only for a wrong result; when a check failed instead, the mark
        // stands on that check's own line.
        head += "   FAIL: " + reason;
    }
    Emit(head);
    // The sort has to be stable: lines of one channel have the same rank and must keep the order
    // in which they arrived.
    std::stable_sort(step.events.begin(), step.events.end(), [](const Event& a, const Event& b) {
        return Rank(a.channel) < Rank(b.channel);
    });
    for (const Event& e : step.events) {
        EmitLine(e.channel, e.text);
    }
    for (const CheckItem& c : step.checks) {
        std::string text = "check    : " + c.what;
        if (c.ok) {
            text += c.got.empty() ? "" : " (" + c.got + ")";
        } else {
            text += step.expect == Expect::kFailure ? "   failed, as expected" : "   FAIL";
            if (!c.got.empty() || !c.expected.empty()) {
                text += ": got " + c.got + ", expected " + c.expected;
            }
        }
        Emit(text);
    }

    if (m_json) {
        // Splits the events by channel: frames and callbacks become plain texts, while records and
        // the remaining lines keep their channel name, since several channels share each of those
        // lists.
        std::vector<std::string> frames;
        std::vector<std::string> callbacks;
        Json records = Json::array();
        Json lines = Json::array();
        for (const Event& e : step.events) {
            if (e.channel == "wire") {
                frames.push_back(e.text);
            } else if (e.channel == "callback") {
                callbacks.push_back(e.text);
            } else if (IsRecord(e.channel)) {
                records.push_back(EventJson(e));
            } else {
                lines.push_back(EventJson(e));
            }
        }
        Json checks = Json::array();
        for (const CheckItem& c : step.checks) {
            checks.push_back({{"what", Text(c.what)},
                              {"ok", c.ok},
                              {"got", Text(c.got)},
                              {"expected", Text(c.expected)}});
        }
        Json json = {{"type", "step"}, {"session", Text(m_session)}, {"section", Text(m_section)},
                     {"step", number}, {"call", Text(step.call)},    {"args", Texts(step.args)}};
        if (step.hasResult) {
            const char* name = ResultNameOf(step.result);
            json["result"] = step.result;
            // Both branches are made Json so that they share one type; a code without a known name
            // is written as null.
            json["result_name"] = name != nullptr ? Json(name) : Json(nullptr);
            json["expected_result"] = step.expectedResult;
        } else {
            // The keys are written even without a result, so a reader finds the same fields in
            // each step line.
            json["result"] = nullptr;
            json["result_name"] = nullptr;
            json["expected_result"] = nullptr;
        }
        json["value"] = Text(step.value);
        json["expect"] = ExpectName(step.expect);
        json["ok"] = ok;
        json["reason"] = Text(reason);
        json["checks"] = std::move(checks);
        json["frames"] = Texts(frames);
        json["callbacks"] = Texts(callbacks);
        json["records"] = std::move(records);
        json["lines"] = std::move(lines);
        json["at_ms"] = at;
        json["ms"] = ms;
        EmitJson(json);
    }
    return ok;
}

bool Transcript::Step(const std::string& call, std::vector<std::string> args,
                      const std::function<long()>& invoke, Expect expect, long expected) {
    Begin(call, std::move(args), expect);
    ExpectResult(expected);
    // The call runs with no lock held, so callbacks can add their lines and the ticker can report
    // while it blocks.
    Result(invoke());
    return End();
}

void Transcript::Call(const std::string& call, std::vector<std::string> args,
                      const std::function<std::string()>& invoke) {
    // Expect::kNothing and no checks: the step is numbered and shown, but does not count as
    // judged.
    Begin(call, std::move(args), Expect::kNothing);
    Value(invoke());
    End();
}

// Common entry for all events, from any thread. The totals rise whether or not a step is open;
// only the way to the output differs.
void Transcript::Add(const std::string& channel, const std::string& text) {
    bsp::MutexGuard lock(m_lock);
    if (channel == "wire") {
        ++m_wire;
    } else if (channel == "callback") {
        ++m_callbacks;
    } else if (IsRecord(channel)) {
        ++m_records;
    }
    if (m_open) {
        // Kept back until End, which sorts and prints the lines under their call.
        m_step.events.push_back(Event{channel, text});
        return;
    }
    EmitLine(channel, text);
    EmitJson({{"type", "line"},
              {"session", Text(m_session)},
              {"channel", Text(channel)},
              {"text", Text(text)}});
}

void Transcript::Wire(const std::string& line) {
    Add("wire", line);
}

void Transcript::Callback(const std::string& line) {
    Add("callback", line);
}

void Transcript::Record(const std::string& channel, const std::string& line) {
    Add(channel, line);
}

void Transcript::Line(const std::string& channel, const std::string& text) {
    Add(channel, text);
}

// Records that the other side failed, which alone is enough to fail the run. The cause must not be
// empty, because an empty m_peerCause means that no failure happened.
void Transcript::PeerFailed(const std::string& cause) {
    bool first = false;
    {
        bsp::MutexGuard lock(m_lock);
        // The first cause is kept for the summary and only the first report runs the handler;
        // later ones are still printed.
        first = m_peerCause.empty();
        if (first) {
            m_peerCause = cause;
        }
        // At once, also inside a step: the host may be blocked for a long while.
        EmitLine("platform", cause);
        EmitJson({{"type", "peer_failed"}, {"session", Text(m_session)}, {"cause", Text(cause)}});
    }
    // Called after the lock is released, so the handler may use the transcript itself.
    if (first && m_onPeerFailed) {
        m_onPeerFailed();
    }
}

void Transcript::SetOnPeerFailed(std::function<void()> handler) {
    m_onPeerFailed = std::move(handler);
}

void Transcript::FlushJson() {
    bsp::MutexGuard lock(m_lock);
    if (m_json) {
        std::fflush(m_json.get());
    }
}

bool Transcript::HasPeerFailed() {
    bsp::MutexGuard lock(m_lock);
    return !m_peerCause.empty();
}

// Skipped steps are listed and counted in the summary but do not fail the run.
void Transcript::Skipped(const std::string& step) {
    bsp::MutexGuard lock(m_lock);
    m_skipped.push_back(step);
}

void Transcript::Note(const std::string& text) {
    bsp::MutexGuard lock(m_lock);
    m_notes.push_back(text);
    // Printed now, at its place in the run, and once more in the summary.
    EmitLine("note", text);
}

bool Transcript::AllPassed() {
    bsp::MutexGuard lock(m_lock);
    // The last condition keeps a run in which nothing was judged from passing.
    return m_failures.empty() && m_peerCause.empty() && m_checked > 0;
}

void Transcript::Summary() {
    bsp::MutexGuard lock(m_lock);
    // Repeats the condition of AllPassed instead of calling it, because that would take the lock
    // held here. Change both together.
    const bool passed = m_failures.empty() && m_peerCause.empty() && m_checked > 0;
    std::string cause;
    // A failure of the other side goes before failed steps, which may only follow from it.
    if (!m_peerCause.empty()) {
        cause = m_peerCause;
    } else if (!m_failures.empty()) {
        cause = m_failures.front();
    } else if (m_checked == 0) {
        cause = "no step ran";
    }
    // Written directly and not through Emit, so the summary appears in quiet mode too.
    std::fprintf(stdout, "\n== summary ==\n");
    // Every numbered step counts; those that only show a value are not
    // judged.
    std::fprintf(stdout, "steps: %d, judged: %d, passed: %d, failed: %zu, skipped: %zu\n",
                 m_stepNumber, m_checked, m_checked - static_cast<int>(m_failures.size()),
                 m_failures.size(), m_skipped.size());
    std::fprintf(stdout, "frames on the wire: %d, callbacks: %d, records written: %d\n", m_wire,
                 m_callbacks, m_records);
    for (const auto& n : m_notes) {
        std::fprintf(stdout, "note: %s\n", n.c_str());
    }
    for (const auto& f : m_failures) {
        std::fprintf(stdout, "failed: %s\n", f.c_str());
    }
    for (const auto& s : m_skipped) {
        std::fprintf(stdout, "skipped: %s\n", s.c_str());
    }
    if (!passed) {
        std::fprintf(stdout, "cause: %s\n", cause.c_str());
    }
    std::fprintf(stdout, "%s\n", passed ? "RESULT: PASS" : "RESULT: FAIL");
    std::fflush(stdout);
    EmitJson({{"type", "summary"},
              {"session", Text(m_session)},
              {"steps", m_stepNumber},
              {"judged", m_checked},
              {"skipped", Texts(m_skipped)},
              {"failed", m_failures.size()},
              {"frames", m_wire},
              {"callbacks", m_callbacks},
              {"records", m_records},
              {"failures", Texts(m_failures)},
              {"cause", Text(cause)},
              {"passed", passed}});
}

void Transcript::Emit(const std::string& text) {
    if (!m_options.quiet) {
        std::fprintf(stdout, "%s\n", text.c_str());
        // Flushed line by line, so what has been printed is visible even while the next call
        // blocks.
        std::fflush(stdout);
    }
}

void Transcript::EmitLine(const std::string& channel, const std::string& text) {
    char prefix[16];
    // Pads the channel to nine characters, in line with the "host", "check" and "wait" heads:
    // "wire" gets five spaces, "callback" one. The buffer cuts names after 15 characters.
    std::snprintf(prefix, sizeof(prefix), "%-9s", channel.c_str());
    Emit(std::string(prefix) + text);
}

// Does nothing without an open file and ignores the quiet option, which concerns the text output
// only.
void Transcript::EmitJson(const nlohmann::ordered_json& json) {
    if (m_json) {
        std::fprintf(m_json.get(), "%s\n", Dump(json).c_str());
        std::fflush(m_json.get());
    }
}

nlohmann::ordered_json Transcript::EventJson(const Event& e) {
    return {{"channel", Text(e.channel)}, {"text", Text(e.text)}};
}

void Transcript::Ticker() {
    // The ticker takes no signal meant for the host's threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    bsp::MutexGuard lock(m_lock);
    while (!m_stopTicker) {
        // Gives up the lock while it waits. An early wake-up does no harm, because the loop tests
        // the flag, the open step and the elapsed time again.
        m_cond.wait_for(lock.Native(), kTickerPeriod);
        if (!m_open) {
            continue;
        }
        const auto now = Clock::now();
        if (now - m_step.lastProgress < kProgressEvery) {
            continue;
        }
        // Restarts the interval, so a step that lasts seven seconds gets about three lines, not
        // one every 200 milliseconds.
        m_step.lastProgress = now;
        std::string text =
            "wait     : " + CallText(m_step.call, m_step.args) + ": " + Seconds(now - m_step.start);
        if (!m_step.waiting.empty()) {
            text += ", waiting for " + m_step.waiting;
        }
        if (!m_options.quiet) {
            // In quiet mode progress goes to stderr if that option is set, which keeps stdout for
            // the summary.
            Emit(text);
        } else if (m_options.progressOnStderr) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }
}

// Quotes bytes for display. The limit counts bytes of input, not characters of output, as one byte
// can become four, such as \x00.
std::string ShortText(const char* data, size_t size, size_t limit) {
    std::string out = "\"";
    for (size_t i = 0; i < size && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // Quotes and backslashes fall through to the hex form, \x22 and \x5c, so a bare quote
            // in the output can only be the start or the end.
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    out += "\"";
    // The dots stand after the closing quote, so they cannot be taken for part of the data.
    if (size > limit) {
        out += "...";
    }
    return out;
}

std::string JsonString(const std::string& text) {
    // The result includes the surrounding quotes and is pure ASCII, as Dump escapes everything
    // else.
    return Dump(Text(text));
}

}  // namespace hostsim
