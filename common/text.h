#ifndef BSPADAPTEE_COMMON_TEXT_H
#define BSPADAPTEE_COMMON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bsp::text {

// True when the text holds a control character (below 0x20, or 0x7F): such
// a text would end or split an AT command or a sentence early.
bool HasControlChars(std::string_view text);

// The leading decimal number of a text, as the C library's atoi family reads
// it: leading white space and a sign accepted, digits up to the first other
// character, 0 without digits; beyond the 32-bit range it saturates.
int32_t LeadingInt(std::string_view text);

// At most `max` comma-separated fields of text, in order, into `fields`;
// the count found. Empty fields are skipped: consecutive commas count as
// one separator.
int SplitFields(std::string_view text, std::string_view* fields, int max);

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
