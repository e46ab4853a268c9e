#ifndef BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H
#define BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H

#include <cstddef>
#include <functional>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "tools/host-sim/transcript.h"

namespace hostsim {

// The lines a file that a peer appends to has gained since the last look
// (the stub libraries' call logs, the platform's record files). A last
// line still being written waits for its end.
class FileTail {
public:
    explicit FileTail(std::string path = "") : m_path(std::move(path)) {}

    // What the file holds now is passed over: earlier runs left it.
    void SkipToEnd();
    std::vector<std::string> NewLines();

private:
    std::string m_path;
    std::streamoff m_offset = 0;
    std::string m_pending;
};

// A stub library's account of its calls, one line each: every line shows
// in the transcript ("library") once it is written, and is kept for the
// steps' checks. Host thread only.
class CallLog {
public:
    using Match = std::function<bool(const std::string& line)>;

    CallLog(Transcript& transcript, std::string path)
        : m_transcript(transcript), m_file(std::move(path)) {}

    // What the file holds now is passed over: earlier runs left it.
    void SkipToEnd() { m_file.SkipToEnd(); }
    // Shows the lines written since the last look.
    void Show();
    // How many lines have been shown so far.
    size_t Size() const { return m_lines.size(); }
    // How many lines so far start with `prefix`.
    size_t Count(const std::string& prefix);
    // Whether a line from the `from`-th on matches, now or within timeoutMs.
    bool WaitFrom(size_t from, const Match& match, int timeoutMs);

private:
    Transcript& m_transcript;
    FileTail m_file;
    std::vector<std::string> m_lines;
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H
