// The synchronous test and AT exchange against the simulated stack.
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "tt_host_fixture.h"

namespace bsptest::tt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

class TtSyncTest : public LinkedTest {
protected:
    void SetUp() override {
        LinkedTest::SetUp();
        if (!HasFatalFailure()) {
            StartReceiver();
        }
    }
    int At(const char* text, bool wantAnswer, std::string* answer) {
        return m_tt->SndCommAtCmdMsg(0x80001, text, wantAnswer, *answer);
    }
};

TEST_F(TtSyncTest, AtExchangeHandsBackTheWholeAnswer) {
    Command(R"(answer-at "AT+FOO" text "+FOO: 1\r\nNOPE")");
    std::string answer = "old";
    EXPECT_EQ(At("AT+FOO\r\n", true, &answer), 0);
    EXPECT_EQ(answer, "+FOO: 1\r\nNOPE");
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg enter"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg send data is: AT+FOO\r\n"));
    const auto got = m_sim.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 0x80001u);
    EXPECT_EQ(got[0].slot, -1);
    EXPECT_EQ(got[0].payload, "AT+FOO\r\n");
    // The answer is the waiter's, not the host's.
    EXPECT_TRUE(HostRecorder::Get().Msgs().empty());
}

// A dial number or PDU sent through the pass-through stays out of the log.
TEST_F(TtSyncTest, PassedThroughNumbersAndPdusAreNotLogged) {
    const char* texts[] = {"ATD12345;\r\n", "atd12345\r\n", "AT+CMGS=18\r0011000B9112345\r\n"};
    for (const char* text : texts) {
        std::string answer;
        EXPECT_EQ(At(text, true, &answer), 0) << text;
    }
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg send data is: ATD****"),
              2u);
    EXPECT_TRUE(
        LogCapture::Has(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg send data is: AT+CMGS=****"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "12345")) << LogCapture::Dump();
    EXPECT_EQ(m_sim.Received().size(), 3u);
}

struct JudgeCase {
    const char* legend;
    const char* rule;
    int result;
    const char* errorLine;  // nullptr: none
};
void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtAtJudgeTest : public TtSyncTest, public ::testing::WithParamInterface<JudgeCase> {};

TEST_P(TtAtJudgeTest, AnswerWithoutOkIsAFailure) {
    const JudgeCase& c = GetParam();
    Command(c.rule);
    std::string answer = "untouched";
    EXPECT_EQ(At("AT+BAR\r\n", false, &answer), c.result);
    EXPECT_EQ(answer, "untouched");
    if (c.errorLine != nullptr) {
        EXPECT_TRUE(LogCapture::Has(kError, kTag, c.errorLine)) << LogCapture::Dump();
    } else {
        EXPECT_FALSE(LogCapture::Contains(kTag, "error: SndCommAtCmdMsg"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, TtAtJudgeTest,
                         ::testing::Values(JudgeCase{"Ok", R"(answer-at "AT+BAR" ok)", 0, nullptr},
                                           JudgeCase{"OkInsideText",
                                                     R"(answer-at "AT+BAR" text "+BAR: 3 OK")", 0,
                                                     nullptr},
                                           JudgeCase{"Error", R"(answer-at "AT+BAR" error)", 1014,
                                                     "error: SndCommAtCmdMsg \r\nERROR\r\n"},
                                           JudgeCase{"Empty", R"(answer-at "AT+BAR" empty)", 1014,
                                                     "error: SndCommAtCmdMsg "}),
                         [](const auto& p) { return std::string(p.param.legend); });

TEST_F(TtSyncTest, RfSetCommandJudgesItsAnswer) {
    EXPECT_EQ(m_tt->RtTestCommSetMsg("at+tmode=0\r\n"), 0);
    Command(R"(answer-at "at+apc=33.5" error)");
    EXPECT_EQ(m_tt->RtTestCommSetMsg("at+apc=33.5\r\n"), 1014);
    const auto got = m_sim.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 0x70107u);
    EXPECT_EQ(got[0].slot, -1);
    EXPECT_EQ(got[1].payload, "at+apc=33.5\r\n");
}

TEST_F(TtSyncTest, QueryCopiesTheAnswerPayloadOut) {
    char out[1025];
    std::memset(out, 0x55, sizeof(out));
    ASSERT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 0);
    const std::string expect = "1,2,23.5\r\nOK";
    EXPECT_EQ(std::string(out, expect.size()), expect);
    EXPECT_EQ(std::string(out + expect.size(), sizeof(out) - expect.size()),
              std::string(sizeof(out) - expect.size(), '\0'));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "TTAdaptee::RtTestCommQueryMsg enter"));
}

