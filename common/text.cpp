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

}  // namespace bsp::text
