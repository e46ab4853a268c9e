// Host stand-in for the platform's record interface: every record becomes one
// line of a file under $BSPADAPTEE_ROOT.
#include "platform/ftr/ftr_userspace_interface.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ftr/standin_file.h"

namespace {

constexpr char kProtocolLog[] = "/data/log/ftr/protocol.log";
constexpr char kErrnoLog[] = "/data/log/ftr/errno.log";
constexpr char kFakeResultEnv[] = "BSP_FTR_FAKE_RESULT";

// The answer tests asked for, read on every call; 0 when none is set.
int FakeResult() {
    const char* value = std::getenv(kFakeResultEnv);
    if (value == nullptr || *value == '\0') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) {
        return 0;
    }
    return static_cast<int>(parsed);
}

// Keeps a record on one line: backslash, CR, LF and the other control bytes
// are written as escapes.
void AppendEscaped(std::string* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out->append("\\\\");
        } else if (c == '\n') {
            out->append("\\n");
        } else if (c == '\r') {
            out->append("\\r");
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out->append(hex);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

}  // namespace

extern "C" int ftr_userspace_write_protocoldb(int slotId, int recordClass, int type,
                                              const char* text) {
    if (const int fake = FakeResult(); fake != 0) {
        return fake;
    }
    if (text == nullptr) {
        return -1;
    }
    try {
        std::string line = "slot=" + std::to_string(slotId) +
                           " class=" + std::to_string(recordClass) +
                           " type=" + std::to_string(type) + " text=";
        AppendEscaped(&line, text, std::strlen(text));
        line.push_back('\n');
        return bsp::standin::AppendLine(kProtocolLog, line);
    } catch (...) {
        return -1;
    }
}

extern "C" int ftr_userspace_write_errno(int eventId, const char* text, int length) {
    if (const int fake = FakeResult(); fake != 0) {
        return fake;
    }
    if (text == nullptr || length < 0) {
        return -1;
    }
    try {
        std::string line = "event=" + std::to_string(eventId) + " text=";
        // A length beyond the text's NUL is not read past.
        AppendEscaped(&line, text, strnlen(text, static_cast<size_t>(length)));
        line.push_back('\n');
        return bsp::standin::AppendLine(kErrnoLog, line);
    } catch (...) {
        return -1;
    }
}
