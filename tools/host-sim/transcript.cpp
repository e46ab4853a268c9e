#include "tools/host-sim/transcript.h"

#include <cinttypes>

namespace hostsim {

void Transcript::Emit(const std::string& text) {
    if (!m_quiet) {
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
}

void Transcript::Section(const std::string& title) {
    std::lock_guard<std::mutex> lock(m_lock);
    Emit("");
    Emit("== " + title + " ==");
}

bool Transcript::Step(const std::string& call, long result, long expected) {
    const bool ok = result == expected;
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_steps;
    std::string text = "host     > " + call + " = " + std::to_string(result);
    if (!ok) {
        text += "   FAIL (expected " + std::to_string(expected) + ")";
        m_failures.push_back(call + " = " + std::to_string(result) + ", expected " +
                             std::to_string(expected));
    }
    Emit(text);
    return ok;
}

bool Transcript::Check(const std::string& what, bool ok, const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_steps;
    std::string text = "check    : " + what + (detail.empty() ? "" : " (" + detail + ")");
    if (!ok) {
        text += "   FAIL";
        m_failures.push_back(what + (detail.empty() ? "" : " (" + detail + ")"));
    }
    Emit(text);
    return ok;
}

void Transcript::Call(const std::string& call, const std::string& result) {
    std::lock_guard<std::mutex> lock(m_lock);
    Emit("host     > " + call + (result.empty() ? "" : " = " + result));
}

void Transcript::Line(const char* channel, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%-9s", channel);
    Emit(std::string(prefix) + text);
}

void Transcript::Bump(int& counter) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++counter;
}

bool Transcript::AllPassed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failures.empty() && m_steps > 0;
}

void Transcript::Summary() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::fprintf(stdout, "\n== summary ==\n");
    std::fprintf(stdout, "steps: %d, passed: %d, failed: %zu\n", m_steps,
                 m_steps - static_cast<int>(m_failures.size()), m_failures.size());
    std::fprintf(stdout, "frames on the wire: %d, callbacks: %d, records written: %d\n", m_wire,
                 m_callbacks, m_records);
    for (const auto& f : m_failures) {
        std::fprintf(stdout, "failed: %s\n", f.c_str());
    }
    std::fprintf(stdout, "%s\n",
                 m_failures.empty() && m_steps > 0 ? "RESULT: PASS" : "RESULT: FAIL");
    std::fflush(stdout);
}

std::string ShortText(const char* data, size_t size, size_t limit) {
    std::string out = "\"";
    for (size_t i = 0; i < size && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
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
    if (size > limit) {
        out += "...";
    }
    return out;
}

}  // namespace hostsim
