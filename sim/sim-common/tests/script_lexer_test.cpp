/*
 * Checks how script lines are split into tokens, how numbers are read, and how a cursor takes
 * tokens one after another. Most tests run over a table whose rows are named in the failure
 * output, so one bad row can be found without a debugger. Reasons for refusals are compared word
 * for word, so a change of wording in the lexer has to be made here too.
 */
#include "sim/sim-common/script_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simcommon {
namespace {

// Words joined by '|', quoted texts in <>.
std::string Show(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += '|';
        // The brackets keep a quoted "1" apart from a bare 1 and make an empty quoted text visible
        // as <>.
        out += t.quoted ? "<" + t.text + ">" : t.text;
    }
    return out;
}

// A quote opens a quoted text only at the start of a word, so a"b c" is the two words a"b and c".
// A # outside quotes ends the line even in the middle of a word.
TEST(SimCommonLexer, SplitsWordsQuotesAndComments) {
    const struct {
        const char* legend;
        std::string line;
        // A std::string, since the NUL row holds five characters with a zero byte as the third,
        // where a C string would end.
        std::string tokens;
    } rows[] = {
        {"blanks", " \t a  b\r", "a|b"},
        {"comment ends a word", "send 1#2 3", "send|1"},
        {"hash inside quotes", "mark \"#1\" # note", "mark|<#1>"},
        {"a quote inside a word is part of it", "a\"b c\"", "a\"b|c\""},
        {"escapes", "\"\\r\\n\\t\\\\\\\"\\x41\\x7e\"", "<\r\n\t\\\"A~>"},
        {"NUL escape", "\"a\\0b\"", std::string("<a\0b>", 5)},
        {"empty quote", "\"\"", "<>"},
    };
    for (const auto& row : rows) {
        std::vector<Token> tokens;
        std::string error;
        ASSERT_TRUE(Tokenise(row.line, &tokens, &error)) << row.legend << ": " << error;
        EXPECT_EQ(Show(tokens), row.tokens) << row.legend;
    }
}

TEST(SimCommonLexer, RefusesBadQuotesWithTheirReason) {
    // The literals are escaped twice: the third row is the line "\q" in quotes. In the second row
    // the line ends right after a backslash, which counts as a missing end quote and not as an
    // unknown escape.
    const char* rows[][2] = {
        {"\"abc", "unterminated quote"},           {"\"abc\\", "unterminated quote"},
        {"\"\\q\"", "unknown escape \\q"},         {"\"\\x4\"", "\\x needs two hex digits"},
        {"\"\\x4g\"", "\\x needs two hex digits"},
    };
    for (const auto& row : rows) {
        std::vector<Token> tokens;
        std::string error;
        EXPECT_FALSE(Tokenise(row[0], &tokens, &error)) << row[0];
        EXPECT_EQ(error, row[1]) << row[0];
    }
}

// Base 0 goes by the prefix, so 0x10 is 16 and 010 is 8, while base 10 reads 010 as 10 and refuses
// 0x10. The whole text must be a number: a trailing blank or letter is refused, and so is an empty
// text.
TEST(SimCommonLexer, NumbersInTheirBaseAndRange) {
    const struct {
        const char* text;
        int base;
        bool ok;
        long long value;
    } rows[] = {
        {"42", 10, true, 42},
        {"-7", 10, true, -7},
        {"0x10", 10, false, 0},
        {"0x10", 0, true, 16},
        {"010", 0, true, 8},
        {"010", 10, true, 10},
        {"101", 10, false, 0},
        {"", 10, false, 0},
        {"4 ", 10, false, 0},
        {"1k", 0, false, 0},
        {"99999999999999999999", 0, false, 0},
    };
    for (const auto& row : rows) {
        long long v = -1;
        EXPECT_EQ(ParseInteger(row.text, row.base, -100, 100, &v), row.ok)
            << row.text << " base " << row.base;
        // The value of a refused row is only a filler and is not compared.
        if (row.ok) {
            EXPECT_EQ(v, row.value) << row.text;
        }
    }
}

