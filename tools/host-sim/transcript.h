#ifndef BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H
#define BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace hostsim {

// The readable account of a session: host calls with their results, frames
// on the wire, callbacks and records, and a closing summary. Every thread of
// the simulator writes through it; quiet mode keeps only the summary.
class Transcript {
public:
    explicit Transcript(bool quiet) : m_quiet(quiet) {}

    void Section(const std::string& title);
    // A host call with its result; counts as a step when it has an expectation.
    bool Step(const std::string& call, long result, long expected);
    // A check that is not a call (a callback arrived, a value read back).
    bool Check(const std::string& what, bool ok, const std::string& detail = "");
    void Call(const std::string& call, const std::string& result);
    void Line(const char* channel, const std::string& text);

    void CountWire() { Bump(m_wire); }
    void CountCallback() { Bump(m_callbacks); }
    void CountRecord() { Bump(m_records); }

    bool AllPassed();
    void Summary();

private:
    void Bump(int& counter);
    void Emit(const std::string& text);

    const bool m_quiet;
    std::mutex m_lock;
    int m_steps = 0;
    int m_wire = 0;
    int m_callbacks = 0;
    int m_records = 0;
    std::vector<std::string> m_failures;
};

// Frame payloads in short form: printable text kept, the rest escaped, long
// payloads cut.
std::string ShortText(const char* data, size_t size, size_t limit = 60);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_TRANSCRIPT_H
