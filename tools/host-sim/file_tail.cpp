/*
 * Follows a growing file by remembering a byte offset and an unfinished last line, and builds on
 * that a log that is shown, kept and searched. Searches first pull in new lines, so they see what
 * has been written up to that moment.
 */
#include "tools/host-sim/file_tail.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/host-sim/poll_until.h"

namespace hostsim {

void FileTail::SkipToEnd() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    // A file that does not exist yet gives offset 0, so whatever is later written to it counts as
    // new.
    m_offset = ec ? 0 : static_cast<std::streamoff>(size);
    m_pending.clear();
}

std::vector<std::string> FileTail::NewLines() {
    std::vector<std::string> lines;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        return lines;
    }
    in.seekg(m_offset);
    const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_offset += static_cast<std::streamoff>(chunk.size());
    // If "ab\ncd" is read, "ab" is returned and "cd" waits here; a later "e\n" completes it as
    // "cde".
    m_pending += chunk;
    size_t pos;
    while ((pos = m_pending.find('\n')) != std::string::npos) {
        lines.push_back(m_pending.substr(0, pos));
        m_pending.erase(0, pos + 1);
    }
    return lines;
}

void CallLog::Show() {
    for (std::string& line : m_file.NewLines()) {
        m_transcript.Line("library", line);
        m_lines.push_back(std::move(line));
    }
}

size_t CallLog::Count(const std::string& prefix) {
    Show();
    size_t count = 0;
    for (const std::string& line : m_lines) {
        count += line.rfind(prefix, 0) == 0;
    }
    return count;
}

bool CallLog::WaitFrom(size_t from, const Match& match, int timeoutMs) {
    return PollUntil(
        [&] {
            Show();
            for (size_t i = from; i < m_lines.size(); ++i) {
                if (match(m_lines[i])) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs, std::chrono::milliseconds(2));
}

}  // namespace hostsim
