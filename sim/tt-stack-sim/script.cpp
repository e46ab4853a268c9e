/*
 * Turns one line of the simulator's script into a ScriptCommand. ParseCommand hands the line to
 * Parser through simcommon::ParseLine, and Run picks a method by the first word. That method sets
 * the command kind, reads its arguments from left to right and finishes with End. Results go
 * straight into the caller's ScriptCommand, so its fields count only when the parse succeeded.
 * NormaliseAt is shared with the built-in answer table, which keeps scripted patterns and incoming
 * requests in the same form.
 */
#include "sim/tt-stack-sim/script.h"

#include <cctype>
#include <cstdint>

#include "sim/sim-common/script_lexer.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace ttsim {
namespace {

constexpr char kOkText[] = "\r\nOK\r\n";
constexpr char kErrorText[] = "\r\nERROR\r\n";

// Numbers are decimal or 0x hex.
class Parser : private simcommon::TokenCursor {
public:
    Parser(std::vector<simcommon::Token> tokens, ScriptCommand* out, std::string* error)
        : TokenCursor(std::move(tokens), 0, error), m_out(out) {}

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

    // empty | text "<t>" | hex <digits> | words <int32>...
    bool Payload(std::string* out) {
        std::string kind;
        if (!Word(&kind, "a payload (empty, text, hex or words)")) return false;
        // The kinds below append to the output, so it must start empty; the check after the words
        // loop also relies on this to notice that no number was given.
        out->clear();
        if (kind == "empty") return true;
        if (kind == "text") return Quoted(out, "text");
        if (kind == "hex") {
            std::string digits;
            if (!Word(&digits, "hex digits")) return false;
            if (digits.size() % 2 != 0) return Fail("odd number of hex digits");
            for (size_t i = 0; i < digits.size(); i += 2) {
                const int hi = simcommon::HexValue(digits[i]);
                const int lo = simcommon::HexValue(digits[i + 1]);
                if (hi < 0 || lo < 0) return Fail("bad hex digit");
                // The high digit comes first, so "4f" becomes 4 * 16 + 15 = 79.
                out->push_back(static_cast<char>(hi * 16 + lo));
            }
            return true;
        }
        if (kind == "words") {
            long long v = 0;
            // The range covers both signed and unsigned 32-bit notation: -1 and 4294967295 give
            // the same four ff bytes.
            while (TryNumber(INT32_MIN, UINT32_MAX, &v)) {
                const uint32_t word = static_cast<uint32_t>(v);
                // Writes the low byte first by shifting, whatever the host's byte order: 0x102
                // becomes 02 01 00 00.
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
        // Only looks at the token. If no fixed word matches, Payload still has to read it as its
        // payload kind.
        const simcommon::Token* t = Peek();
        // A quoted string is refused here, because literal text has to follow the word text.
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
                Skip();
                reply->kind = row.kind;
                reply->payload = row.payload;
                return true;
            }
        }
        reply->kind = ReplyKind::kPayload;
        // The word empty also ends up here and gives a reply without payload bytes, which is a
        // different reply kind from silent.
        return Payload(&reply->payload);
    }

    bool Answer() {
        m_out->kind = CommandKind::kAnswer;
        // The star is tried before a number, so "answer * error" covers every type while "answer
        // 0x10201 error" covers one.
        if (Accept("*")) {
            m_out->anyType = true;
        } else if (!Type(&m_out->type)) {
            return false;
        }
        return ReplySpec(&m_out->reply) && Times(&m_out->times) && End();
    }

    bool AnswerAt() {
        m_out->kind = CommandKind::kAnswerAt;
        std::string pattern;
        if (!QuotedPattern(&pattern, &m_out->prefix, "AT command")) return false;
        // Brought to the same form as a request, so a pattern written "at+creg?" is stored as
        // "AT+CREG?".
        m_out->match = NormaliseAt(pattern);
        // Checked after normalising, so a pattern made only of line ends counts as empty too. An
        // empty prefix is allowed, since every command begins with it.
        if (m_out->match.empty() && !m_out->prefix) return Fail("empty AT command");
        return ReplySpec(&m_out->reply) && Times(&m_out->times) && End();
    }

    bool Delay() {
        m_out->kind = CommandKind::kDelay;
        return Milliseconds(600000, &m_out->number, "a delay in ms (0 to 600000)") && End();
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
        // The pause is optional: "split 3" means three writes with 2 ms, "split 3 10" the same
        // with 10 ms. Looking for the end first makes a bad pause an error instead of falling back
        // to the default.
        if (!AtEnd() && !Milliseconds(1000, &m_out->pauseMs, "a pause in ms (0 to 1000)")) {
            return false;
        }
        return End();
    }

    bool SendLongHeader() {
        m_out->kind = CommandKind::kSendLongHeader;
        // Defaults for a bare command. Both arguments are optional but positional, so a slot can
        // only be given after a type.
        m_out->type = 0x10512;
        m_out->slot = 0;
        if (!AtEnd() && !Type(&m_out->type)) return false;
        if (!AtEnd() && !Slot(&m_out->slot)) return false;
        return End();
    }

    // Shared by send and on-connect, which differ only in kind. The order of the && chain is the
    // order of the arguments, as in: send 0x10512 0 text "RING".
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
        // Starts from eight zeros so that the short form with six values leaves the last two, the
        // reserved bytes of CpTestConfig, at 0.
        m_out->bytes.assign(8, 0);
        size_t n = 0;
        // Stops after eight values; a ninth is left for End to deal with.
        while (!AtEnd() && n < 8) {
            if (!Number(0, 255, &v, "a byte (0 to 255)")) return false;
            m_out->bytes[n++] = static_cast<uint8_t>(v);
        }
        // Seven values are refused because they would fill only one of the two reserved bytes.
        if (n != 6 && n != 8) return Fail("cp-test result needs 6 or 8 bytes");
        return End();
    }

    bool Flag(CommandKind kind) {
        m_out->kind = kind;
        return OnOff(&m_out->flag) && End();
    }

    bool Run() {
        // A line without tokens is a success, so blank script lines do no harm.
        if (AtEnd()) {
            m_out->kind = CommandKind::kNone;
            return true;
        }
        // A new command needs a row here and a method that takes no arguments and returns bool.
        static const simcommon::Verb<Parser> kVerbs[] = {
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
        return TakeVerb(this, kVerbs);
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
    // Not owned. It is filled while parsing goes on, so a line that fails halfway can leave some
    // fields set.
    ScriptCommand* m_out;
};

}  // namespace

// Drops all carriage returns and line feeds at the end and upper-cases the rest, so "at+cgmr\r\n"
// becomes "AT+CGMR". Line ends further inside are kept, and a payload of nothing but line ends
// gives an empty string.
std::string NormaliseAt(const std::string& payload) {
    size_t end = payload.size();
    while (end > 0 && (payload[end - 1] == '\r' || payload[end - 1] == '\n')) {
        --end;
    }
    std::string out = payload.substr(0, end);
    for (char& c : out) {
        // toupper is undefined for negative values other than EOF, so bytes above 0x7f must pass
        // through unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error) {
    return simcommon::ParseLine<Parser>(line, out, error);
}

}  // namespace ttsim
