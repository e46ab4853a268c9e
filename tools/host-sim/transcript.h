#ifndef BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H
#define BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"

namespace hostsim {

// What a step is expected to give: nothing in particular (a plain call),
// success, or a failure (a step marked with '!').
enum class Expect { kNothing, kSuccess, kFailure };

// The account of a session, made of steps: one host call each, with its
// result, its checks and every line that arrived while it ran (frames on the
// wire, callbacks, records, platform lines). A step's lines are printed
// together when it ends, so no line of a step shows after the next one.
// Lines that arrive between steps are printed at once. The same account can
// go to a file as JSON lines.
//
// Steps are opened and ended by one thread (the host's); the other calls
// come from any thread.
class Transcript {
public:
    struct Options {
        bool quiet = false;             // print only the summary
        bool progressOnStderr = false;  // progress lines on stderr when quiet
    };
    explicit Transcript(Options options);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // JSON lines go to `path` from now on; false with the reason if it cannot
    // be written.
    bool OpenJson(const std::string& path, std::string* error);

    // Brings in what the peers have produced so far (their wire lines, the
    // records); runs at the end of every step, with no lock of ours held.
    void SetFlush(std::function<void()> flush);
    void Flush();

    void SetSession(const std::string& name);
    void Section(const std::string& title);

    // One step: Begin, the call, Result or Value, any checks, End.
    void Begin(const std::string& call, std::vector<std::string> args, Expect expect);
    // What the step is blocked on, named in its progress lines.
    void Waiting(const std::string& what);
    void Result(long code);
    // The result the open step must give to pass (0 unless said).
    void ExpectResult(long code);
    void Value(const std::string& value);
    void Check(const std::string& what, bool ok, const std::string& got = "",
               const std::string& expected = "");
    // A check that holds whatever the step is expected to give: a step
    // expected to fail must still fail in the way stated.
    void Require(const std::string& what, bool ok, const std::string& got = "",
                 const std::string& expected = "");
    // Ends the step; true when it gave what was expected.
    bool End();
    // The lines of `channel` in the open step so far (call Flush first for
    // all): "wire", "event", ...
    std::vector<std::string> StepLines(const std::string& channel);
    std::vector<std::string> StepWire() { return StepLines("wire"); }

    // A whole step: the call runs inside it, so whatever it causes is its.
    // It passes when the call gives `expected`.
    bool Step(const std::string& call, std::vector<std::string> args,
              const std::function<long()>& invoke, Expect expect = Expect::kSuccess,
              long expected = 0);
    // A whole step without an expectation; the call gives the value shown.
    void Call(const std::string& call, std::vector<std::string> args,
              const std::function<std::string()>& invoke);

    // Lines from any thread.
    void Wire(const std::string& line);
    void Callback(const std::string& line);
    void Record(const std::string& channel, const std::string& line);
    void Line(const std::string& channel, const std::string& text);
    // A peer that failed on its own (exited early, could not start): printed
    // at once, and the summary names it as the cause.
    void PeerFailed(const std::string& cause);
    bool HasPeerFailed();

    // Called once, after the first PeerFailed, on the thread that reported
    // it (the run ends there: the host would only wait out its deadlines).
    void SetOnPeerFailed(std::function<void()> handler);
    // Writes out what the JSON file has been given.
    void FlushJson();
    // A step that did not run, named in the summary.
    void Skipped(const std::string& step);
    // A note for the summary (e.g. steps skipped).
    void Note(const std::string& text);

    bool AllPassed();
    void Summary();

private:
    struct Event {
        std::string channel;
        std::string text;
    };
    struct CheckItem {
        std::string what;
        bool ok;
        std::string got;
        std::string expected;
        bool required = false;
    };
    struct OpenStep {
        std::string call;
        std::vector<std::string> args;
        Expect expect = Expect::kNothing;
        bool hasResult = false;
        long result = 0;
        long expectedResult = 0;
        std::string value;
        std::vector<CheckItem> checks;
        std::vector<Event> events;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point lastProgress;
        std::string waiting;
    };

    void Add(const std::string& channel, const std::string& text);
    void Emit(const std::string& text) REQUIRES(m_lock);
    void EmitLine(const std::string& channel, const std::string& text) REQUIRES(m_lock);
    void EmitJson(const nlohmann::ordered_json& json) REQUIRES(m_lock);
    static nlohmann::ordered_json EventJson(const Event& e);
    void Ticker();

    const Options m_options;
    const std::chrono::steady_clock::time_point m_begin;
    std::function<void()> m_flush;  // set before the first step

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_json GUARDED_BY(m_lock){nullptr, fclose};
    std::string m_session GUARDED_BY(m_lock);
    std::string m_section GUARDED_BY(m_lock);
    bool m_open GUARDED_BY(m_lock) = false;
    OpenStep m_step GUARDED_BY(m_lock);
    int m_stepNumber GUARDED_BY(m_lock) = 0;
    int m_checked GUARDED_BY(m_lock) = 0;
    std::vector<std::string> m_skipped GUARDED_BY(m_lock);
    std::function<void()> m_onPeerFailed;  // set before the session starts
    int m_wire GUARDED_BY(m_lock) = 0;
    int m_callbacks GUARDED_BY(m_lock) = 0;
    int m_records GUARDED_BY(m_lock) = 0;
    std::vector<std::string> m_failures GUARDED_BY(m_lock);
    std::vector<std::string> m_notes GUARDED_BY(m_lock);
    std::string m_peerCause GUARDED_BY(m_lock);
    bool m_stopTicker GUARDED_BY(m_lock) = false;
    std::thread m_ticker;
};

// Frame payloads in short form: printable text kept, the rest escaped, long
// payloads cut.
std::string ShortText(const char* data, size_t size, size_t limit = 60);
// A JSON string literal of any bytes.
std::string JsonString(const std::string& text);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H
