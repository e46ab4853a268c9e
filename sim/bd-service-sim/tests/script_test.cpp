/*
 * Tests for ParseCommand, the parser that turns one script line into a ScriptCommand or refuses it
 * with an error text. Two tests are tables handed to shared simcommontest helpers together with
 * the parser: one lists lines to accept with their expected kind, the other lines to refuse. The
 * test between them parses a few lines itself and checks the values stored in the command.
 */
#include "sim/bd-service-sim/script.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim-common/tests/script_rows.h"

namespace bdsim {
namespace {

// Each row holds a label, a script line and the expected kind. Blank and comment lines are
// accepted as kNone, even when a whole answer command follows the '#'. Only the kind is listed
// here, so a change to the stored values shows up in ReadsTheFieldsOfAnAnswer instead.
TEST(BdSimScript, AcceptsEveryCommandForm) {
    const simcommontest::CommandRow<CommandKind> rows[] = {
        {"blank", "   ", CommandKind::kNone},
        {"comment", "# answer \"A,2\" silent", CommandKind::kNone},
        {"silent", "answer \"$SMENB,1,1\" silent", CommandKind::kAnswer},
        {"prefix, on a pipe, once", "answer \"A,*\" on fengeo_cmd default once",
         CommandKind::kAnswer},
        {"double reply", "answer \"$SMENB,1,1\" text \"$SMSTA,1\" text \"$SMENB,OK,0\"",
         CommandKind::kAnswer},
        {"late answer, times", "answer \"$SMSRX,1*\" default pause 1000 default times 2",
         CommandKind::kAnswer},
        {"nak, raw, close, remove", "answer \"$SMTXE*\" close lark_smc_wr nak raw \"x\" remove all",
         CommandKind::kAnswer},
        {"send", "send text \"$SMENB,OK,0\" pause 5 raw \"\\x00\"", CommandKind::kSend},
        {"delay", "delay 250", CommandKind::kDelay},
        {"chip pipes late", "chip-pipes after 6000", CommandKind::kChipPipes},
        {"chip pipes never", "chip-pipes never", CommandKind::kChipPipes},
        {"chip pipes at start", "chip-pipes at-start", CommandKind::kChipPipes},
        {"close", "close lark_smc_rd", CommandKind::kClose},
        {"remove all", "remove all", CommandKind::kRemove},
        {"log", "log on", CommandKind::kLog},
        {"mark", "mark \"step 2\"", CommandKind::kMark},
        {"reset", "reset # back to the vocabulary", CommandKind::kReset},
    };
    simcommontest::ExpectCommands(&ParseCommand, rows);
}

TEST(BdSimScript, ReadsTheFieldsOfAnAnswer) {
    // One command object serves all the parses below, so the later checks also show that nothing
    // from an earlier line is left behind.
    ScriptCommand c;
    std::string error;
    ASSERT_TRUE(ParseCommand(
        "answer \"$SMSRX,1*\" on lark_smc_wr text \"a\\0b\" pause 20 close all times 3", &c, &error))
        << error;
    // The trailing '*' is not part of the match: "$SMSRX,1*" is stored as "$SMSRX,1" with prefix
    // set.
    EXPECT_EQ(c.match, "$SMSRX,1");
    EXPECT_TRUE(c.prefix);
    EXPECT_FALSE(c.anyPipe);
    EXPECT_EQ(c.from, Pipe::kWr);
    EXPECT_EQ(c.times, 3);
    // ASSERT rather than EXPECT, because the lines below index items[0] to items[2].
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[0].kind, ItemKind::kText);
    // The script's \0 becomes a real zero byte. The length 3 is needed, since building the string
    // from a plain literal would stop after "a".
    EXPECT_EQ(c.items[0].bytes, std::string("a\0b", 3));
    EXPECT_EQ(c.items[1].kind, ItemKind::kPause);
    EXPECT_EQ(c.items[1].ms, 20u);
    EXPECT_EQ(c.items[2].kind, ItemKind::kClose);
    EXPECT_EQ(c.items[2].pipes, kAllPipes);

    // Without an "on" clause the answer holds for any pipe, and "once" is stored as times 1.
    ASSERT_TRUE(ParseCommand("answer \"A,3\" silent once", &c, &error)) << error;
    EXPECT_TRUE(c.items.empty()) << "silent answers nothing";
    EXPECT_FALSE(c.prefix);
    EXPECT_TRUE(c.anyPipe);
    EXPECT_EQ(c.times, 1);

    ASSERT_TRUE(ParseCommand("chip-pipes after 1500", &c, &error)) << error;
    EXPECT_EQ(c.chipPipes, ChipPipes::kAfterStart);
    EXPECT_EQ(c.ms, 1500u);
    ASSERT_TRUE(ParseCommand("close fengeo_cmd", &c, &error)) << error;
    EXPECT_EQ(c.pipes, Bit(Pipe::kCmd));
}

// Each row is a label and a line that must be refused. Several rows sit next to an accepted form,
// such as times 0 or a pause of 600001.
TEST(BdSimScript, RejectsBadLinesWithAReason) {
    const char* rows[][2] = {
        {"unknown verb", "frobnicate"},
        {"unquoted sentence", "answer A,2 default"},
        {"no items", "answer \"A,2\""},
        {"no items before once", "answer \"A,2\" once"},
        {"unknown item", "answer \"A,2\" maybe"},
        {"silent with items", "answer \"A,2\" silent default"},
        {"answers come on no pipe", "answer \"A,2\" on lark_smc_rd default"},
        {"unknown pipe", "answer \"A,2\" on fengeo default"},
        {"times zero", "answer \"A,2\" default times 0"},
        {"junk after times", "answer \"A,2\" default times 2 3"},
        {"text unquoted", "answer \"A,2\" text hello"},
        {"pause negative", "answer \"A,2\" pause -1"},
        {"pause too long", "answer \"A,2\" pause 600001"},
        {"pause hex", "answer \"A,2\" pause 0x10"},
        {"send default", "send default"},
        {"send nak", "send nak"},
        {"send nothing", "send"},
        {"close unknown", "close lark"},
        {"remove nothing", "remove"},
        {"chip pipes later", "chip-pipes later"},
        {"chip pipes after without ms", "chip-pipes after"},
        {"log maybe", "log maybe"},
        {"mark unquoted", "mark step"},
        {"reset junk", "reset now"},
        {"unterminated quote", "send text \"abc"},
        {"bad escape", "send text \"\\q\""},
        {"short \\x", "send text \"\\x4\""},
    };
    simcommontest::ExpectRefused(&ParseCommand, rows);
}

}  // namespace
}  // namespace bdsim
