/*
 * Formats the traffic and the pipe events as single log lines. Both directions go through Quote,
 * which escapes control and non-ASCII bytes so that a sentence can't break the line, and both mark
 * text that came without its closing zero byte.
 */
#include "sim/bd-service-sim/wire_log.h"

#include <cstdio>

namespace bdsim {
namespace {

// Counts bytes of the source text, not of the output: 80 bytes that all need \xNN take 320
// characters.
constexpr size_t kShown = 80;
constexpr char kNoZero[] = " (no zero byte)";

}  // namespace

std::string Quote(const std::string& text) {
    std::string out = "\"";
    const size_t n = text.size() < kShown ? text.size() : kShown;
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, a byte such as 0x80 would be negative and print as ffffff80 with
        // %x.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            // Backslash, x, two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    // Only a cut text gets the suffix: 100 bytes show as the first 80 and "... (100 bytes)".
    if (text.size() > n) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string DescribeIn(Pipe from, const Sentence& sentence) {
    std::string line = std::string("in  ") + PipeName(from) + " " + Quote(sentence.text);
    if (!sentence.terminated) line += kNoZero;
    return line;
}

std::string DescribeOut(const std::string& bytes, bool written) {
    std::string line = std::string("out ") + PipeName(Pipe::kRd);
    size_t start = 0;
    // For "A\0B" this gives "A", then "B" with the no-zero mark. A zero at the very end adds no
    // empty sentence, while two zeros in a row do.
    while (start < bytes.size()) {
        const size_t zero = bytes.find('\0', start);
        if (zero == std::string::npos) {
            line += " " + Quote(bytes.substr(start)) + kNoZero;
            break;
        }
        line += " " + Quote(bytes.substr(start, zero - start));
        start = zero + 1;
    }
    if (bytes.empty()) line += " (nothing)";
    if (!written) line += " failed";
    return line;
}

std::string DescribeEvent(const char* what, PipeSet pipes) {
    std::string line = what;
    // Pipes are named in enum order.
    for (size_t i = 0; i < kPipeCount; ++i) {
        if ((pipes & Bit(static_cast<Pipe>(i))) != 0) {
            line += " ";
            line += PipeName(static_cast<Pipe>(i));
        }
    }
    return line;
}

}  // namespace bdsim