TEST_F(TtSyncTest, QueryWithoutOkLeavesOutUntouched) {
    Command(R"(answer-at "at+rssi=70" text "+RSSI:-85")");
    char out[1025];
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+rssi=70\r\n", out), 1014);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "error: RtTestCommQueryMsg +RSSI:-85"));
    EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\x55'));
}

TEST_F(TtSyncTest, RefusedBeforeSending) {
    std::string answer;
    EXPECT_EQ(m_tt->SndCommAtCmdMsg(0x80001, nullptr, true, answer), 1004);
    const std::string tooLong(1013, 'A');
    EXPECT_EQ(At(tooLong.c_str(), true, &answer), 1026);
    const std::string largest(1012, 'A');
    char out[1025];
    EXPECT_EQ(m_tt->RtTestCommQueryMsg(nullptr, out), 1004);
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", nullptr), 1004);
    EXPECT_EQ(m_tt->RtTestCommQueryMsg(tooLong.c_str(), out), 1026);
    EXPECT_FALSE(m_sim.WaitForReceived(1, 200));
    // 1012 bytes still fit one frame.
    EXPECT_EQ(At(largest.c_str(), true, &answer), 0);
    EXPECT_EQ(m_sim.Received().at(0).length, 1012u);
}

TEST_F(TtSyncTest, SendFailureIsReturned) {
    StopReceiver();
    std::string answer;
    EXPECT_EQ(At("AT\r\n", true, &answer), 1030);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "TTAdaptee::SndCommAtCmdMsg send failed"));
    char out[1025];
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 1030);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "TTAdaptee::RtTestCommQueryMsg send failed"));
}

TEST_F(TtSyncTest, TimeoutThenTheNextExchangeWorks) {
    Command("answer 0x80001 silent once");
    std::string answer = "untouched";
    const auto start = Clock::now();
    EXPECT_EQ(At("AT+CGMR\r\n", true, &answer), 1029);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 18.9);
    EXPECT_LE(waited, 21.0);
    EXPECT_EQ(answer, "untouched");
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "wait m_waitForCommAtTestDataCond failed"));
    EXPECT_EQ(At("AT\r\n", true, &answer), 0);
    EXPECT_EQ(answer, "OK");
}

TEST_F(TtSyncTest, QueryTimeoutThenTheNextQueryWorks) {
    Command("answer 0x70107 silent once");
    char out[1025];
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 1029);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "wait m_waitForRtTestDataCond failed"));
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 0);
}

TEST_F(TtSyncTest, ASecondCallerWaitsItsTurn) {
    Command("delay 300");
    Command(R"(answer-at "AT+A" text "A OK")");
    Command(R"(answer-at "AT+B" text "B OK")");
    std::string first;
    std::string second;
    auto a = std::async(std::launch::async, [&] { return At("AT+A\r\n", true, &first); });
    ASSERT_TRUE(m_sim.WaitForReceived(1, 5000));
    auto b = std::async(std::launch::async, [&] { return At("AT+B\r\n", true, &second); });
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
    EXPECT_EQ(first, "A OK");
    EXPECT_EQ(second, "B OK");
}

}  // namespace
}  // namespace bsptest::tt
