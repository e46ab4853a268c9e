/*
 * Runs the AT text helpers on writable text and compares return values, cursor positions and
 * captured log lines with expected ones. Table-driven tests tag each row with SCOPED_TRACE and
 * copy its text into a fresh Buffer, because the helpers work in place. SplitAtResponse yields a
 * linked list whose lines point into that text, and the field readers then share one cursor: each
 * call starts where the previous one stopped, and a null cursor marks the end. Captured logs are
 * shared state, so the fixture empties them before each test, and loops that check logs per row
 * empty them again.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bsp_result.h"
#include "bsp_utils.h"
#include "log_capture.h"

namespace {

using bsptest::LogCapture;

// Captured lines are looked up by this tag, so it has to match the tag the helpers log with.
constexpr char kTag[] = "CHIP-SERV-UTILS";

// A writable copy of a text, so in-place functions can be checked against
// the caller's own buffer.
struct Buffer {
    // The iterator range of a std::string leaves out its terminator, so it is pushed separately;
    // the helpers expect a C string.
    explicit Buffer(const std::string& s) : bytes(s.begin(), s.end()) { bytes.push_back('\0'); }
    char* data() { return bytes.data(); }
    // The range includes the terminator, so a pointer to an empty last line or an empty remainder
    // still counts as owned. Reading "0," leaves the cursor at offset 2 of 3 bytes, which is
    // inside.
    bool Owns(const char* p) const { return p >= bytes.data() && p < bytes.data() + bytes.size(); }
    // Must not grow once data() has been handed out, since a reallocation would leave cursors and
    // lines dangling.
    std::vector<char> bytes;
};

class AtParserTest : public ::testing::Test {
protected:
    // FieldReaderChains expects an empty capture at its end, so lines left by an earlier test in
    // the same process would fail it.
    void SetUp() override { LogCapture::Clear(); }
};

// --- SplitAtResponse ------------------------------------------------------

struct SplitCase {
    const char* legend;
    std::string text;
    const char* sep;
    // Also selects the expected log line, "ret:1" or "ret:0".
    bool ok;
    // The text before the first separator is not part of the result, and a final separator adds an
    // empty last line. Not compared when ok is false.
    std::vector<std::string> lines;
    const char* extraLog;  // the error line besides "ret:%d", if any
};

// A split needs at least two separators: "h|a|b|" drops "h" and gives "a", "b" and "", while
// "\r\nOK" has just one and fails.
TEST_F(AtParserTest, SplitAtResponseCases) {
    const std::vector<SplitCase> cases = {
        {"no separator", "OK", "\r\n", false, {}, "SplitAtResponse no header"},
        {"one separator", "\r\nOK", "\r\n", false, {}, nullptr},
        {"separator OK separator", "\r\nOK\r\n", "\r\n", true, {"OK", ""}, nullptr},
        {"two lines",
         "\r\n+CLCC: 1,0\r\n+CLCC: 2,1\r\n",
         "\r\n",
         true,
         {"+CLCC: 1,0", "+CLCC: 2,1", ""},
         nullptr},
        {"header dropped, no final separator",
         "AT+CLCC\r\n+CLCC: 1\r\nOK",
         "\r\n",
         true,
         {"+CLCC: 1", "OK"},
         nullptr},
        {"empty lines", "\r\n\r\n\r\n", "\r\n", true, {"", "", ""}, nullptr},
        {"lone CR inside a line", "\r\n\r\r\n", "\r\n", true, {"\r", ""}, nullptr},
        {"one-character separator", "h|a|b|", "|", true, {"a", "b", ""}, nullptr},
        {"empty separator splits nothing", "a\r\nb\r\n", "", false, {}, "SplitAtResponse no header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // Without this, a "ret:" line from an earlier row could satisfy the check for this one.
        LogCapture::Clear();
        Buffer buf(c.text);
        // A recognisable non-null head, so that a failing call which writes anything to it, even
        // null, is noticed.
        AT_RESPNODE sentinel{};
        AT_RESPNODE* head = &sentinel;
        EXPECT_EQ(SplitAtResponse(buf.data(), c.sep, &head), c.ok);
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                    c.ok ? "SplitAtResponse ret:1" : "SplitAtResponse ret:0"))
            << LogCapture::Dump();
        if (c.extraLog != nullptr) {
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, c.extraLog)) << LogCapture::Dump();
        }
        // Skipping the rest also keeps the sentinel, a stack object, from reaching
        // FreeAtResponseNode.
        if (!c.ok) {
            EXPECT_EQ(head, &sentinel) << "head must be left alone on failure";
            continue;
        }
        std::vector<std::string> got;
        for (const AT_RESPNODE* n = head; n != nullptr; n = n->next) {
            EXPECT_TRUE(buf.Owns(n->line)) << "lines point into the caller's text";
            got.emplace_back(n->line);
        }
        EXPECT_EQ(got, c.lines);
        // Takes the address of the head so that it can null it, which the next check confirms.
        FreeAtResponseNode(&head);
        EXPECT_EQ(head, nullptr);
    }
}

TEST_F(AtParserTest, SplitAtResponseMissingArguments) {
    char text[] = "\r\nOK\r\n";
    AT_RESPNODE* head = nullptr;
    EXPECT_FALSE(SplitAtResponse(nullptr, "\r\n", &head));
    EXPECT_FALSE(SplitAtResponse(text, nullptr, &head));
    EXPECT_FALSE(SplitAtResponse(nullptr, nullptr, &head));
    EXPECT_FALSE(SplitAtResponse(text, "\r\n", nullptr));
    EXPECT_EQ(head, nullptr);
    // In this log s is 1 for a null text and t is 1 for a null separator. The capture is not
    // cleared between the calls, so all three lines can be checked together.
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SplitAtResponse failure s:1 t:0"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SplitAtResponse failure s:0 t:1"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SplitAtResponse failure s:1 t:1"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "ret:")) << "argument failures log no result";
    // The call with a null output had a splittable text, so this shows that the arguments are
    // checked before anything is cut.
    EXPECT_STREQ(text, "\r\nOK\r\n");
}

// Feeds a split line straight to the field readers. They take five integers, the quoted number
// without its quotes, and 129, all inside the caller's array.
TEST_F(AtParserTest, SplitLinesAreReadableInPlace) {
    char text[] = "\r\n+CLCC: 1,0,0,0,0,\"12345\",129\r\nOK\r\n";
    AT_RESPNODE* head = nullptr;
    ASSERT_TRUE(SplitAtResponse(text, "\r\n", &head));
    // The result is the position after the colon, so the first integer read starts at the space
    // before "1" and has to skip it.
    char* cursor = AtFindStartChar(head->line, ':');
    int values[5] = {};
    for (int& v : values) {
        ASSERT_TRUE(AtCmdGetInt(&cursor, &v));
    }
    char* number = nullptr;
    int type = 0;
    ASSERT_TRUE(AtCmdGetStr(&cursor, &number));
    ASSERT_TRUE(AtCmdGetInt(&cursor, &type));
    EXPECT_EQ(values[0], 1);
    EXPECT_STREQ(number, "12345");
    EXPECT_EQ(type, 129);
    // The split ended this line with its own terminator, so reading 129 finds no further field and
    // does not run on into "OK".
    EXPECT_EQ(cursor, nullptr);
    EXPECT_STREQ(head->next->line, "OK");
    FreeAtResponseNode(&head);
    FreeAtResponseNode(&head);  // a null head is allowed
    FreeAtResponseNode(nullptr);
}

// --- Field readers ----------------------------------------------------------

enum class Op { kStr, kInt, kBool, kDelim, kCrLf };

// One reader call with its expected effects. The cursor carries over, so the rest of one step is
// the input of the next.
struct Step {
    Op op;
    // When false, number and str are not compared, but rest still is, because a failed read can
    // move the cursor.
    bool ok;
    int number;        // kInt/kDelim/kCrLf: value; kBool: 0 or 1
    const char* str;   // kStr: token
    // An empty string and null differ: "0," leaves the cursor on the terminator, where one more
    // read can succeed, while "5" leaves it null and the next read fails.
    const char* rest;  // what the cursor points at afterwards; nullptr: null cursor
};

struct ChainCase {
    const char* legend;
    const char* text;
    std::vector<Step> steps;
    // A set of single characters, not a sequence; either one ends a field. Used by kDelim steps
    // only.
    const char* delim = ";:";
};

// Stored for a field without digits, such as "abc" or "-". The read still returns true, so a
// caller tells a missing number from 0 by the value, not by the result.
constexpr int kMissing = BSP_MISSING_VALUE;
constexpr const char* kNull = nullptr;

// Integers keep the low 32 bits of a 64-bit long: 4294967297 is 2^32 + 1 and reads as 1, and
// twenty nines saturate at 2^63 - 1, whose low 32 bits are all ones, so -1. These rows therefore
// need a platform with a 64-bit long.
TEST_F(AtParserTest, FieldReaderChains) {
    const std::vector<ChainCase> cases = {
        {"ints then quoted string",
         "1,2,\"abc\",7",
         {{Op::kInt, true, 1, nullptr, "2,\"abc\",7"},
          {Op::kInt, true, 2, nullptr, "\"abc\",7"},
          {Op::kStr, true, 0, "abc", "7"},
          {Op::kInt, true, 7, nullptr, kNull},
          {Op::kInt, false, 0, nullptr, kNull}}},
        {"empty first field",
         ",5",
         {{Op::kInt, true, kMissing, nullptr, "5"}, {Op::kInt, true, 5, nullptr, kNull}}},
        {"negative", "-3", {{Op::kInt, true, -3, nullptr, kNull}}},
        {"stops at the first non-digit", "12abc", {{Op::kInt, true, 12, nullptr, kNull}}},
        {"leading space and plus", " +42,x", {{Op::kInt, true, 42, nullptr, "x"}}},
        {"zero is a number", "0,", {{Op::kInt, true, 0, nullptr, ""}}},
        {"no digits", "abc,1", {{Op::kInt, true, kMissing, nullptr, "1"}}},
        {"sign alone", "-", {{Op::kInt, true, kMissing, nullptr, kNull}}},
        {"low 32 bits of 2^32+1", "4294967297", {{Op::kInt, true, 1, nullptr, kNull}}},
        {"low 32 bits of -2^31-1", "-2147483649", {{Op::kInt, true, INT_MAX, nullptr, kNull}}},
        {"saturated strtol keeps its low 32 bits",
         "99999999999999999999",
         {{Op::kInt, true, -1, nullptr, kNull}}},
        {"quoted with spaces around",
         "  \"x\"  ,y",
         {{Op::kStr, true, 0, "x", "y"}, {Op::kStr, true, 0, "y", kNull}}},
        {"quote never closed", "\"x", {{Op::kStr, false, 0, nullptr, kNull}}},
        {"comma inside quotes ends the field",
         "\"a,b\",c",
         {{Op::kStr, false, 0, nullptr, "b\",c"}}},
        {"token ends at the last quote", "\"a\"b\"c\",d", {{Op::kStr, true, 0, "a\"b\"c", "d"}}},
        {"empty quoted", "\"\"", {{Op::kStr, true, 0, "", kNull}}},
        {"unquoted keeps trailing space", " abc  ,d", {{Op::kStr, true, 0, "abc  ", "d"}}},
        {"empty remainder", "   ", {{Op::kStr, true, 0, "", kNull}}},
        {"bools",
         "0,1,5,,x",
         {{Op::kBool, true, 0, nullptr, "1,5,,x"},
          {Op::kBool, true, 1, nullptr, "5,,x"},
          {Op::kBool, true, 1, nullptr, ",x"},
          {Op::kBool, true, 1, nullptr, "x"},
          {Op::kBool, true, 1, nullptr, kNull},
          {Op::kBool, false, 0, nullptr, kNull}}},
        {"bool on empty text", "", {{Op::kBool, true, 1, nullptr, kNull}}},
        {"any delimiter character",
         "1:2;3,4",
         {{Op::kDelim, true, 1, nullptr, "2;3,4"},
          {Op::kDelim, true, 2, nullptr, "3,4"},
          {Op::kDelim, true, 3, nullptr, kNull}}},
        {"CR ends the field, LF stays",
         "12\r\n34",
         {{Op::kCrLf, true, 12, nullptr, "\n34"},
          {Op::kCrLf, true, kMissing, nullptr, "34"},
          {Op::kCrLf, true, 34, nullptr, kNull}}},
        {"LF alone", "7\n8", {{Op::kCrLf, true, 7, nullptr, "8"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        Buffer buf(c.text);
        char* cursor = buf.data();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            // No row expects this number, so a read that reports success without storing a value
            // is caught.
            int value = -12345;
            bool flag = s.number == 0;  // the opposite of what is expected
            char* token = nullptr;
            bool ok = false;
            switch (s.op) {
                case Op::kStr:
                    // The comma is found before the quotes are looked at. For "a,b" in quotes the
                    // field is cut after a, has no closing quote and fails, yet the cursor has
                    // already moved on to b.
                    ok = AtCmdGetStr(&cursor, &token);
                    break;
                case Op::kInt:
                    ok = AtCmdGetInt(&cursor, &value);
                    break;
                case Op::kBool:
                    // Of the fields in the rows only 0 reads as false; 5, x and an empty field all
                    // read as true.
                    ok = AtCmdGetBool(&cursor, &flag);
                    break;
                case Op::kDelim:
                    // With ";:" the text "1:2;3,4" gives 1, 2 and 3. The comma is no delimiter
                    // here, so the last field is "3,4", its number stops at the comma and the
                    // cursor becomes null.
                    ok = GetIntByDelim(&cursor, &value, c.delim);
                    break;
                case Op::kCrLf:
                    // CR and LF each end a field, so "12\r\n34" takes three reads: 12, a missing
                    // value for the empty field between CR and LF, then 34.
                    ok = GetIntByCrLf(&cursor, &value);
                    break;
            }
            EXPECT_EQ(ok, s.ok);
            // Checked before the early exit for failed reads, since the cursor position is defined
            // for them too.
            if (s.rest == nullptr) {
                EXPECT_EQ(cursor, nullptr);
            } else {
                ASSERT_NE(cursor, nullptr);
                EXPECT_TRUE(buf.Owns(cursor));
                EXPECT_STREQ(cursor, s.rest);
            }
            if (!s.ok) {
                // The failing step has number 0, so flag started as true and the check proves that
                // false was written.
                if (s.op == Op::kBool) {
                    EXPECT_FALSE(flag) << "a failed bool read stores false";
                }
                continue;
            }
            if (s.op == Op::kStr) {
                ASSERT_NE(token, nullptr);
                // Tokens are cut out of the caller's text rather than copied, so they live only as
                // long as that text.
                EXPECT_TRUE(buf.Owns(token));
                EXPECT_STREQ(token, s.str);
            } else if (s.op == Op::kBool) {
                EXPECT_EQ(flag, s.number != 0);
            } else {
                EXPECT_EQ(value, s.number);
            }
        }
    }
    // Nothing clears the capture inside the loop, so this one check covers every row.
    EXPECT_TRUE(LogCapture::Lines().empty()) << "readers never log:\n" << LogCapture::Dump();
}

// A null output skips the field. The first three reads consume "a", 2 and 1, the ";" read takes 3
// and leaves "4\r\n", and the last stops at CR, leaving "\n".
TEST_F(AtParserTest, ReadersWithoutOutputStillMoveTheCursor) {
    char text[] = "\"a\",2,1,3;4\r\n";
    char* cursor = text;
    EXPECT_TRUE(AtCmdGetStr(&cursor, nullptr));
    EXPECT_TRUE(AtCmdGetInt(&cursor, nullptr));
    EXPECT_TRUE(AtCmdGetBool(&cursor, nullptr));
    EXPECT_TRUE(GetIntByDelim(&cursor, nullptr, ";"));
    EXPECT_STREQ(cursor, "4\r\n");
    EXPECT_TRUE(GetIntByCrLf(&cursor, nullptr));
    EXPECT_STREQ(cursor, "\n");
}

TEST_F(AtParserTest, NullCursorFails) {
    char* cursor = nullptr;
    int value = 9;
    bool flag = true;
    char* token = nullptr;
    char text[] = "1";
    char* live = text;
    EXPECT_FALSE(AtCmdGetStr(&cursor, &token));
    EXPECT_FALSE(AtCmdGetInt(&cursor, &value));
    EXPECT_FALSE(GetIntByDelim(&cursor, &value, ","));
    // The cursor is valid here and only the delimiter set is null; the later check on live shows
    // that it did not move.
    EXPECT_FALSE(GetIntByDelim(&live, &value, nullptr));
    EXPECT_FALSE(GetIntByCrLf(&cursor, &value));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(token, nullptr);
    EXPECT_STREQ(live, "1");
    // Unlike the integer and string readers, which leave their outputs alone on failure, this one
    // overwrites flag with false.
    EXPECT_FALSE(AtCmdGetBool(&cursor, &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(AtCmdGetInt(nullptr, &value));
    EXPECT_EQ(AtSkipWhiteSpace(&cursor), nullptr);
    EXPECT_EQ(AtSkipWhiteSpace(nullptr), nullptr);
}

// --- Positions: whitespace, start character, multi-line ----------------------

TEST_F(AtParserTest, SkipWhiteSpace) {
    struct Row {
        const char* text;
        size_t skipped;
    };
    // The six characters in the first row are the C locale's whitespace; the bytes 0xa0 and 0x1c
    // do not count as such. A text of blanks only stops at its terminator.
    const Row rows[] = {
        {" \t\n\v\f\rX", 6}, {"", 0}, {"X ", 0}, {"   ", 3}, {"\xa0x", 0}, {"\x1c", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        Buffer buf(r.text);
        char* cursor = buf.data();
        char* got = AtSkipWhiteSpace(&cursor);
        EXPECT_EQ(got, buf.data() + r.skipped);
        // The skip both returns the new position and stores it in the cursor, and the two must
        // agree.
        EXPECT_EQ(cursor, got);
    }
}

TEST_F(AtParserTest, FindStartChar) {
    char cesq[] = "+CESQ: 99";
    // The colon is at offset 5 and the result points one past it, ready for a field reader.
    EXPECT_EQ(AtFindStartChar(cesq, ':'), cesq + 6);
    EXPECT_STREQ(AtFindStartChar(cesq, ':'), " 99");
    EXPECT_EQ(AtFindStartChar(cesq, ','), nullptr);
    // Differs from strchr, which would return the terminator for this search.
    EXPECT_EQ(AtFindStartChar(cesq, '\0'), nullptr) << "the terminator is not in the text";
    EXPECT_EQ(AtFindStartChar(nullptr, ':'), nullptr);
    // Where char is signed this byte is negative, so the search has to compare like with like to
    // find it.
    char high[] = "a\xe9z";
    EXPECT_EQ(AtFindStartChar(high, static_cast<char>(0xe9)), high + 2);
}

TEST_F(AtParserTest, ResponseIsMultiline) {
    struct Row {
        const char* text;
        const char* sep;
        bool multi;
    };
    // True takes two separators that do not overlap: "aaa" holds "aa" once, "aaaa" twice. An empty
    // separator counts as multi-line even for an empty text, whereas SplitAtResponse finds no
    // header with one.
    const Row rows[] = {
        {"a\r\nb\r\n", "\r\n", true}, {"a\r\nb", "\r\n", false}, {"\r\n\r\n", "\r\n", true},
        {"\r\r\n\n", "\r\n", false},  {"OK", "\r\n", false},     {"aaa", "aa", false},
        {"aaaa", "aa", true},         {"x", "", true},           {"", "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.sep);
        Buffer buf(r.text);
        EXPECT_EQ(AtResponseIsMultiline(buf.data(), r.sep), r.multi);
        EXPECT_STREQ(buf.data(), r.text) << "the text is not modified";
    }
    char text[] = "a\r\nb\r\n";
    EXPECT_FALSE(AtResponseIsMultiline(nullptr, "\r\n"));
    EXPECT_FALSE(AtResponseIsMultiline(text, nullptr));
}

// --- RemoveSubstring ----------------------------------------------------------

TEST_F(AtParserTest, RemoveSubstring) {
    struct Row {
        const char* text;
        const char* pattern;
        const char* result;
    };
    // Removal repeats on the joined remainder, leftmost match first. "xaabbby" without "ab"
    // becomes "xabby" and then "xby"; "aabb" ends up empty. In "ababab" the match for "aba" at the
    // start wins, which leaves "bab". An empty pattern removes nothing.
    const Row rows[] = {
        {"aabb", "ab", ""},
        {"hello", "", "hello"},
        {"xOKyOKz", "OK", "xyz"},
        {"aaab", "ab", "aa"},
        {"abcabc", "abc", ""},
        {"ababab", "aba", "bab"},
        {"aaabbb", "ab", ""},
        {"\r\nOK\r\n", "\r\n", "OK"},
        {"abc", "abcd", "abc"},
        {"xaabbby", "ab", "xby"},
        {"", "a", ""},
        {"a", "a", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " - " + r.pattern);
        LogCapture::Clear();
        Buffer buf(r.text);
        RemoveSubstring(buf.data(), r.pattern);
        EXPECT_STREQ(buf.data(), r.result);
        // Expected for every row, including those where nothing was removed.
        EXPECT_TRUE(
            LogCapture::Has(ANDROID_LOG_INFO, kTag,
                            std::string("removeSubstring: after remover str is ") + r.result))
            << LogCapture::Dump();
        EXPECT_FALSE(LogCapture::Contains(kTag, "removeSubstring failed"));
    }
}

TEST_F(AtParserTest, RemoveSubstringIgnoresMissingArguments) {
    char text[] = "abc";
    RemoveSubstring(nullptr, "a");
    RemoveSubstring(text, nullptr);
    EXPECT_STREQ(text, "abc");
}

}  // namespace
