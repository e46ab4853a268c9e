/*
 * Splits a script line into tokens and reads typed values from them. Tokenise builds the list and
 * marks the quoted ones; TokenCursor then moves m_pos along it. Most takers report a mismatch
 * through Fail, while Accept and TryNumber leave position and error alone, so a caller can try
 * another form. The quoted mark decides what fits where: a quoted "once" is text, not the keyword.
 */
#include "sim/sim-common/script_lexer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace simcommon {
namespace {

bool IsBlank(char c) {
    // isspace is undefined for negative values, which a plain char above 127 can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One escape after a backslash in a quoted text; i points past the backslash.
bool Escape(const std::string& line, size_t* i, std::string* out, std::string* error) {
    if (*i >= line.size()) {
        *error = "unterminated quote";
        return false;
    }
    static const struct {
        char code;
        char value;
    } kSimple[] = {{'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'0', '\0'}, {'\\', '\\'}, {'"', '"'}};
    const char esc = line[(*i)++];
    for (const auto& row : kSimple) {
        if (row.code == esc) {
            out->push_back(row.value);
            return true;
        }
    }
    if (esc != 'x') {
        *error = std::string("unknown escape \\") + esc;
        return false;
    }
    // Each digit is checked against the line's length first, so a line ending in \x4 gives lo -1
    // and is refused. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, an 'A'.
    const int hi = *i < line.size() ? HexValue(line[*i]) : -1;
    const int lo = *i + 1 < line.size() ? HexValue(line[*i + 1]) : -1;
    if (hi < 0 || lo < 0) {
        *error = "\\x needs two hex digits";
        return false;
    }
    out->push_back(static_cast<char>(hi * 16 + lo));
    *i += 2;
    return true;
}

}  // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On failure the tokens found so far stay in *tokens.
bool Tokenise(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '#') break;
        Token token;
        // A quote opens a text only at the start of a token: a"b" is one unquoted word with its
        // quotes kept, while "a"b gives two tokens. A '#' ends a word even without a blank, so
        // ab#c gives ab.
        if (c != '"') {
            while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') {
                token.text.push_back(line[i++]);
            }
            tokens->push_back(std::move(token));
            continue;
        }
        token.quoted = true;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            const char ch = line[i++];
            if (ch == '"') {
                closed = true;
                break;
            }
            if (ch != '\\') {
                token.text.push_back(ch);
            } else if (!Escape(line, &i, &token.text, error)) {
                return false;
            }
        }
        if (!closed) {
            *error = "unterminated quote";
            return false;
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

bool ParseInteger(const std::string& text, int base, long long min, long long max, long long* out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    // *end catches text after the digits, such as "12x". *out is written only on success.
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

bool TokenCursor::PeekWord(const char* word) const {
    const Token* t = Peek();
    return t != nullptr && !t->quoted && t->text == word;
}

bool TokenCursor::Accept(const char* word) {
    if (!PeekWord(word)) return false;
    ++m_pos;
    return true;
}

// Returns false so that a taker can fail in one return statement; m_error must not be null.
bool TokenCursor::Fail(const std::string& why) {
    *m_error = why;
    return false;
}

bool TokenCursor::Word(std::string* out, const char* what) {
    if (AtEnd() || m_tokens[m_pos].quoted) return Fail(std::string("expected ") + what);
    *out = m_tokens[m_pos++].text;
    return true;
}

bool TokenCursor::Quoted(std::string* out, const char* what) {
    if (AtEnd() || !m_tokens[m_pos].quoted) return Fail(std::string("expected a quoted ") + what);
    *out = m_tokens[m_pos++].text;
    return true;
}

// "ab*" gives ab with *prefix true, and "*" alone gives an empty prefix. *prefix is never set to
// false here, so the caller must do that first.
bool TokenCursor::QuotedPattern(std::string* out, bool* prefix, const char* what) {
    if (!Quoted(out, what)) return false;
    if (!out->empty() && out->back() == '*') {
        out->pop_back();
        *prefix = true;
    }
    return true;
}

bool TokenCursor::TryNumber(long long min, long long max, long long* out) {
    const Token* t = Peek();
    if (t == nullptr || t->quoted || !ParseInteger(t->text, m_base, min, max, out)) return false;
    ++m_pos;
    return true;
}

bool TokenCursor::Number(long long min, long long max, long long* out, const char* what) {
    if (!TryNumber(min, max, out)) return Fail(std::string("expected ") + what);
    return true;
}

bool TokenCursor::Milliseconds(uint32_t max, uint32_t* out, const char* what) {
    long long v = 0;
    // The upper bound is itself a uint32_t, so the cast below loses nothing.
    if (!Number(0, max, &v, what)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool TokenCursor::OnOff(bool* out) {
    std::string word;
    if (!Word(&word, "on or off")) return false;
    if (word != "on" && word != "off") return Fail("expected on or off");
    *out = word == "on";
    return true;
}

// "times 3" sets 3 and "times 0" is refused; the INT_MAX limit keeps the cast in range.
bool TokenCursor::Times(int* times) {
    if (Accept("once")) {
        *times = 1;
    } else if (Accept("times")) {
        long long v = 0;
        if (!Number(1, INT_MAX, &v, "a count")) return false;
        *times = static_cast<int>(v);
    }
    return true;
}

// Called last by a parser, this turns leftover words into an error instead of ignoring them.
bool TokenCursor::End() {
    if (!AtEnd()) return Fail("unexpected '" + m_tokens[m_pos].text + "'");
    return true;
}

}  // namespace simcommon
