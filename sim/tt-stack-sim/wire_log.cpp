/*
 * Turns a frame into one line of log text: direction, type in hex, slot, payload length and a
 * bounded view of the payload. Show decides what of the payload may appear and Line lays out the
 * head, for received and written frames alike. A received frame arrives already split into fields,
 * while written bytes are split here through ReadHeader. Nothing is kept between calls, so the
 * text depends on the arguments alone.
 */
#include "sim/tt-stack-sim/wire_log.h"

#include <algorithm>
#include <cstdio>

#include "sim/tt-stack-sim/frame_codec.h"

namespace ttsim {
namespace {

constexpr size_t kShown = 48;

// Requests whose payload must not reach a log past their command word.
constexpr struct {
    uint32_t type;
    const char* shown;
} kMasked[] = {
    {0x10301, "ATD****"},
    {0x10401, "AT+CMGS=****"},
};

bool Printable(const std::string& payload) {
    for (const char c : payload) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u >= 0x7f) return false;
    }
    return true;
}

// The type is looked up before the payload, so a masked type gives its fixed text even for an
// empty payload. Other payloads are cut at 48 bytes: 60 binary bytes give 96 hex digits and "...".
std::string Show(uint32_t type, const std::string& payload) {
    for (const auto& row : kMasked) {
        if (row.type == type) return row.shown;
    }
    std::string out;
    if (payload.empty()) return out;
    const size_t n = std::min(payload.size(), kShown);
    if (Printable(payload)) {
        out.push_back('"');
        for (size_t i = 0; i < n; ++i) {
            const char c = payload[i];
            if (c == '\r') {
                out += "\\r";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else {
                out.push_back(c);
            }
        }
        out.push_back('"');
    } else {
        char hex[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned char>(payload[i]));
            out += hex;
        }
    }
    if (payload.size() > n) out += "...";
    return out;
}

std::string Line(const char* direction, uint32_t type, int32_t slot, uint32_t length,
                 const std::string& shown) {
    // The longest head takes 46 characters (3 for the direction, 8 hex digits, 11 for the slot, 10
    // for the length, 14 of fixed text), so 96 leaves room.
    char head[96];
    std::snprintf(head, sizeof(head), "%s 0x%x slot %d len %u", direction, type, slot, length);
    std::string out(head);
    if (!shown.empty()) {
        out.push_back(' ');
        out += shown;
    }
    return out;
}

}  // namespace

std::string DescribeIn(const Frame& frame) {
    return Line("in ", frame.type, frame.slot, frame.length, Show(frame.type, frame.payload));
}

std::string DescribeOut(const std::string& bytes, bool written) {
    std::string line;
    // Fewer than 12 bytes hold no whole header to read; exactly 12 are a frame with an empty
    // payload.
    if (bytes.size() < kHeaderSize) {
        line = "out raw " + std::to_string(bytes.size()) + " bytes";
    } else {
        const WireHeader h = ReadHeader(bytes.data());
        const std::string payload = bytes.substr(kHeaderSize);
        line = Line("out", h.type, h.slot, h.length, Show(h.type, payload));
        // Raw bytes may announce another length than they carry: a header with length 1013 and
        // nothing behind it ends in "(0 bytes follow)".
        if (payload.size() != h.length) {
            line += " (" + std::to_string(payload.size()) + " bytes follow)";
        }
    }
    if (!written) line += " failed";
    return line;
}

}  // namespace ttsim
