/*
 * Checks the text helpers BspHexCharToInt, BspStringToByte and DtmfCharIsValid against tables of
 * inputs. The byte conversion test watches four things at once: the return value, the count, the
 * untouched rest of the buffer and the captured log. Bad digits there only shorten the result,
 * while a missing argument makes the call return false.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp_utils.h"
#include "log_capture.h"

namespace {

using bsptest::LogCapture;

constexpr char kTag[] = "CHIP-SERV-UTILS";

TEST(TextConvertTest, HexCharToInt) {
    struct Row {
        char c;
        int value;
    };
    // 255 marks a character that is no hex digit. The characters just outside the ranges are here
    // to catch off-by-one bounds: '/' and ':' around the digits, '@' and 'G' around the capitals,
    // '`' and 'g' around the small letters.
    const Row rows[] = {
        {'0', 0},
        {'9', 9},
        {'a', 10},
        {'f', 15},
        {'A', 10},
        {'F', 15},
        {'g', 255},
        {'G', 255},
        {'/', 255},
        {':', 255},
        {'@', 255},
        {'`', 255},
        {'\0', 255},
        {' ', 255},
        {'x', 255},
        // High bytes whose low bits look like digits must not pass as digits.
        {static_cast<char>(0xb0), 255},
        {static_cast<char>(0xc1), 255},
        {static_cast<char>(0xe1), 255},
        {static_cast<char>(0xff), 255},
    };
    for (const auto& r : rows) {
        // The mask prints a negative char as its byte value, 0xb0 as 176.
        EXPECT_EQ(BspHexCharToInt(r.c), r.value) << "char code " << (r.c & 0xff);
    }
}

TEST(TextConvertTest, StringToByte) {
    struct Row {
        const char* legend;
        std::string text;
        int len;
        std::vector<unsigned char> bytes;
        const char* log;  // error line, if any
    };
    // Digits are taken in pairs up to len. "abc" with 3 gives one pair, 0xab, and drops the c.
    // "12zz34" gives 0x12, then stops at "zz" and never reaches "34".
    const std::vector<Row> rows = {
        {"mixed case", "0aFf", 4, {0x0a, 0xff}, nullptr},
        {"invalid second digit", "0g12", 4, {}, "StringToByte invalid bcd:30 67"},
        {"odd length ignores the last digit", "abc", 3, {0xab}, nullptr},
        {"stops at the first invalid pair", "12zz34", 6, {0x12}, "StringToByte invalid bcd:7a 7a"},
        {"high byte logged unsigned",
         "\xff"
         "0",
         2,
         {},
         "StringToByte invalid bcd:ff 30"},
        {"length shorter than the text", "1234", 2, {0x12}, nullptr},
        {"one character", "a", 1, {}, nullptr},
        {"empty", "", 0, {}, nullptr},
        {"negative length", "1234", -5, {}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.legend);
        LogCapture::Clear();
        // No row expects the byte 0xee, so a changed byte past the count shows a stray write.
        std::vector<unsigned char> out(8, 0xee);
        // Rows that expect 0 pass only if the call really stores the count.
        int count = -1;
        EXPECT_TRUE(BspStringToByte(r.text.c_str(), r.len, out.data(), &count));
        // Must stop the test on a mismatch: the next line uses count as an offset into the
        // eight-byte buffer.
        ASSERT_EQ(count, static_cast<int>(r.bytes.size()));
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + count), r.bytes);
        for (size_t i = r.bytes.size(); i < out.size(); ++i) {
            EXPECT_EQ(out[i], 0xee) << "byte " << i << " written past the count";
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, r.log)) << LogCapture::Dump();
        } else {
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
}

TEST(TextConvertTest, StringToByteMissingArguments) {
    unsigned char out[2] = {0xee, 0xee};
    int count = 7;
    EXPECT_FALSE(BspStringToByte(nullptr, 2, out, &count));
    EXPECT_FALSE(BspStringToByte("12", 2, nullptr, &count));
    EXPECT_FALSE(BspStringToByte("12", 2, out, nullptr));
    // A refused call leaves the outputs as they were.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(out[0], 0xee);
}

TEST(TextConvertTest, DtmfCharIsValid) {
    struct Row {
        const char* text;
        bool valid;
    };
    // The first character alone decides: "9x" is valid and " 1" is not. Letters count only as
    // capitals. "\xb1" is '1' with the top bit set and must not pass for it.
    const Row rows[] = {
        {"0", true},  {"9", true},  {"*", true},   {"#", true},  {"A", true},
        {"D", true},  {"D9", true}, {"9x", true},  {"d", false}, {"a", false},
        {"E", false}, {"", false},  {" 1", false}, {"+", false}, {"\xb1", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(DtmfCharIsValid(r.text), r.valid) << "'" << r.text << "'";
    }
    EXPECT_FALSE(DtmfCharIsValid(nullptr));
}

}  // namespace