// Walks one line from its first token to its last. The steps depend on each other, since a refused
// token stays and is tried again by the next call.
TEST(SimCommonLexer, CursorTakesInOrderAndNamesWhatItExpected) {
    std::vector<Token> tokens;
    std::string error;
    ASSERT_TRUE(Tokenise("delay x \"q\" 5 times 3 junk", &tokens, &error));
    // The cursor is given the address of error and puts the reason for a refusal there, which the
    // checks below read after each step.
    TokenCursor in(std::move(tokens), 10, &error);
    std::string word;
    ASSERT_TRUE(in.Word(&word, "a command"));
    EXPECT_EQ(word, "delay");
    long long v = 0;
    // Tried before Number: once that has set a reason, an empty error could no longer be checked.
    EXPECT_FALSE(in.TryNumber(0, 9, &v));
    EXPECT_EQ(error, "") << "trying leaves no reason";
    EXPECT_FALSE(in.Number(0, 9, &v, "a digit"));
    EXPECT_EQ(error, "expected a digit");
    EXPECT_TRUE(in.PeekWord("x")) << "a refused token stays";
    // The refusals left x in place, so it is passed over here to reach the quoted text.
    in.Skip();
    EXPECT_FALSE(in.Word(&word, "a word"));
    EXPECT_EQ(error, "expected a word") << "a quoted text is not a word";
    ASSERT_TRUE(in.Quoted(&word, "text"));
    EXPECT_EQ(word, "q");
    uint32_t ms = 0;
    // The token 5 is over a limit of 4 and stays. The same token then passes with a limit of 5, so
    // the limit itself is allowed.
    EXPECT_FALSE(in.Milliseconds(4, &ms, "at most 4 ms"));
    ASSERT_TRUE(in.Milliseconds(5, &ms, "at most 5 ms"));
    EXPECT_EQ(ms, 5u);
    int times = -1;
    // Takes two tokens, the word times and its count, which leaves junk for End to refuse by name.
    ASSERT_TRUE(in.Times(&times));
    EXPECT_EQ(times, 3);
    EXPECT_FALSE(in.End());
    EXPECT_EQ(error, "unexpected 'junk'");
}

// Just one star is taken off the end: "a**" becomes the prefix a*, and "*" alone becomes an empty
// prefix. Without quotes the pattern is refused.
TEST(SimCommonLexer, QuotedPatternsWithATrailingStarMatchAPrefix) {
    const struct {
        const char* line;
        bool ok;
        const char* text;
        bool prefix;
    } rows[] = {
        {"\"A,2\"", true, "A,2", false}, {"\"A,*\"", true, "A,", true}, {"\"*\"", true, "", true},
        {"\"a**\"", true, "a*", true},   {"A,*", false, "", false},
    };
    for (const auto& row : rows) {
        std::vector<Token> tokens;
        std::string error;
        ASSERT_TRUE(Tokenise(row.line, &tokens, &error));
        TokenCursor in(std::move(tokens), 10, &error);
        // The starting values are also what a refused row expects, so a refusal must not leave a
        // half-read pattern behind.
        std::string text;
        bool prefix = false;
        EXPECT_EQ(in.QuotedPattern(&text, &prefix, "sentence"), row.ok) << row.line;
        EXPECT_EQ(text, row.text) << row.line;
        EXPECT_EQ(prefix, row.prefix) << row.line;
        EXPECT_EQ(error, row.ok ? "" : "expected a quoted sentence") << row.line;
    }
}

// A missing count is no error, since Times is optional: an empty line and the unknown word twice
// both succeed. Once the word times is there, a count of at least 1 must follow.
TEST(SimCommonLexer, TimesOnOffAndTheirRefusals) {
    const struct {
        const char* line;
        bool ok;
        int times;
        const char* error;
    } rows[] = {
        {"", true, -1, ""},
        {"once", true, 1, ""},
        {"times 7", true, 7, ""},
        {"times 0", false, -1, "expected a count"},
        {"times", false, -1, "expected a count"},
        {"twice", true, -1, ""},  // left for End() to refuse
    };
    for (const auto& row : rows) {
        std::vector<Token> tokens;
        std::string error;
        ASSERT_TRUE(Tokenise(row.line, &tokens, &error));
        TokenCursor in(std::move(tokens), 0, &error);
        // Rows that expect -1 check that this starting value is still there after the call.
        int times = -1;
        EXPECT_EQ(in.Times(&times), row.ok) << row.line;
        EXPECT_EQ(times, row.times) << row.line;
        EXPECT_EQ(error, row.error) << row.line;
    }
    for (const char* line : {"on", "off", "maybe", "\"on\""}) {
        std::vector<Token> tokens;
        std::string error;
        ASSERT_TRUE(Tokenise(line, &tokens, &error));
        TokenCursor in(std::move(tokens), 0, &error);
        bool flag = false;
        const bool ok = in.OnOff(&flag);
        // Made into a std::string so that the texts are compared and not the pointers.
        EXPECT_EQ(ok, line == std::string("on") || line == std::string("off")) << line;
        EXPECT_EQ(flag, line == std::string("on")) << line;
        if (!ok) {
            EXPECT_EQ(error, "expected on or off") << line;
        }
    }
}

}  // namespace
}  // namespace simcommon
