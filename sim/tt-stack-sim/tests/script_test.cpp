/*
 * Checks the script language one line at a time: ParseCommand turns a text line into a
 * ScriptCommand or refuses it with a reason, and NormaliseAt brings AT text to the form used for
 * matching. Two tables cover accepted and refused lines through shared helpers, and the other
 * tests look at the decoded payload bytes and single fields. No simulator runs here, so only the
 * parsing is tested, not the effect of a command.
 */
#include "sim/tt-stack-sim/script.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim-common/tests/script_rows.h"

namespace ttsim {
namespace {

// Blank lines and comments are accepted too and give kNone. Types may be written in hex or
// decimal: 66833 is 0x10511.
TEST(ScriptParse, AcceptsEveryCommandForm) {
    const simcommontest::CommandRow<CommandKind> rows[] = {
        {"blank", "   ", CommandKind::kNone},
        {"comment", "  # answer 1 ok", CommandKind::kNone},
        {"answer by type", "answer 0x10511 error", CommandKind::kAnswer},
        {"answer any", "answer * silent", CommandKind::kAnswer},
        {"answer decimal type", "answer 66833 ok once", CommandKind::kAnswer},
        {"answer-at", "answer-at \"at+apc=33.5\" error times 2", CommandKind::kAnswerAt},
        {"answer-at prefix", "answer-at \"AT+CREG*\" long-header", CommandKind::kAnswerAt},
        {"delay", "delay 250", CommandKind::kDelay},
        {"close now", "close now", CommandKind::kCloseNow},
        {"close after", "close after 3", CommandKind::kCloseAfter},
        {"split", "split 4 10", CommandKind::kSplit},
        {"long header", "send-long-header 0x10302 1", CommandKind::kSendLongHeader},
        {"send", "send 0x10304 0 text \"\\r\\nRING\\r\\n\" # trailing", CommandKind::kSend},
        {"on-connect", "on-connect 0x1050b 0 words 1500 3", CommandKind::kOnConnect},
        {"signal", "signal-on-start 1234", CommandKind::kSignalOnStart},
        {"cp start", "cp-test start 3", CommandKind::kCpTestStart},
        {"cp stop", "cp-test stop 0", CommandKind::kCpTestStop},
        {"cp result 6", "cp-test result 1 1 0 2 5 13", CommandKind::kCpTestResult},
        {"cp result 8", "cp-test result 1 0 2 9 0 14 7 7", CommandKind::kCpTestResult},
        {"log", "log on", CommandKind::kLog},
        {"keep", "keep-received off", CommandKind::kKeepReceived},
        {"reset", "reset", CommandKind::kReset},
    };
    simcommontest::ExpectCommands(&ParseCommand, rows);
}

// Several rows sit just past a limit: 0x100000000 needs 33 bits, 256 does not fit a byte, and a
// count, split or process id of 0 is refused although 1 would be in range.
TEST(ScriptParse, RejectsBadLinesWithAReason) {
    const char* rows[][2] = {
        {"unknown verb", "frobnicate 1"},
        {"no reply", "answer 0x10511"},
        {"bad type", "answer 0x1g ok"},
        {"type too big", "answer 0x100000000 ok"},
        {"unquoted at", "answer-at AT+CESQ ok"},
        {"empty at", "answer-at \"\" ok"},
        {"trailing junk", "answer 1 ok twice"},
        {"times zero", "answer 1 ok times 0"},
        {"unterminated quote", "send 1 0 text \"abc"},
        {"bad escape", "send 1 0 text \"a\\q\""},
        {"short \\x", "send 1 0 text \"\\x4\""},
        {"odd hex", "send 1 0 hex abc"},
        {"bad hex", "send 1 0 hex zz"},
        {"words without numbers", "send 1 0 words"},
        {"missing slot", "send 1"},
        {"signal pid 0", "signal-on-start 0"},
        {"signal negative pid", "signal-on-start -1"},
        {"cp result 5 bytes", "cp-test result 1 1 1 1 1"},
        {"cp result byte 256", "cp-test result 1 1 1 1 1 256"},
        {"split 0", "split 0"},
        {"close how", "close later"},
        {"log maybe", "log maybe"},
        {"negative delay", "delay -5"},
    };
    simcommontest::ExpectRefused(&ParseCommand, rows);
}

// Backslashes are doubled for C++, so "\\x41" reaches the parser as \x41 and becomes the letter A.
// Words are written as 32-bit little-endian values, so -1 gives four ff bytes and 0x01020304 gives
// 04 03 02 01.
TEST(ScriptParse, PayloadFormsGiveTheirBytes) {
    struct Row {
        const char* legend;
        const char* line;
        // Built with an explicit length where the payload holds a zero byte, which would otherwise
        // cut it short.
        std::string bytes;
    } rows[] = {
        {"empty", "send 1 0 empty", std::string()},
        {"escapes", "send 1 0 text \"a\\r\\n\\t\\\\\\\"\\x41\"", "a\r\n\t\\\"A"},
        {"NUL inside text", "send 1 0 text \"a\\0b\"", std::string("a\0b", 3)},
        {"hash inside quotes", "send 1 0 text \"#1\"", "#1"},
        {"hex", "send 1 0 hex 00fF7a", std::string("\x00\xff\x7a", 3)},
        {"words little-endian", "send 1 0 words 1 -1 0x01020304",
         std::string("\x01\x00\x00\x00\xff\xff\xff\xff\x04\x03\x02\x01", 12)},
    };
    for (const Row& row : rows) {
        ScriptCommand c;
        std::string error;
        ASSERT_TRUE(ParseCommand(row.line, &c, &error)) << row.legend << ": " << error;
        EXPECT_EQ(c.payload, row.bytes) << row.legend;
    }
}

// One ScriptCommand is reused for all the lines, so a value left over from the line before would
// show: times goes from 3 to 1 and then to -1.
TEST(ScriptParse, FieldsOfRulesAndSettings) {
    ScriptCommand c;
    // The text is stored in upper case and the closing star is taken off and kept as the prefix
    // flag. The error pointer may be null.
    ASSERT_TRUE(ParseCommand("answer-at \"at+creg*\" text \"x\" times 3", &c, nullptr));
    EXPECT_EQ(c.match, "AT+CREG");
    EXPECT_TRUE(c.prefix);
    EXPECT_EQ(c.reply.kind, ReplyKind::kPayload);
    EXPECT_EQ(c.reply.payload, "x");
    EXPECT_EQ(c.times, 3);

    ASSERT_TRUE(ParseCommand("answer 0x70105 silent once", &c, nullptr));
    EXPECT_EQ(c.type, 0x70105u);
    EXPECT_EQ(c.reply.kind, ReplyKind::kSilent);
    EXPECT_EQ(c.times, 1);

    ASSERT_TRUE(ParseCommand("answer 0x10511 error", &c, nullptr));
    EXPECT_EQ(c.reply.payload, "\r\nERROR\r\n");
    // Without "once" or "times" the count is -1, which marks a rule that does not run out.
    EXPECT_EQ(c.times, -1);

    ASSERT_TRUE(ParseCommand("send-long-header", &c, nullptr));
    // Type and slot may be left out; the header then announces an answer to 0x10511 on slot 0.
    EXPECT_EQ(c.type, 0x10512u);
    EXPECT_EQ(c.slot, 0);

    ASSERT_TRUE(ParseCommand("split 3", &c, nullptr));
    EXPECT_EQ(c.number, 3u);
    // The pause falls back to 2 ms when only the first number is given.
    EXPECT_EQ(c.pauseMs, 2u);

    ASSERT_TRUE(ParseCommand("cp-test result 1 0 2 9 0 14", &c, nullptr));
    // Six values are padded with zeros to eight bytes.
    EXPECT_EQ(c.bytes, (std::vector<uint8_t>{1, 0, 2, 9, 0, 14, 0, 0}));

    ASSERT_TRUE(ParseCommand("cp-test start -1", &c, nullptr));
    // A negative number is kept as its 32-bit pattern, so -1 reads back as 0xffffffff.
    EXPECT_EQ(c.number, 0xffffffffu);
}

// Any run of CR and LF is removed at the end only; the same characters in the middle of the text
// stay.
TEST(ScriptParse, NormaliseAtDropsLineEndAndCase) {
    EXPECT_EQ(NormaliseAt("at+pwrdet?\r\n"), "AT+PWRDET?");
    EXPECT_EQ(NormaliseAt("AT\r\r\n\n"), "AT");
    EXPECT_EQ(NormaliseAt("ATD\r\n123"), "ATD\r\n123");
    EXPECT_EQ(NormaliseAt(""), "");
}

}  // namespace
}  // namespace ttsim
