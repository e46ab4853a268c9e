/*
 * Turns one script line into a ScriptCommand without acting on it. ParseCommand passes the line to
 * the shared ParseLine, which works with the Parser here; Run picks a method by the first word,
 * and that method takes the remaining tokens in order and fills the caller's command. Each verb
 * finishes with End, so leftover words are an error. The first step to return false stops the &&
 * chain, and the command may then be partly filled, so it is of use only after success.
 */
#include "sim/bd-service-sim/script.h"

#include "sim/sim-common/script_lexer.h"

namespace bdsim {
namespace {

// Longest pause or delay a script may ask for, ten minutes.
constexpr uint32_t kMaxMs = 600000;

// Numbers are decimal.
class Parser : private simcommon::TokenCursor {
public:
    // The 10 is the number base handed to the cursor. The command and the error string stay the
    // caller's and must outlive the parser.
    Parser(std::vector<simcommon::Token> tokens, ScriptCommand* out, std::string* error)
        : TokenCursor(std::move(tokens), 10, error), m_out(out) {}

    // A blank or comment line has no tokens and counts as a success that does nothing.
    bool Run() {
        if (AtEnd()) {
            m_out->kind = CommandKind::kNone;
            return true;
        }
        // A new verb needs a row here and a method that ends with End.
        static const simcommon::Verb<Parser> kVerbs[] = {
            {"answer", &Parser::Answer}, {"send", &Parser::Send},
            {"delay", &Parser::Delay},   {"chip-pipes", &Parser::ChipPipesMode},
            {"close", &Parser::Close},   {"remove", &Parser::Remove},
            {"log", &Parser::Log},       {"mark", &Parser::Mark},
            {"reset", &Parser::Reset},
        };
        return TakeVerb(this, kVerbs);
    }

private:
    // The base class is named in the call because this method hides the one it wraps. The range in
    // the message repeats kMaxMs and must change with it.
    bool Milliseconds(uint32_t* out) {
        return TokenCursor::Milliseconds(kMaxMs, out, "milliseconds (0 to 600000)");
    }

    // <pipe> | all
    bool Pipes(PipeSet* out) {
        // "all" gives 0x7; a single name gives one bit, such as 0x4 for lark_smc_rd. "all" is
        // tested first because PipeFromName does not know it.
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

    // default | nak | text "<t>" | raw "<t>" | pause <ms> | close <pipes> | remove <pipes>
    bool Item(bool answering, ReplyItem* item) {
        std::string word;
        if (!Word(&word, "an answer item")) return false;
        if (word == "default" || word == "nak") {
            // Both items are built from the sentence being answered, and send has no such
            // sentence.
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
        // "silent" succeeds with the list left empty, which is how a silent answer is told apart.
        // It stands alone: an item after it is left over for the caller to refuse.
        if (answering && Accept("silent")) return true;
        // "once" and "times" are only looked at, not taken, so that Answer can read them with
        // Times. After send they stay unread and End refuses them.
        while (!AtEnd() && !PeekWord("once") && !PeekWord("times")) {
            ReplyItem item;
            if (!Item(answering, &item)) return false;
            m_out->items.push_back(std::move(item));
        }
        // Reached with no items when the line stops too early, as in a bare "send". Without this
        // check an answer with its items forgotten would pass for a silent one.
        if (m_out->items.empty()) return Fail("expected at least one answer item or silent");
        return true;
    }

    bool Answer() {
        m_out->kind = CommandKind::kAnswer;
        if (!QuotedPattern(&m_out->match, &m_out->prefix, "sentence")) return false;
        if (Accept("on")) {
            std::string name;
            if (!Word(&name, "a pipe name")) return false;
            // The name is looked up first, so m_out->from is valid when compared. lark_smc_rd is a
            // known name but carries the answers, so no sentence can arrive on it.
            if (!PipeFromName(name.c_str(), &m_out->from) || m_out->from == Pipe::kRd) {
                return Fail("sentences come on fengeo_cmd or lark_smc_wr, not '" + name + "'");
            }
            m_out->anyPipe = false;
        }
        // For example, answer "A,2" on fengeo_cmd nak once gives match "A,2", from kCmd and a
        // single kNak item; Times then reads "once" and End finds nothing more.
        return Items(true) && Times(&m_out->times) && End();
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
            // Only "after" takes a number: "after 500" stores 500 in ms, while "never 500" fails
            // at End.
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
        return OnOff(&m_out->flag) && End();
    }

    bool Mark() {
        m_out->kind = CommandKind::kMark;
        return Quoted(&m_out->text, "text") && End();
    }

    bool Reset() {
        m_out->kind = CommandKind::kReset;
        return End();
    }

    ScriptCommand* m_out;
};

}  // namespace

// Each call builds its result from this line alone; no parser state carries over to the next.
bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error) {
    return simcommon::ParseLine<Parser>(line, out, error);
}

}  // namespace bdsim
