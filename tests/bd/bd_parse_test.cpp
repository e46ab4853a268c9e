// The values read from the chip's answers and the factory tool's commands,
// and the power-off event's figures: tables of real texts and words.
#include "adaptee/bd/bd_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace bspserv::bdparse;
using bspserv::bddrv::BdDmdRecord;
using bspserv::bddrv::BdGpioItem;

// The answer is split at commas and empty fields are dropped. With up to seven fields the last is
// the count and the one before it the sum; the value is sum / count - pdet, so 300 / 4 - 10 = 65,
// and with a pdet of -5 it is 80. A lone first field or no field is kTokenInvalid; a wrong first
// field, or a second that is not OK, is kNotOk. In "$SMDTX,OK" the last field is OK, no number,
// hence a count of 0.
TEST(BdParse, PowerDetectAnswers) {
    struct Row {
        const char* answer;
        int16_t pdet;
        Pdet::Verdict verdict;
        double value;
    } rows[] = {
        {"$SMDTX,OK,1,2,300,4", 10, Pdet::kValue, 65.0},
        {"$SMDTX,OK,1,2,300,4", -5, Pdet::kValue, 80.0},
        {"$SMDTX,OK,1,2,7,2", 0, Pdet::kValue, 3.5},
        // Past seven fields: the sum is field 6 and the count field 7.
        {"$SMDTX,OK,1,2,3,100,4,9,9", 0, Pdet::kValue, 25.0},
        // Empty fields are no fields.
        {"$SMDTX,OK,,300,,4,", 0, Pdet::kValue, 75.0},
        {"$SMDTX,OK,12,0", 0, Pdet::kCountZero, 0},
        // A count that is no number reads as 0.
        {"$SMDTX,OK,12,x", 0, Pdet::kCountZero, 0},
        {"$SMDTX,OK", 0, Pdet::kCountZero, 0},
        {"$SMDTX", 0, Pdet::kTokenInvalid, 0},
        {"", 0, Pdet::kTokenInvalid, 0},
        {"$SMTXE,OK,1,2", 0, Pdet::kNotOk, 0},
        {"$SMDTX,ERR,300,4", 0, Pdet::kNotOk, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        const Pdet p = ParsePdet(row.answer, row.pdet);
        EXPECT_EQ(p.verdict, row.verdict);
        // The value is compared for kValue alone, so the 0 in the other rows is only a filler and
        // promises nothing about p.value.
        if (row.verdict == Pdet::kValue) {
            EXPECT_DOUBLE_EQ(p.value, row.value);
        }
    }
    // Only the first answer of a read counts: what follows its zero byte is
    // another answer.
    const std::string two("$SMDTX\0$SMDTX,OK,1,2,300,4", 26);
    // The explicit length keeps the zero byte and the 19 characters after it (6 + 1 + 19 = 26).
    // Built from the pointer alone, the string would end at the first $SMDTX and could not show
    // that the second answer is ignored.
    EXPECT_EQ(ParsePdet(two, 0).verdict, Pdet::kTokenInvalid);
}

// The value is the third field from the end, counted over the non-empty fields and over no more
// than seven of them. Six fields give field 4 (42.5), seven or nine give field 5 (41.5), and five
// give field 3, which is the acknowledging 1 itself. With four the choice falls on OK, which reads
// as 0. A third field that is missing or not 1 is kNoAck.
TEST(BdParse, CarrierToNoiseAnswers) {
    struct Row {
        const char* answer;
        Cn0::Verdict verdict;
        double value;
    } rows[] = {
        {"$SMSRX,OK,1,42.5,7,9", Cn0::kValue, 42.5},
        // Three fields: the first, which is no number.
        {"$SMSRX,OK,1", Cn0::kValue, 0},
        {"$SMSRX,OK,1,38.25", Cn0::kValue, 0},
        {"$SMSRX,OK,1,38.25,0", Cn0::kValue, 1},
        {"$SMSRX,OK,1,0,41.5,x,y", Cn0::kValue, 41.5},
        {"$SMSRX,OK,1,0,41.5,x,y,z,w", Cn0::kValue, 41.5},
        {"$SMSRX,OK,1,,,-3.5,,7", Cn0::kValue, 1},
        {"$SMSRX,OK,0,42.5", Cn0::kNoAck, 0},
        {"$SMSRX,OK", Cn0::kNoAck, 0},
        {"", Cn0::kNoAck, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        const Cn0 c = ParseCn0(row.answer);
        EXPECT_EQ(c.verdict, row.verdict);
        if (row.verdict == Cn0::kValue) {
            EXPECT_DOUBLE_EQ(c.value, row.value);
        }
    }
}

// A command needs nine non-empty fields: item number, name, length, then the record's vaild, upc1,
// upc, foVaild, initFo and voc. Eight are refused, even when extra commas make the text look
// longer; a tenth is ignored.
TEST(BdParse, NvWriteCommands) {
    struct Row {
        const char* text;
        bool ok;
        int itemNum;
        const char* name;
        int itemLen;
        OryxRsmcNvme record;
        bool inRange;
    } rows[] = {
        {"0,RSMC,140,1,-5,20,1,-300,7", true, 0, "RSMC", 140, {1, -5, 20, 1, -300, 7, 0, {}}, true},
        {"0,RSMC,140,1,-5,120,1,0,0", true, 0, "RSMC", 140, {1, -5, 120, 1, 0, 0, 0, {}}, true},
        {",,3,,RSMC,,140,0,0,0,0,0,10000,", true, 3, "RSMC", 140, {0, 0, 0, 0, 0, 10000, 0, {}}, true},
        // Every field at an edge of its range.
        {"0,N,0,255,-128,127,255,-32768,32767",
         true,
         0,
         "N",
         0,
         {255, -128, 127, 255, -32768, 32767, 0, {}},
         true},
        // Cut to 8 and 16 bits: 257 is 1, 200 is -56, 70000 is 4464, -32769 is 32767.
        {"1,N,2,257,200,-1,2,70000,-32769",
         true,
         1,
         "N",
         2,
         {1, -56, -1, 2, 4464, 32767, 0, {}},
         false},
        // -129 is 127, 256 is 0.
        {"0,N,0,0,0,-129,256,0,0", true, 0, "N", 0, {0, 0, 127, 0, 0, 0, 0, {}}, false},
        // Beyond the range of int: clamped before the cut.
        {"99999999999,N,0,1,0,0,1,0,0", true, INT_MAX, "N", 0, {1, 0, 0, 1, 0, 0, 0, {}}, true},
        {"0,RSMC,140,1,-5,20,1,-300,7,extra",
         true,
         0,
         "RSMC",
         140,
         {1, -5, 20, 1, -300, 7, 0, {}},
         true},
        {"0,RSMC,140,1,-5,20,1,-300", false, 0, "", 0, {}, false},
        {"0,RSMC,140,1,-5,20,1,,,-300", false, 0, "", 0, {}, false},
        {"", false, 0, "", 0, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        NvWrite w{};
        // A wrong verdict ends the whole test, since the fields of w mean nothing then. For a
        // refused row only the verdict is checked, not what is left in w.
        ASSERT_EQ(ParseNvWrite(row.text, &w), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(w.itemNum, row.itemNum);
        EXPECT_STREQ(w.itemName, row.name);
        EXPECT_EQ(w.itemLen, row.itemLen);
        EXPECT_EQ(w.record.vaild, row.record.vaild);
        EXPECT_EQ(w.record.upc1, row.record.upc1);
        EXPECT_EQ(w.record.upc, row.record.upc);
        EXPECT_EQ(w.record.foVaild, row.record.foVaild);
        EXPECT_EQ(w.record.initFo, row.record.initFo);
        EXPECT_EQ(w.record.voc, row.record.voc);
        EXPECT_EQ(w.record.parity, 0);
        // The flag speaks of the record's six figures, judged before they are cut to their types.
        // An item number clamped to INT_MAX leaves it true, while a upc of -129, stored as 127,
        // makes it false.
        EXPECT_EQ(w.inRange, row.inRange);
    }
}

// The item number is required and the name optional: "7" is accepted with an empty name. Empty
// fields are skipped and those after the name are ignored, so ",,2,,X,Y" reads as 2 and X.
TEST(BdParse, NvReadCommandsAndAnswer) {
    struct Row {
        const char* text;
        bool ok;
        int itemNum;
        const char* name;
    } rows[] = {
        {"0,RSMC", true, 0, "RSMC"}, {"7", true, 7, ""},    {",,2,,X,Y", true, 2, "X"},
        {"", false, 0, ""},          {",,,", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        NvRead r{};
        ASSERT_EQ(ParseNvRead(row.text, &r), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(r.itemNum, row.itemNum);
        EXPECT_STREQ(r.itemName, row.name);
    }
    char out[30];
    // The parity of 0x55 must not show in the text: the answer carries the same six figures, in
    // the same order, as a write command.
    EXPECT_TRUE(FormatNvRecord(OryxRsmcNvme{1, -5, 20, 1, -300, 7, 0x55, {}}, out, sizeof(out)));
    EXPECT_STREQ(out, "1,-5,20,1,-300,7");
    // The widest a repaired record can be still fits.
    EXPECT_TRUE(
        FormatNvRecord(OryxRsmcNvme{1, -52, -52, 1, -32768, -32768, 0, {}}, out, sizeof(out)));
    // These 25 characters and their zero byte take 26 of the 30 bytes. Figures at the full width
    // of their types would not fit: 255,-128,-128,255,-32768,-32768 needs 32.
    EXPECT_STREQ(out, "1,-52,-52,1,-32768,-32768");
}

// A read command has no refusal: text without a number yields index 0, just as a real 0 would. A
// write command needs two non-empty fields and is refused otherwise.
TEST(BdParse, GpioCommandsAndAnswer) {
    struct ReadRow {
        const char* text;
        int index;
    } reads[] = {{"12", 12}, {" -3", -3}, {"7,1", 7}, {"abc", 0}, {"", 0}};
    for (const ReadRow& row : reads) {
        SCOPED_TRACE(row.text);
        const BdGpioItem item = ParseGpioRead(row.text);
        EXPECT_EQ(item.gpio_index, row.index);
        EXPECT_EQ(item.gpio_status, 0);
        EXPECT_EQ(item.gpio_extra, 0);
    }
    struct WriteRow {
        const char* text;
        bool ok;
        int index;
        int status;
    } writes[] = {{"5,1", true, 5, 1}, {"5,,0", true, 5, 0}, {"-1,2,9", true, -1, 2},
                  {"x,1", true, 0, 1}, {"5", false, 0, 0},   {",", false, 0, 0},
                  {"", false, 0, 0}};
    for (const WriteRow& row : writes) {
        SCOPED_TRACE(row.text);
        // The nines make leftovers visible: an accepted command has to overwrite gpio_extra with
        // 0, even in "-1,2,9", whose third field is ignored.
        BdGpioItem item{9, 9, 9};
        ASSERT_EQ(ParseGpioWrite(row.text, &item), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(item.gpio_index, row.index);
        EXPECT_EQ(item.gpio_status, row.status);
        EXPECT_EQ(item.gpio_extra, 0);
    }
    char out[10];
    FormatGpioItem(BdGpioItem{3, 1, 0}, out, sizeof(out));
    EXPECT_STREQ(out, "3,1,0");
    FormatGpioItem(BdGpioItem{12, 3, 4567}, out, sizeof(out));
    EXPECT_STREQ(out, "12,3,4567") << "nine characters still fit";
    // The text would be 11 characters for a buffer of 10 bytes. As out still holds the previous
    // answer, the empty result also shows that the stale text is wiped.
    FormatGpioItem(BdGpioItem{123, 4567, 89}, out, sizeof(out));
    EXPECT_STREQ(out, "") << "a longer text leaves the answer empty";
}

// Minimum and maximum are divided by 100; the average is sum / count / 100. All are integer
// divisions that cut toward zero: 1000 / 3 / 100 = 3 and -1999 / 100 = -19. A sum that is not
// positive gives -1, and a positive sum with a count of 0 gives 0. INT_MIN / -1 would overflow
// int, and that row too must come out as -1.
TEST(BdParse, PowerOffFigures) {
    struct Row {
        const char* legend;
        BdDmdRecord r;  // vdet, lrxMax, lrxMin, lrxSum, lrxNum, srxMax, srxMin, srxSum, srxNum
        PowerOffFigures f;
    } rows[] = {
        {"quotients before floats", {0, 990, 250, 990, 4, 1999, 101, 1000, 3}, {2, 9, 2, 1, 19, 3}},
        {"toward zero for negatives",
         {0, -99, -250, 990, 4, -101, -1999, 1, 1},
         {-2, 0, 2, -19, -1, 0}},
        {"no positive sum: -1", {0, 0, 0, 0, 4, 0, 0, -500, 5}, {0, 0, -1, 0, 0, -1}},
        {"a count of 0: 0", {0, 0, 0, 100, 0, 0, 0, 100, 0}, {0, 0, 0, 0, 0, 0}},
        {"the one quotient past int",
         {0, 0, 0, INT_MIN, -1, INT_MAX, INT_MIN, INT_MAX, 1},
         {0, 0, -1, INT_MIN / 100, INT_MAX / 100, INT_MAX / 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        const PowerOffFigures f = ComputePowerOffFigures(row.r);
        EXPECT_EQ(f.lrxMin, row.f.lrxMin);
        EXPECT_EQ(f.lrxMax, row.f.lrxMax);
        EXPECT_EQ(f.lrxAvg, row.f.lrxAvg);
        EXPECT_EQ(f.srxMin, row.f.srxMin);
        EXPECT_EQ(f.srxMax, row.f.srxMax);
        EXPECT_EQ(f.srxAvg, row.f.srxAvg);
    }
}

}  // namespace
