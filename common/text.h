#ifndef BSPADAPTEE_COMMON_TEXT_H
#define BSPADAPTEE_COMMON_TEXT_H

#include <cstddef>
#include <string_view>

namespace bsp::text {

// True when the text holds a control character (below 0x20, or 0x7F): such
// a text would end or split an AT command or a sentence early.
bool HasControlChars(std::string_view text);

// What a secret (dial number, PDU, location) shows in the log.
inline constexpr const char kMasked[] = "****";

// The description of an error number, thread-safe, in the caller's buffer.
const char* ErrnoText(int err, char* buf, size_t size);

// The same, with its own buffer for one log line.
class ErrnoString {
public:
    explicit ErrnoString(int err) { m_text = ErrnoText(err, m_buf, sizeof(m_buf)); }
    // A copy points into its own buffer, never into the original's.
    ErrnoString(const ErrnoString& other) { *this = other; }
    ErrnoString& operator=(const ErrnoString& other) {
        if (this != &other) {
            for (size_t i = 0; i < sizeof(m_buf); ++i) m_buf[i] = other.m_buf[i];
            m_text = other.m_text == other.m_buf ? m_buf : other.m_text;
        }
        return *this;
    }
    const char* c_str() const { return m_text; }

private:
    char m_buf[128];
    const char* m_text;
};

}  // namespace bsp::text

#endif  // BSPADAPTEE_COMMON_TEXT_H
