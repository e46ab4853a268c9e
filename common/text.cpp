#include "common/text.h"

#include <string.h>

#include "platform/bsp_safe.h"

namespace bsp::text {
namespace {

// glibc with _GNU_SOURCE gives the GNU strerror_r (returns the text, which
// may be a static string); others give the XSI one (fills buf, returns 0).
[[maybe_unused]] const char* StrerrorResult(const char* text, int /*err*/, char* /*buf*/,
                                            size_t /*size*/) {
    return text;
}

[[maybe_unused]] const char* StrerrorResult(int rc, int err, char* buf, size_t size) {
    if (rc != 0) {
        SprintfS(buf, size, "Unknown error %d", err);
    }
    return buf;
}

}  // namespace

bool HasControlChars(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

const char* ErrnoText(int err, char* buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return "";
    }
    buf[0] = '\0';
    return StrerrorResult(strerror_r(err, buf, size), err, buf, size);
}

int32_t LeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // One past INT32_MAX, so that the most negative value fits as well.
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        return static_cast<int32_t>(-value);
    }
    return value == kLimit ? INT32_MAX : static_cast<int32_t>(value);
}

int SplitFields(std::string_view text, std::string_view* fields, int max) {
    int n = 0;
    size_t pos = 0;
    while (n < max && pos < text.size()) {
        const size_t comma = text.find(',', pos);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > pos) fields[n++] = text.substr(pos, end - pos);
        pos = end + 1;
    }
    return n;
}

}  // namespace bsp::text
