#ifndef BSPADAPTEE_TESTS_RECORDS_RECORDS_TEST_UTIL_H
#define BSPADAPTEE_TESTS_RECORDS_RECORDS_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_files.h"
#include "test_root.h"

namespace recordstest {

using bsptest::files::kBootStateFile;
using bsptest::files::kErrnoLog;
using bsptest::files::kEventsLog;
using bsptest::files::kProtocolLog;
inline constexpr char kTag[] = "CHIP-SERV-SAT-FTR";

// Shifting fixes the byte order whatever the host uses: 0x1050b becomes 0b 05 01 00.
inline void PutLe32(std::vector<char>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// A frame as the receive loop leaves it: header, payload, one NUL behind.
inline std::vector<char> Frame(uint32_t type, const std::vector<char>& payload, int32_t slot = 0) {
    std::vector<char> frame;
    PutLe32(&frame, type);
    // The length covers the payload alone, neither the 12 header bytes nor the NUL added below.
    PutLe32(&frame, static_cast<uint32_t>(payload.size()));
    PutLe32(&frame, static_cast<uint32_t>(slot));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The NUL lets a text payload be read as a C string.
    frame.push_back('\0');
    return frame;
}

inline std::vector<char> WordFrame(uint32_t type, const std::vector<int32_t>& words) {
    std::vector<char> payload;
    for (int32_t w : words) {
        // The cast keeps the bit pattern of negative words: -150 is stored as 6a ff ff ff.
        PutLe32(&payload, static_cast<uint32_t>(w));
    }
    return Frame(type, payload);
}

inline std::vector<char> TextFrame(uint32_t type, const std::string& text) {
    return Frame(type, std::vector<char>(text.begin(), text.end()));
}

struct ProtocolLine {
    int slot = -1;
    int recordClass = -1;
    int type = -1;
    std::string text;
};

// The lines the record stand-in wrote: "slot=S class=C type=T text=...".
inline std::vector<ProtocolLine> ProtocolLines(const bsptest::TestRoot& root) {
    std::vector<ProtocolLine> lines;
    for (const std::string& raw : root.ReadLines(kProtocolLog)) {
        ProtocolLine line;
        const size_t textAt = raw.find(" text=");
        if (std::sscanf(raw.c_str(), "slot=%d class=%d type=%d", &line.slot, &line.recordClass,
                        &line.type) == 3 &&
            textAt != std::string::npos) {
            // The 6 skips " text=" itself. The text stays escaped, as it is in the file.
            line.text = raw.substr(textAt + 6);
        } else {
            // A bad line is kept with a marker, so it fails the caller's comparison and shows its
            // content instead of vanishing from the count.
            line.text = "<malformed> " + raw;
        }
        lines.push_back(line);
    }
    return lines;
}

// Just the record texts, in the order written.
inline std::vector<std::string> RecordTexts(const bsptest::TestRoot& root) {
    std::vector<std::string> texts;
    for (const auto& line : ProtocolLines(root)) {
        texts.push_back(line.text);
    }
    return texts;
}

}  // namespace recordstest

#endif  // BSPADAPTEE_TESTS_RECORDS_RECORDS_TEST_UTIL_H
