// Host stand-in for the platform's event facility: every reported event
// becomes one JSON line of a file under $BSPADAPTEE_ROOT.
#include "platform/ftr/fenview.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "platform/ftr/standin_file.h"

namespace {

constexpr char kEventsLog[] = "/data/log/fenview/events.log";

// Length of the well-formed UTF-8 sequence at p, or 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    // Only the second byte has limits that depend on the lead byte; later bytes are checked
    // against the full 80 to BF range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;    // no overlong forms
        high = lead == 0xED ? 0x9F : high;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first so that p[1] is read only when it exists: E2 82 at the end of
    // the text has 2 bytes left of 3 and gives 0.
    if (left < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string* out, const std::string& text) {
    out->push_back('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out->append(escape);
            ++i;
        } else {
            const size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
            if (length == 0) {
                // Only one byte is consumed, so a valid character right after a broken sequence
                // survives: E2 82 41 becomes two replacements and then "A".
                out->append("\\ufffd");
                ++i;
            } else {
                out->append(text, i, length);
                i += length;
            }
        }
    }
    out->push_back('"');
}

}  // namespace

// Keeps the entries as finished JSON objects joined by commas, without the enclosing brackets,
// which Report adds.
struct FenEvent::Entries {
    std::string json;

    // The key is escaped here, but kind and valueJson are written as they come, so callers must
    // pass valid JSON. Key "A" with int 5 gives {"key":"A","int":5}; a later entry begins with a
    // comma.
    int Add(const std::string& key, const char* kind, const std::string& valueJson) {
        try {
            std::string entry = json.empty() ? "{\"key\":" : ",{\"key\":";
            AppendJsonString(&entry, key);
            entry.append(",\"").append(kind).append("\":").append(valueJson).push_back('}');
            // The entry is built apart and joined in one step, so an allocation failure before
            // this leaves the earlier entries intact.
            json += entry;
            return 0;
        } catch (...) {
            return -1;
        }
    }
};

// A failed allocation leaves m_entries null instead of throwing; the Put methods and Report test
// for that and answer -1.
FenEvent::FenEvent(int eventId) : m_eventId(eventId), m_entries(new (std::nothrow) Entries) {}

// Defined here because unique_ptr needs the complete Entries type to delete it.
FenEvent::~FenEvent() = default;

int FenEvent::PutString(const std::string& key, const std::string& value) {
    if (!m_entries) {
        return -1;
    }
    try {
        std::string valueJson;
        AppendJsonString(&valueJson, value);
        return m_entries->Add(key, "string", valueJson);
    } catch (...) {
        return -1;
    }
}

int FenEvent::PutInt(const std::string& key, int value) {
    if (!m_entries) {
        return -1;
    }
    char number[16];
    std::snprintf(number, sizeof(number), "%d", value);
    return m_entries->Add(key, "int", number);
}

int FenEvent::PutFloat(const std::string& key, float value) {
    if (!m_entries) {
        return -1;
    }
    // JSON has no NaN or infinity.
    char number[32] = "null";
    if (std::isfinite(value)) {
        // Nine significant digits are enough to read the same float back: 0.1f is written as
        // 0.100000001.
        std::snprintf(number, sizeof(number), "%.9g", static_cast<double>(value));
    }
    return m_entries->Add(key, "float", number);
}

int FenView::Report(FenEvent& event) {
    if (!event.m_entries) {
        return -1;
    }
    try {
        // The entries are read but not cleared, so reporting the same event again writes the same
        // line again.
        std::string line = "{\"event\":" + std::to_string(event.m_eventId) + ",\"entries\":[" +
                           event.m_entries->json + "]}\n";
        return bsp::standin::AppendLine(kEventsLog, line);
    } catch (...) {
        return -1;
    }
}
