/*
 * Checks the helpers of common/text.h with small inputs and exact expected results: control
 * characters, errno texts, leading integers and comma-separated fields. The tests with tables walk
 * their rows in one loop and attach the row's legend or text to a failure, which tells the failing
 * row. The errno tests work on caller buffers and on ErrnoString objects instead, down to buffers
 * that are tiny or null. The tests share no state.
 */
#include "common/text.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bsp::text::ErrnoString;
using bsp::text::ErrnoText;
using bsp::text::HasControlChars;

TEST(CommonText, HasControlChars) {
    struct Row {
        const char* legend;
        std::string text;
        bool expected;
    };
    // The embedded NUL row needs its length of 5: built from the bare literal, the string would
    // end after "ab" and hold no control character. Bytes from 0x80 up are negative as signed
    // char, yet must not count as control characters.
    const Row rows[] = {
        {"empty", "", false},
        {"plain command", "AT+CESQ=1,\"abc\"", false},
        {"space and tilde", " ~", false},
        {"carriage return", "AT\r", true},
        {"line feed inside", "a\nb", true},
        {"tab", "\t", true},
        {"unit separator", "x\x1f", true},
        {"delete", "x\x7f", true},
        {"embedded NUL", std::string("ab\0cd", 5), true},
        {"UTF-8 letters", "\xc3\xa9\xe4\xb8\xad", false},
        {"high bytes", "\x80\xff", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(HasControlChars(row.text), row.expected) << row.legend;
    }
}

TEST(CommonText, ErrnoText) {
    char buf[128];
    EXPECT_STREQ(ErrnoText(ENOENT, buf, sizeof(buf)), "No such file or directory");
    EXPECT_STREQ(ErrnoString(EACCES).c_str(), "Permission denied");
    // An unknown number still gives a text naming it.
    EXPECT_NE(std::strstr(ErrnoText(987654, buf, sizeof(buf)), "987654"), nullptr);
    EXPECT_NE(std::strstr(ErrnoString(987654).c_str(), "987654"), nullptr);
    // A small buffer still ends in a NUL.
    char small[6];
    // Filled with 'x' so that the strlen below can find a NUL only if the call wrote one.
    std::memset(small, 'x', sizeof(small));
    const char* text = ErrnoText(987654, small, sizeof(small));
    ASSERT_NE(text, nullptr);
    // The call may return a text outside the buffer, so the length is checked only when the buffer
    // was used.
    if (text == small) {
        EXPECT_LT(std::strlen(small), sizeof(small));
    }
    EXPECT_STREQ(ErrnoText(ENOENT, nullptr, 0), "");
}

// A copy outlives the original with its own text.
TEST(CommonText, ErrnoStringCopy) {
    // An unknown number gives a text that names it, and freeing the original exposes a copy that
    // still points into it.
    auto original = std::make_unique<ErrnoString>(987654);
    const ErrnoString copy(*original);
    ErrnoString assigned(EPERM);
    assigned = *original;
    const std::string expected = original->c_str();
    original.reset();
    EXPECT_EQ(copy.c_str(), expected);
    EXPECT_EQ(assigned.c_str(), expected);
}

// The atoi-like reading of the chips' and files' numbers, on views that
// need not end in a NUL.
TEST(CommonText, LeadingInt) {
    struct Row {
        std::string_view text;
        int32_t value;
    };
    // Numbers out of range stop at the nearest limit: 2147483648 gives INT32_MAX.
    const Row rows[] = {
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"42", 42},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-13x", -13},
        {"12 34", 12},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {std::string_view("123456", 3), 123},  // stops at the view's end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(bsp::text::LeadingInt(row.text), row.value);
    }
}

TEST(CommonText, SplitFields) {
    struct Row {
        std::string_view text;
        int max;
        std::vector<std::string_view> fields;
    };
    const Row rows[] = {
        {"", 4, {}},
        {",,,", 4, {}},
        {"a", 4, {"a"}},
        {"a,b,c", 4, {"a", "b", "c"}},
        {",a,,b,", 4, {"a", "b"}},  // empty fields are no fields
        {"a,b,c,d,e", 3, {"a", "b", "c"}},
        {" a , b", 4, {" a ", " b"}},  // blanks belong to the field
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " max " + std::to_string(row.max));
        // Eight slots exceed the largest max in the table, 4.
        std::string_view fields[8];
        const int n = bsp::text::SplitFields(row.text, fields, row.max);
        EXPECT_EQ(std::vector<std::string_view>(fields, fields + n), row.fields);
    }
}

}  // namespace
