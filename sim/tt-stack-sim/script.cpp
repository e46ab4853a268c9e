#include "sim/tt-stack-sim/script.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace ttsim {
namespace {

constexpr char kOkText[] = "\r\nOK\r\n";
constexpr char kErrorText[] = "\r\nERROR\r\n";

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

// Splits at blanks; "..." is one token with \r \n \t \0 \\ \" \xHH escapes;
// an unquoted '#' starts a comment.
bool Tokenise(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#') {
            break;
        }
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
            char ch = line[i++];
            if (ch == '"') {
                closed = true;
                break;
            }
            if (ch != '\\') {
                token.text.push_back(ch);
                continue;
            }
            if (i >= line.size()) {
                break;
            }
            const char esc = line[i++];
            switch (esc) {
                case 'r':
                    token.text.push_back('\r');
                    break;
                case 'n':
                    token.text.push_back('\n');
                    break;
                case 't':
                    token.text.push_back('\t');
                    break;
                case '0':
                    token.text.push_back('\0');
                    break;
                case '\\':
                    token.text.push_back('\\');
                    break;
                case '"':
                    token.text.push_back('"');
                    break;
                case 'x': {
                    const int hi = i < line.size() ? HexValue(line[i]) : -1;
                    const int lo = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        *error = "\\x needs two hex digits";
                        return false;
                    }
                    token.text.push_back(static_cast<char>(hi * 16 + lo));
                    i += 2;
                    break;
                }
                default:
                    *error = std::string("unknown escape \\") + esc;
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

// Decimal or 0x-hex, the whole token, within [min, max].
bool ParseNumber(const Token& token, long long min, long long max, long long* out) {
    if (token.quoted || token.text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(token.text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, ScriptCommand* out, std::string* error)
        : m_tokens(std::move(tokens)), m_out(out), m_error(error) {}

    bool AtEnd() const { return m_pos >= m_tokens.size(); }
    const Token* Peek() const { return AtEnd() ? nullptr : &m_tokens[m_pos]; }
    bool PeekWord(const char* word) const {
        const Token* t = Peek();
        return t != nullptr && !t->quoted && t->text == word;
    }

    bool Fail(const std::string& why) {
        *m_error = why;
        return false;
    }

    bool Word(std::string* out, const char* what) {
        if (AtEnd() || m_tokens[m_pos].quoted) {
            return Fail(std::string("expected ") + what);
        }
        *out = m_tokens[m_pos++].text;
        return true;
    }

    bool Number(long long min, long long max, long long* out, const char* what) {
        if (AtEnd() || !ParseNumber(m_tokens[m_pos], min, max, out)) {
            return Fail(std::string("expected ") + what);
        }
        ++m_pos;
        return true;
    }

    bool Type(uint32_t* out) {
        long long v = 0;
        if (!Number(0, UINT32_MAX, &v, "a message type")) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }

    bool Slot(int32_t* out) {
        long long v = 0;
        if (!Number(INT32_MIN, INT32_MAX, &v, "a slot id")) return false;
        *out = static_cast<int32_t>(v);
        return true;
    }

    bool Quoted(std::string* out, const char* what) {
        if (AtEnd() || !m_tokens[m_pos].quoted) {
            return Fail(std::string("expected a quoted ") + what);
        }
        *out = m_tokens[m_pos++].text;
        return true;
    }

    bool OnOff(bool* out) {
        std::string word;
        if (!Word(&word, "on or off")) return false;
        if (word != "on" && word != "off") return Fail("expected on or off");
        *out = word == "on";
        return true;
    }

    // empty | text "<t>" | hex <digits> | words <int32>...
    bool Payload(std::string* out) {
        std::string kind;
        if (!Word(&kind, "a payload (empty, text, hex or words)")) return false;
        out->clear();
        if (kind == "empty") return true;
        if (kind == "text") return Quoted(out, "text");
        if (kind == "hex") {
            std::string digits;
            if (!Word(&digits, "hex digits")) return false;
            if (digits.size() % 2 != 0) return Fail("odd number of hex digits");
            for (size_t i = 0; i < digits.size(); i += 2) {
                const int hi = HexValue(digits[i]);
                const int lo = HexValue(digits[i + 1]);
                if (hi < 0 || lo < 0) return Fail("bad hex digit");
                out->push_back(static_cast<char>(hi * 16 + lo));
            }
            return true;
        }
        if (kind == "words") {
            long long v = 0;
            while (!AtEnd() && ParseNumber(m_tokens[m_pos], INT32_MIN, UINT32_MAX, &v)) {
                ++m_pos;
                const uint32_t word = static_cast<uint32_t>(v);
                for (int shift = 0; shift < 32; shift += 8) {
                    out->push_back(static_cast<char>((word >> shift) & 0xffu));
                }
            }
            if (out->empty()) return Fail("words needs at least one number");
            return true;
        }
        return Fail("unknown payload kind '" + kind + "'");
    }

    // ok | error | silent | default | long-header | text/hex/words payload
    bool ReplySpec(Reply* reply) {
        const Token* t = Peek();
        if (t == nullptr || t->quoted) return Fail("expected a reply");
        static const struct {
            const char* word;
            ReplyKind kind;
            const char* payload;
        } kFixed[] = {
            {"ok", ReplyKind::kPayload, kOkText},        {"error", ReplyKind::kPayload, kErrorText},
            {"silent", ReplyKind::kSilent, ""},          {"default", ReplyKind::kDefault, ""},
            {"long-header", ReplyKind::kLongHeader, ""},
        };
        for (const auto& row : kFixed) {
            if (t->text == row.word) {
                ++m_pos;
                reply->kind = row.kind;
                reply->payload = row.payload;
                return true;
            }
        }
        reply->kind = ReplyKind::kPayload;
        return Payload(&reply->payload);
    }

    // [once | times N]
    bool Times(int* times) {
        *times = -1;
        if (PeekWord("once")) {
            ++m_pos;
            *times = 1;
        } else if (PeekWord("times")) {
            ++m_pos;
            long long v = 0;
            if (!Number(1, INT_MAX, &v, "a count")) return false;
            *times = static_cast<int>(v);
        }
        return true;
    }

    bool End() {
        if (!AtEnd()) return Fail("unexpected '" + m_tokens[m_pos].text + "'");
        return true;
    }

    bool Answer() {
        m_out->kind = CommandKind::kAnswer;
        if (PeekWord("*")) {
            ++m_pos;
            m_out->anyType = true;
        } else if (!Type(&m_out->type)) {
            return false;
        }
        return ReplySpec(&m_out->reply) && Times(&m_out->times) && End();
    }

    bool AnswerAt() {
        m_out->kind = CommandKind::kAnswerAt;
        std::string pattern;
        if (!Quoted(&pattern, "AT command")) return false;
        if (!pattern.empty() && pattern.back() == '*') {
            pattern.pop_back();
            m_out->prefix = true;
        }
        m_out->match = NormaliseAt(pattern);
        if (m_out->match.empty() && !m_out->prefix) return Fail("empty AT command");
        return ReplySpec(&m_out->reply) && Times(&m_out->times) && End();
    }

    bool Delay() {
        m_out->kind = CommandKind::kDelay;
        long long v = 0;
        if (!Number(0, 600000, &v, "a delay in ms (0 to 600000)")) return false;
        m_out->number = static_cast<uint32_t>(v);
        return End();
    }

    bool Close() {
        std::string how;
        if (!Word(&how, "now or after")) return false;
        if (how == "now") {
            m_out->kind = CommandKind::kCloseNow;
            return End();
        }
        if (how != "after") return Fail("expected now or after");
        m_out->kind = CommandKind::kCloseAfter;
        long long v = 0;
        if (!Number(0, INT32_MAX, &v, "a frame count")) return false;
        m_out->number = static_cast<uint32_t>(v);
        return End();
    }

    bool Split() {
        m_out->kind = CommandKind::kSplit;
        long long v = 0;
        if (!Number(1, 1024, &v, "a number of writes (1 to 1024)")) return false;
        m_out->number = static_cast<uint32_t>(v);
        m_out->pauseMs = 2;
        if (!AtEnd()) {
            if (!Number(0, 1000, &v, "a pause in ms (0 to 1000)")) return false;
            m_out->pauseMs = static_cast<uint32_t>(v);
        }
        return End();
    }

    bool SendLongHeader() {
        m_out->kind = CommandKind::kSendLongHeader;
        m_out->type = 0x10512;
        m_out->slot = 0;
        if (!AtEnd() && !Type(&m_out->type)) return false;
        if (!AtEnd() && !Slot(&m_out->slot)) return false;
        return End();
    }

    bool SendCommon(CommandKind kind) {
        m_out->kind = kind;
        return Type(&m_out->type) && Slot(&m_out->slot) && Payload(&m_out->payload) && End();
    }

    bool SignalOnStart() {
        m_out->kind = CommandKind::kSignalOnStart;
        long long v = 0;
        // 0 and negative numbers would signal whole process groups.
        if (!Number(1, INT32_MAX, &v, "a process id above 0")) return false;
        m_out->pid = static_cast<pid_t>(v);
        return End();
    }

    bool CpTest() {
        std::string what;
        if (!Word(&what, "start, stop or result")) return false;
        long long v = 0;
        if (what == "start" || what == "stop") {
            m_out->kind = what == "start" ? CommandKind::kCpTestStart : CommandKind::kCpTestStop;
            if (!Number(INT32_MIN, UINT32_MAX, &v, "a result word")) return false;
            m_out->number = static_cast<uint32_t>(v);
            return End();
        }
        if (what != "result") return Fail("expected start, stop or result");
        m_out->kind = CommandKind::kCpTestResult;
        m_out->bytes.assign(8, 0);
        size_t n = 0;
        while (!AtEnd() && n < 8) {
            if (!Number(0, 255, &v, "a byte (0 to 255)")) return false;
            m_out->bytes[n++] = static_cast<uint8_t>(v);
        }
        if (n != 6 && n != 8) return Fail("cp-test result needs 6 or 8 bytes");
        return End();
    }

    bool Flag(CommandKind kind) {
        m_out->kind = kind;
        return OnOff(&m_out->flag) && End();
    }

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
            {"answer", &Parser::Answer},
            {"answer-at", &Parser::AnswerAt},
            {"delay", &Parser::Delay},
            {"close", &Parser::Close},
            {"split", &Parser::Split},
            {"send-long-header", &Parser::SendLongHeader},
            {"send", &Parser::Send},
            {"on-connect", &Parser::OnConnect},
            {"signal-on-start", &Parser::SignalOnStart},
            {"cp-test", &Parser::CpTest},
            {"log", &Parser::Log},
            {"keep-received", &Parser::KeepReceived},
            {"reset", &Parser::Reset},
        };
        for (const auto& row : kVerbs) {
            if (verb == row.verb) {
                return (this->*row.parse)();
            }
        }
        return Fail("unknown command '" + verb + "'");
    }

    bool Send() { return SendCommon(CommandKind::kSend); }
    bool OnConnect() { return SendCommon(CommandKind::kOnConnect); }
    bool Log() { return Flag(CommandKind::kLog); }
    bool KeepReceived() { return Flag(CommandKind::kKeepReceived); }
    bool Reset() {
        m_out->kind = CommandKind::kReset;
        return End();
    }

private:
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    ScriptCommand* m_out;
    std::string* m_error;
};

}  // namespace

std::string NormaliseAt(const std::string& payload) {
    size_t end = payload.size();
    while (end > 0 && (payload[end - 1] == '\r' || payload[end - 1] == '\n')) {
        --end;
    }
    std::string out = payload.substr(0, end);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error) {
    std::string scratch;
    std::string* why = error != nullptr ? error : &scratch;
    std::vector<Token> tokens;
    *out = ScriptCommand();
    if (!Tokenise(line, &tokens, why)) {
        return false;
    }
    Parser parser(std::move(tokens), out, why);
    if (!parser.Run()) {
        *out = ScriptCommand();
        return false;
    }
    return true;
}

}  // namespace ttsim
