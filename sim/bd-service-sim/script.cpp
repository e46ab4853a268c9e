#include "sim/bd-service-sim/script.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace bdsim {
namespace {

// Longest pause or delay a script may ask for, ten minutes.
constexpr long long kMaxMs = 600000;

struct Token {
    std::string text;
    bool quoted = false;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

// Splits at blanks; "..." is one token with escapes; an unquoted '#' starts
// a comment.
bool Tokenise(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#') break;
        Token token;
        if (c != '"') {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) &&
                   line[i] != '#') {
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

class Parser {
public:
    Parser(std::vector<Token> tokens, ScriptCommand* out, std::string* error)
        : m_tokens(std::move(tokens)), m_out(out), m_error(error) {}

    bool Run() {
        if (AtEnd()) {
            m_out->kind = CommandKind::kNone;
            return true;
        }
        std::string verb;
        if (!Word(&verb, "a command")) return false;
        static const struct {
            const char* verb;
            bool (Parser::*parse)();
        } kVerbs[] = {
            {"answer", &Parser::Answer}, {"send", &Parser::Send},
            {"delay", &Parser::Delay},   {"chip-pipes", &Parser::ChipPipesMode},
            {"close", &Parser::Close},   {"remove", &Parser::Remove},
            {"log", &Parser::Log},       {"mark", &Parser::Mark},
            {"reset", &Parser::Reset},
        };
        for (const auto& row : kVerbs) {
            if (verb == row.verb) return (this->*row.parse)();
        }
        return Fail("unknown command '" + verb + "'");
    }

private:
    bool AtEnd() const { return m_pos >= m_tokens.size(); }
    bool PeekWord(const char* word) const {
        return !AtEnd() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == word;
    }

    bool Fail(const std::string& why) {
        *m_error = why;
        return false;
    }

    bool Word(std::string* out, const char* what) {
        if (AtEnd() || m_tokens[m_pos].quoted) return Fail(std::string("expected ") + what);
        *out = m_tokens[m_pos++].text;
        return true;
    }

    bool Quoted(std::string* out, const char* what) {
        if (AtEnd() || !m_tokens[m_pos].quoted) {
            return Fail(std::string("expected a quoted ") + what);
        }
        *out = m_tokens[m_pos++].text;
        return true;
    }

    // Decimal, the whole token, within [min, max].
    bool Number(long long min, long long max, long long* out, const char* what) {
        if (AtEnd() || m_tokens[m_pos].quoted || m_tokens[m_pos].text.empty()) {
            return Fail(std::string("expected ") + what);
        }
        const std::string& text = m_tokens[m_pos].text;
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || value < min || value > max) {
            return Fail(std::string("expected ") + what);
        }
        *out = value;
        ++m_pos;
        return true;
    }

    bool Milliseconds(uint32_t* out) {
        long long v = 0;
        if (!Number(0, kMaxMs, &v, "milliseconds (0 to 600000)")) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }

    // <pipe> | all
    bool Pipes(PipeSet* out) {
        std::string name;
        if (!Word(&name, "a pipe name or all")) return false;
        if (name == "all") {
            *out = kAllPipes;
            return true;
        }
        Pipe p;
        if (!PipeFromName(name.c_str(), &p)) return Fail("unknown pipe '" + name + "'");
        *out = Bit(p);
        return true;
    }

    bool End() {
        if (!AtEnd()) return Fail("unexpected '" + m_tokens[m_pos].text + "'");
        return true;
    }

    // default | nak | text "<t>" | raw "<t>" | pause <ms> | close <pipes> | remove <pipes>
    bool Item(bool answering, ReplyItem* item) {
        std::string word;
        if (!Word(&word, "an answer item")) return false;
        if (word == "default" || word == "nak") {
            if (!answering) return Fail("'" + word + "' answers a sentence; send has none");
            item->kind = word == "default" ? ItemKind::kDefault : ItemKind::kNak;
            return true;
        }
        if (word == "text" || word == "raw") {
            item->kind = word == "text" ? ItemKind::kText : ItemKind::kRaw;
            return Quoted(&item->bytes, "text");
        }
        if (word == "pause") {
            item->kind = ItemKind::kPause;
            return Milliseconds(&item->ms);
        }
        if (word == "close" || word == "remove") {
            item->kind = word == "close" ? ItemKind::kClose : ItemKind::kRemove;
            return Pipes(&item->pipes);
        }
        return Fail("unknown answer item '" + word + "'");
    }

    // Items up to the end of the line or "once" / "times N".
    bool Items(bool answering) {
        if (answering && PeekWord("silent")) {
            ++m_pos;
            return true;
        }
        while (!AtEnd() && !PeekWord("once") && !PeekWord("times")) {
            ReplyItem item;
            if (!Item(answering, &item)) return false;
            m_out->items.push_back(std::move(item));
        }
        if (m_out->items.empty()) return Fail("expected at least one answer item or silent");
        return true;
    }

    bool Times() {
        if (PeekWord("once")) {
            ++m_pos;
            m_out->times = 1;
        } else if (PeekWord("times")) {
            ++m_pos;
            long long v = 0;
            if (!Number(1, INT_MAX, &v, "a count")) return false;
            m_out->times = static_cast<int>(v);
        }
        return End();
    }

    bool Answer() {
        m_out->kind = CommandKind::kAnswer;
        std::string pattern;
        if (!Quoted(&pattern, "sentence")) return false;
        if (!pattern.empty() && pattern.back() == '*') {
            pattern.pop_back();
            m_out->prefix = true;
        }
        m_out->match = pattern;
        if (PeekWord("on")) {
            ++m_pos;
            std::string name;
            if (!Word(&name, "a pipe name")) return false;
            if (!PipeFromName(name.c_str(), &m_out->from) || m_out->from == Pipe::kRd) {
                return Fail("sentences come on fengeo_cmd or lark_smc_wr, not '" + name + "'");
            }
            m_out->anyPipe = false;
        }
        return Items(true) && Times();
    }

    bool Send() {
        m_out->kind = CommandKind::kSend;
        return Items(false) && End();
    }

    bool Delay() {
        m_out->kind = CommandKind::kDelay;
        return Milliseconds(&m_out->ms) && End();
    }

    bool ChipPipesMode() {
        m_out->kind = CommandKind::kChipPipes;
        std::string when;
        if (!Word(&when, "at-start, after or never")) return false;
        if (when == "at-start") {
            m_out->chipPipes = ChipPipes::kAtStart;
        } else if (when == "never") {
            m_out->chipPipes = ChipPipes::kNever;
        } else if (when == "after") {
            m_out->chipPipes = ChipPipes::kAfterStart;
            if (!Milliseconds(&m_out->ms)) return false;
        } else {
            return Fail("expected at-start, after or never");
        }
        return End();
    }

    bool Close() {
        m_out->kind = CommandKind::kClose;
        return Pipes(&m_out->pipes) && End();
    }

    bool Remove() {
        m_out->kind = CommandKind::kRemove;
        return Pipes(&m_out->pipes) && End();
    }

    bool Log() {
        m_out->kind = CommandKind::kLog;
        std::string word;
        if (!Word(&word, "on or off")) return false;
        if (word != "on" && word != "off") return Fail("expected on or off");
        m_out->flag = word == "on";
        return End();
    }

    bool Mark() {
        m_out->kind = CommandKind::kMark;
        return Quoted(&m_out->text, "text") && End();
    }

    bool Reset() {
        m_out->kind = CommandKind::kReset;
        return End();
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    ScriptCommand* m_out;
    std::string* m_error;
};

}  // namespace

bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error) {
    std::string scratch;
    std::string* why = error != nullptr ? error : &scratch;
    *out = ScriptCommand();
    std::vector<Token> tokens;
    if (!Tokenise(line, &tokens, why)) return false;
    Parser parser(std::move(tokens), out, why);
    if (!parser.Run()) {
        *out = ScriptCommand();
        return false;
    }
    return true;
}

}  // namespace bdsim
