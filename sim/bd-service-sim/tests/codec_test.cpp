/*
 * Checks the text handling of the simulator without opening a pipe. Reads go through a fresh
 * decoder for each row, sentences go through the default vocabulary, and log lines are compared as
 * whole strings. The tables carry a legend per row, which names the row when a check fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bd-service-sim/answers.h"
#include "sim/bd-service-sim/sentence_codec.h"
#include "sim/bd-service-sim/wire_log.h"

namespace bdsim {
namespace {

// The size is given by hand because a string built from a bare literal would end at its first zero
// byte.
std::string Bytes(const char* data, size_t size) {
    return std::string(data, size);
}

TEST(BdSimCodec, SplitsReadsIntoSentences) {
    // texts and terminated run side by side, one entry per expected sentence; pending is what must
    // be left after the last read.
    struct Row {
        const char* legend;
        std::vector<std::string> reads;
        std::vector<std::string> texts;
        std::vector<bool> terminated;
        std::string pending;
    } rows[] = {
        {"one sentence", {Bytes("A,2\0", 4)}, {"A,2"}, {true}, ""},
        {"two in one read",
         {Bytes("$SMTXE,0\0$SMDTX,1\0", 18)},
         {"$SMTXE,0", "$SMDTX,1"},
         {true, true},
         ""},
        {"split over reads", {"$SMSR", Bytes("X,1,2\0", 6)}, {"$SMSRX,1,2"}, {true}, ""},
        {"bare enable", {"$SMENB,1,1"}, {"$SMENB,1,1"}, {false}, ""},
        {"enable with its zero byte", {Bytes("$SMENB,1,1\0", 11)}, {"$SMENB,1,1"}, {true}, ""},
        {"bare enable then a sentence in one read",
         {Bytes("$SMENB,1,1A,3\0", 14)},
         {"$SMENB,1,1", "A,3"},
         {false, true},
         ""},
        {"enable cut short waits", {"$SMENB,1,"}, {}, {}, "$SMENB,1,"},
        {"empty sentence", {Bytes("\0", 1)}, {""}, {true}, ""},
        {"unterminated text waits", {"$SMSRX"}, {}, {}, "$SMSRX"},
    };
    for (const Row& row : rows) {
        SentenceDecoder d;
        std::vector<Sentence> got;
        for (const std::string& r : row.reads) {
            for (Sentence& s : d.Feed(r.data(), r.size())) got.push_back(std::move(s));
        }
        // Must stop the test on a mismatch, since the loop below indexes the expected lists by the
        // number of sentences received.
        ASSERT_EQ(got.size(), row.texts.size()) << row.legend;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, row.texts[i]) << row.legend;
            EXPECT_EQ(got[i].terminated, row.terminated[i]) << row.legend;
        }
        EXPECT_EQ(d.Pending(), row.pending) << row.legend;
    }
}

TEST(BdSimCodec, CutsInputThatNeverEnds) {
    SentenceDecoder d;
    // 2 * 1024 + 5 = 2053 bytes: two cuts of 1024, and 5 bytes that stay pending.
    const std::string junk(kMaxSentence * 2 + 5, 'x');
    const std::vector<Sentence> got = d.Feed(junk.data(), junk.size());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text.size(), kMaxSentence);
    EXPECT_FALSE(got[0].terminated);
    EXPECT_EQ(d.Pending().size(), 5u);
}

TEST(BdSimCodec, EncodesAnswersEachWithItsZeroByte) {
    // 21 bytes: 8 and 11 for the two texts, plus a zero byte after each.
    EXPECT_EQ(EncodeAnswers({"$SMSTA,1", "$SMENB,OK,0"}), Bytes("$SMSTA,1\0$SMENB,OK,0\0", 21));
    EXPECT_EQ(EncodeAnswers({}), "");
}

TEST(BdSimVocabulary, AnswersEachSentenceAsTheChipDoes) {
    struct Row {
        const char* legend;
        Pipe from;
        const char* sentence;
        const char* answer;  // null: none
    } rows[] = {
        {"start on the engine pipe", Pipe::kCmd, "A,2", "$SMENB,OK,0"},
        {"start mirrored on the sentence pipe", Pipe::kWr, "A,2", nullptr},
        {"stop", Pipe::kWr, "A,3", nullptr},
        {"stop on the engine pipe", Pipe::kCmd, "A,3", nullptr},
        {"enable", Pipe::kWr, "$SMENB,1,1", "$SMENB,OK,0"},
        {"disable", Pipe::kWr, "$SMENB,0,1", "$SMENB,OK"},
        {"receiver on", Pipe::kWr, "$SMSRX,1,2", "$SMSRX,OK,1,41.5,0,0"},
        {"receiver off", Pipe::kWr, "$SMSRX,0,2", "$SMSRX,OK,1"},
        {"transmit enable", Pipe::kWr, "$SMTXE,0,-53,0,2", "$SMTXE,OK"},
        {"burst", Pipe::kWr, "$SMDTX,1,1,0,8000,3,1", "$SMDTX,OK,1,2,1250,50"},
        {"other sentence", Pipe::kWr, "$SMVER,1", "$SMVER,OK"},
        {"other sentence without fields", Pipe::kWr, "PING", "PING,OK"},
        {"empty sentence", Pipe::kWr, "", nullptr},
        {"other text to the engine", Pipe::kCmd, "$SMVER,1", nullptr},
    };
    for (const Row& row : rows) {
        std::string answer;
        const bool has = DefaultAnswer(row.from, row.sentence, &answer);
        EXPECT_EQ(has, row.answer != nullptr) << row.legend;
        // A null answer cannot be compared with a string, so a surplus answer is reported by the
        // check above alone.
        if (has && row.answer != nullptr) {
            EXPECT_EQ(answer, row.answer) << row.legend;
        }
    }
    // The refusal keeps the text before the first comma and drops the other fields.
    EXPECT_EQ(NakAnswer("$SMENB,0,1"), "$SMENB,ERR");
    EXPECT_EQ(NakAnswer("A,2"), "A,ERR");
}

TEST(BdSimWireLog, ShowsEachSentenceOnOneLine) {
    // The second space after "in" keeps the pipe names in line with those of the "out" lines.
    EXPECT_EQ(DescribeIn(Pipe::kCmd, {"A,2", true}), "in  fengeo_cmd \"A,2\"");
    EXPECT_EQ(DescribeIn(Pipe::kWr, {"$SMENB,1,1", false}),
              "in  lark_smc_wr \"$SMENB,1,1\" (no zero byte)");
    EXPECT_EQ(DescribeOut(Bytes("$SMSTA,1\0$SMENB,OK,0\0", 21), true),
              "out lark_smc_rd \"$SMSTA,1\" \"$SMENB,OK,0\"");
    // Both remarks can stand on one line: the bytes lacked their zero byte, and the write failed.
    EXPECT_EQ(DescribeOut("$SMENB", false), "out lark_smc_rd \"$SMENB\" (no zero byte) failed");
    EXPECT_EQ(DescribeEvent("close", Bit(Pipe::kWr) | Bit(Pipe::kRd)),
              "close lark_smc_wr lark_smc_rd");
    // A quote, a backslash, a line break or a control byte in a sentence must not break the
    // one-line form of the log.
    EXPECT_EQ(Quote("a\"b\\\r\n\x01"), "\"a\\\"b\\\\\\r\\n\\x01\"");
    // The fixed part has 56 characters, so with 122 digits the sentence is 178 bytes long. The log
    // shows the first 80 and gives the full length.
    const std::string burst =
        "$SMDTX,1,1,0,8000,3,1,16777215,16777215,FFFFFFFFFF,3,61," + std::string(122, '5');
    EXPECT_EQ(Quote(burst), "\"" + burst.substr(0, 80) + "\"... (178 bytes)");
}

}  // namespace
}  // namespace bdsim
