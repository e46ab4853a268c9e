// The synchronous test and AT exchange against the simulated stack.
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "simulated_clock.h"
#include "tt_host_fixture.h"

namespace bsptest::tt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

// Adds a running receiver to the linked fixture. The answers to synchronous exchanges come in on
// the receive thread, so without it each wait would run to its deadline.
class TtSyncTest : public LinkedTest {
protected:
    void SetUp() override {
        LinkedTest::SetUp();
        // A failed ASSERT in the base SetUp ends that function only, not this one. Without this
        // check the receiver would be started on a link that was not set up.
        if (!HasFatalFailure()) {
            StartReceiver();
        }
    }
    // wantAnswer chooses between two behaviours. With true the text is handed back without being
    // judged; with false the text must contain OK, and the answer string is left alone.
    int At(const char* text, bool wantAnswer, std::string* answer) {
        return m_tt->SndCommAtCmdMsg(0x80001, text, wantAnswer, *answer);
    }
};

// "NOPE" holds no OK, yet the result is 0: when the caller asks for the text, judging it is left
// to the caller. The old content of the string is replaced, not appended to.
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
    // All three texts carry 12345, so one search of the log covers them. The lower-case dial
    // command checks that masking ignores case, and the third has its PDU behind the line end,
    // which must be masked as well.
    const char* texts[] = {"ATD12345;\r\n", "atd12345\r\n", "AT+CMGS=18\r0011000B9112345\r\n"};
    for (const char* text : texts) {
        std::string answer;
        EXPECT_EQ(At(text, true, &answer), 0) << text;
    }
    // Both spellings are logged as the same upper-case ATD****, hence the count of two.
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg send data is: ATD****"),
              2u);
    EXPECT_TRUE(
        LogCapture::Has(kInfo, kTag, "TTAdaptee::SndCommAtCmdMsg send data is: AT+CMGS=****"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "12345")) << LogCapture::Dump();
    EXPECT_EQ(m_sim.Received().size(), 3u);
}

// One answer of the stack and the verdict expected for it. The rule goes to the simulator as it
// stands, and errorLine is the log line a failure must leave.
struct JudgeCase {
    const char* legend;
    const char* rule;
    int result;
    const char* errorLine;  // nullptr: none
};
// GoogleTest finds this by argument-dependent lookup and prints the legend for a failing case;
// without it the parameter would appear as raw bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtAtJudgeTest : public TtSyncTest, public ::testing::WithParamInterface<JudgeCase> {};

TEST_P(TtAtJudgeTest, AnswerWithoutOkIsAFailure) {
    const JudgeCase& c = GetParam();
    Command(c.rule);
    std::string answer = "untouched";
    // Passing false makes the adapter judge the text. OK counts anywhere in it, so "+BAR: 3 OK"
    // succeeds, while an empty answer is a failure with 1014 and nothing after the prefix in its
    // log line.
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

// The first command has no rule and gets the simulator's default answer, which is accepted. The
// refused one must still have reached the stack, so two frames are expected.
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
    // The 0x55 fill shows which bytes get written. The answer is 12 bytes long and the other 1013
    // must be zero, so the adapter writes the full 1025 bytes: a caller has to supply a buffer of
    // at least that size.
    std::memset(out, 0x55, sizeof(out));
    ASSERT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 0);
    const std::string expect = "1,2,23.5\r\nOK";
    EXPECT_EQ(std::string(out, expect.size()), expect);
    EXPECT_EQ(std::string(out + expect.size(), sizeof(out) - expect.size()),
              std::string(sizeof(out) - expect.size(), '\0'));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "TTAdaptee::RtTestCommQueryMsg enter"));
}

// The answer carries a value but no OK, so it is refused as a whole. Not one byte of the buffer
// changes, not even a terminator, so a caller must not read it as a string after a failure.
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
    // One byte over the limit: 1012 bytes of text are accepted and 1013 give 1026, for the
    // pass-through and the RF query alike.
    const std::string tooLong(1013, 'A');
    EXPECT_EQ(At(tooLong.c_str(), true, &answer), 1026);
    const std::string largest(1012, 'A');
    char out[1025];
    EXPECT_EQ(m_tt->RtTestCommQueryMsg(nullptr, out), 1004);
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", nullptr), 1004);
    EXPECT_EQ(m_tt->RtTestCommQueryMsg(tooLong.c_str(), out), 1026);
    // This must stand before the largest text is sent, as that one does arrive. Later, finding it
    // at index 0 confirms once more that none of the refused calls sent a frame.
    EXPECT_FALSE(m_sim.WaitForReceived(1, 200));
    // 1012 bytes still fit one frame.
    EXPECT_EQ(At(largest.c_str(), true, &answer), 0);
    EXPECT_EQ(m_sim.Received().at(0).length, 1012u);
}

// A failed send has its own code, 1030, apart from the 1029 of a missing answer, and comes back
// without any wait for an answer.
TEST_F(TtSyncTest, SendFailureIsReturned) {
    StopReceiver();
    std::string answer;
    EXPECT_EQ(At("AT\r\n", true, &answer), 1030);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "TTAdaptee::SndCommAtCmdMsg send failed"));
    char out[1025];
    EXPECT_EQ(m_tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out), 1030);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "TTAdaptee::RtTestCommQueryMsg send failed"));
}

// Measures real time on the steady clock, which a change of the system time cannot move.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Answers that come late, or never -------------------------------------

// One exchange of a table: what it asks, and what it must get back.
struct ExchangeRow {
    const char* legend;
    int (*run)(bspserv::TTAdaptee* tt, std::string* got);
    const char* expect;
};

int AtA(bspserv::TTAdaptee* tt, std::string* got) {
    return tt->HandleSendAtMsg("AT+A", *got);
}
int AtB(bspserv::TTAdaptee* tt, std::string* got) {
    return tt->HandleSendAtMsg("AT+B", *got);
}
// Copies the text out on success only, so that tests can tell from an unchanged string that a
// failed query delivered nothing.
int PowerQuery(bspserv::TTAdaptee* tt, std::string* got) {
    char out[1025] = {};
    const int r = tt->RtTestCommQueryMsg("at+pwrdet?\r\n", out);
    if (r == 0) {
        *got = out;
    }
    return r;
}
int CpStart(bspserv::TTAdaptee* tt, std::string* got) {
    return tt->StartCpTest(got);
}
int CpResult(bspserv::TTAdaptee* tt, std::string* got) {
    return tt->GetCpTestResult(got);
}

// The order matters. Entry 0 has to be the AT+A pass-through, because LateAnswerWhileTheNextWaits
// silences that command and plays its answer by hand. The others alternate between RF, CP
// self-test and AT requests, so an answer left over from one exchange would show up as a wrong
// text in a later one.
const ExchangeRow kFollowing[] = {
    {"AT pass-through, sent before the late answer comes", &AtA, "A OK"},
    {"RF query", &PowerQuery, "1,2,23.5\r\nOK"},
    {"CP self-test start", &CpStart, "success"},
    {"AT pass-through again", &AtB, "B OK"},
    {"CP self-test result", &CpResult,
     "fail:is completed,uart path = success,hard reset = "
     "low level failed,sleep mode = ap2cp fail,power mode = "
     "not complete"},
};

class TtLateAnswerTest : public TtSyncTest {
protected:
    void SetUp() override {
        TtSyncTest::SetUp();
        // These rules stay for the whole test. A later "silent once" rule for AT+A covers one
        // request, after which "A OK" is answered again. The cp-test rule supplies the numbers
        // behind the text of the last kFollowing entry.
        Command(R"(answer-at "AT+A" text "A OK")");
        Command(R"(answer-at "AT+B" text "B OK")");
        Command("cp-test result 1 1 0 2 5 13");
    }
    // The first exchange of kFollowing waits while the stack sends the late
    // answer (the test plays the stack for both answers, in that order);
    // the rest follow. `dropped`: the late answer is known as such.
    void LateAnswerWhileTheNextWaits(uint32_t lateType, bool dropped) {
        // The request that was given up is already on record, so the wait below counts from here.
        const size_t before = m_sim.Received().size();
        Command(R"(answer-at "AT+A" silent once)");
        std::string got;
        auto next = std::async(std::launch::async, [&] { return kFollowing[0].run(m_tt, &got); });
        ASSERT_TRUE(m_sim.WaitForReceived(before + 1, 5000));
        // The late answer must meet an exchange that is already waiting. Sent earlier, it could
        // arrive before the wait begins and the test would prove something else.
        ASSERT_TRUE(m_clock.AwaitWaits(1));
        ASSERT_TRUE(m_sim.SendFrame(lateType, -1, "LATE OK"));
        if (dropped) {
            // The log line shows that the late frame has been handled before the real answer goes
            // out. With dropped false no second answer is sent, since the waiting exchange takes
            // "LATE OK" as its own.
            ASSERT_TRUE(LogCapture::WaitFor(
                kError, kTag,
                "late answer " + Hex(lateType, false) + " of an exchange given up, dropped", 5000))
                << LogCapture::Dump();
            ASSERT_TRUE(m_sim.SendFrame(0x80002, -1, "A OK"));
        }
        // The five seconds are real time, while the simulated clock stands still and cannot end
        // the wait. On failure the loop moves that clock from deadline to deadline until the
        // exchange gives up; otherwise get() below would block forever.
        if (next.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the exchange did not take the answer\n" << LogCapture::Dump();
            while (next.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
                   m_clock.AdvanceToNextDeadline()) {
            }
        }
        EXPECT_EQ(next.get(), 0) << LogCapture::Dump();
        EXPECT_EQ(got, dropped ? kFollowing[0].expect : "LATE OK");
        for (size_t i = 1; i < std::size(kFollowing); ++i) {
            SCOPED_TRACE(kFollowing[i].legend);
            got.clear();
            EXPECT_EQ(m_clock.RunWithoutDeadline([&] { return kFollowing[i].run(m_tt, &got); }), 0)
                << LogCapture::Dump();
            EXPECT_EQ(got, kFollowing[i].expect);
        }
    }

    SimulatedClock m_clock;
};

// The stack sends one answer past its exchange's deadline, while the next
// exchange waits: the late answer is known as the first one's and dropped,
// and every exchange after it gets its own answer.
TEST_F(TtLateAnswerTest, LateAnswerIsDroppedAndEveryLaterExchangeGetsItsOwn) {
    Command(R"(answer-at "AT+LATE" silent once)");
    std::string late = "untouched";
    EXPECT_EQ(m_clock.RunPastDeadline(
                  [&] { return m_tt->SndCommAtCmdMsg(0x80001, "AT+LATE\r\n", true, late); }),
              1029);
    EXPECT_EQ(late, "untouched");
    LateAnswerWhileTheNextWaits(0x80002, true);
    // One request given up plus the five of kFollowing make six, so nothing was sent twice.
    EXPECT_EQ(m_sim.Received().size(), 1u + std::size(kFollowing));
}

// A late answer of another type than the next exchange waits for is dropped
// as well: an exchange takes only the answer to its own request type.
TEST_F(TtLateAnswerTest, LateAnswerOfAnotherKindIsDropped) {
    // The request 0x70103 is answered by 0x70104, while the exchange that waits next expects
    // 0x80002.
    Command("answer 0x70103 silent once");
    std::string text;
    EXPECT_EQ(m_clock.RunPastDeadline([&] { return m_tt->StopCpTest(&text); }), 1029);
    LateAnswerWhileTheNextWaits(0x70104, true);
}

// An exchange given up is remembered until 20 seconds after its deadline;
// an answer after that is taken as the answer of the exchange that waits.
TEST_F(TtLateAnswerTest, TheMemoryOfAnExchangeGivenUpEndsTwentySecondsAfterIt) {
    // Both sides of the limit are tried: 19 seconds after the deadline the late answer is still
    // dropped, 20 seconds after it the answer goes to the waiting exchange. Within the memory AT+A
    // gets "A OK", past it "LATE OK".
    for (const bool past : {false, true}) {
        SCOPED_TRACE(past ? "past the memory" : "just within it");
        Command(R"(answer-at "AT+LATE" silent once)");
        std::string late;
        EXPECT_EQ(m_clock.RunPastDeadline(
                      [&] { return m_tt->SndCommAtCmdMsg(0x80001, "AT+LATE\r\n", true, late); }),
                  1029);
        m_clock.Advance(past ? std::chrono::seconds(20) : std::chrono::seconds(19));
        // The first round logs a "late answer" line. Left in the capture, it would make the check
        // at the end of the second round fail.
        LogCapture::Clear();
        LateAnswerWhileTheNextWaits(0x80002, !past);
        EXPECT_EQ(LogCapture::Contains(kTag, "late answer"), !past);
    }
}

// One kind of exchange and the texts its timeout leaves. The silence rule must say "once", so that
// the stack answers the second request; lateType is the type of that answer, one above the
// request's.
struct NoAnswerCase {
    const char* legend;
    const char* silence;
    int (*run)(bspserv::TTAdaptee* tt, std::string* got);
    const char* expect;
    const char* waitFailed;
    const char* lateType;
};
void PrintTo(const NoAnswerCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtNoAnswerTest : public TtSyncTest, public ::testing::WithParamInterface<NoAnswerCase> {
protected:
    SimulatedClock m_clock;
};

// The stack never answers one request. Until the next answer comes nobody
// can tell it from a late one: the exchange right after takes its answer for
// the late one and times out too. But that is all it costs: the memory of
// the first ends with that, and the exchanges after get their own answers.
TEST_P(TtNoAnswerTest, NeverAnsweredRequestCostsTheNextExchangeOnly) {
    const NoAnswerCase& c = GetParam();
    Command(R"(answer-at "AT+A" text "A OK")");
    Command(c.silence);
    std::string got = "untouched";
    EXPECT_EQ(m_clock.RunPastDeadline([&] { return c.run(m_tt, &got); }), 1029);
    // The current second plus 20: more than 19 seconds, at most 20.
    EXPECT_GT(m_clock.Elapsed(), std::chrono::seconds(19));
    EXPECT_LE(m_clock.Elapsed(), std::chrono::seconds(20));
    EXPECT_EQ(got, "untouched");
    EXPECT_TRUE(LogCapture::Has(kError, kTag, c.waitFailed));

    const std::string dropped =
        std::string("late answer ") + c.lateType + " of an exchange given up, dropped";
    // The stack does answer this request, but the answer is charged to the first one and dropped,
    // which leaves the second exchange waiting.
    auto second = std::async(std::launch::async, [&] { return c.run(m_tt, &got); });
    // The drop has to be seen before the clock moves. If the deadline passed first, the exchange
    // would end with its answer still to come, which is a different case.
    ASSERT_TRUE(LogCapture::WaitFor(kError, kTag, dropped, 5000)) << LogCapture::Dump();
    ASSERT_TRUE(m_clock.AdvanceToNextDeadline());
    EXPECT_EQ(second.get(), 1029);
    // The second exchange timed out too, but its answer has already arrived and been dropped. It
    // must not count as still owed, or the loss would pass on from one exchange to the next; three
    // successes in a row rule that out.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        got.clear();
        EXPECT_EQ(m_clock.RunWithoutDeadline([&] { return c.run(m_tt, &got); }), 0)
            << LogCapture::Dump();
        EXPECT_EQ(got, c.expect);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, TtNoAnswerTest,
    ::testing::Values(NoAnswerCase{"AtPassThrough", R"(answer-at "AT+A" silent once)", &AtA, "A OK",
                                   "wait m_waitForCommAtTestDataCond failed", "0x80002"},
                      NoAnswerCase{"RfQuery", "answer 0x70107 silent once", &PowerQuery,
                                   "1,2,23.5\r\nOK", "wait m_waitForRtTestDataCond failed",
                                   "0x70108"}),
    [](const auto& p) { return std::string(p.param.legend); });

// --- The connection going down during a wait ------------------------------

int PowerOffWait(bspserv::TTAdaptee* tt, std::string*) {
    // The request and the wait are two separate calls. A failed request returns -1, which no case
    // expects, so it cannot pass for the 1031 of a lost link.
    if (tt->CpPowerOff(0) != 0) {
        return -1;
    }
    return tt->WaitTTProtocalStackOffSync();
}

// One wait and the way its link is lost. The silence rule keeps the stack from answering, so an
// answer cannot end the wait before the loss does.
struct LostCase {
    const char* legend;
    const char* silence;
    int (*run)(bspserv::TTAdaptee* tt, std::string* got);
    bool hostCloses;  // CommunicationTerm, else the stack closes its end
    int result;
    const char* line;
};
void PrintTo(const LostCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtLinkLostTest : public TtSyncTest, public ::testing::WithParamInterface<LostCase> {};

// The answer can no longer come: the wait ends at once with its timeout
// result, not 20 seconds later.
TEST_P(TtLinkLostTest, WaitEndsAtOnce) {
    const LostCase& c = GetParam();
    SimulatedClock clock;
    Command(c.silence);
    std::string got = "untouched";
    auto exchange = std::async(std::launch::async, [&] { return c.run(m_tt, &got); });
    // Both conditions are needed: the request has arrived and the wait has begun. A link closed
    // any earlier could fail the send instead of ending a wait.
    ASSERT_TRUE(m_sim.WaitForReceived(1, 5000));
    ASSERT_TRUE(clock.AwaitWaits(1));  // the wait is on
    if (c.hostCloses) {
        EXPECT_EQ(m_tt->CommunicationTerm(), 0);
    } else {
        m_sim.CloseClient();
    }
    // The clock stands still: only the loss can end the wait.
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << LogCapture::Dump();
    EXPECT_EQ(exchange.get(), c.result);
    EXPECT_EQ(got, "untouched");
    EXPECT_TRUE(LogCapture::Has(kError, kTag, c.line)) << LogCapture::Dump();
}

// Both ends close the link, and three different wait conditions are covered. A lost link gives the
// code of a timeout, 1029 for the exchanges and 1031 for the power-off, so callers need no extra
// case; the log line tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Waits, TtLinkLostTest,
    ::testing::Values(LostCase{"AtPassThroughPeerCloses", R"(answer-at "AT+A" silent once)", &AtA,
                               false, 1029, "wait m_waitForCommAtTestDataCond ended: link lost"},
                      LostCase{"RfQueryHostCloses", "answer 0x70107 silent once", &PowerQuery, true,
                               1029, "wait m_waitForRtTestDataCond ended: link lost"},
                      LostCase{"CpTestPeerCloses", "answer 0x70105 silent once", &CpResult, false,
                               1029, "wait m_waitForRtTestDataCond ended: link lost"},
                      LostCase{"PowerOffPeerCloses", "answer 0x10221 silent once", &PowerOffWait,
                               false, 1031, "wait m_waitForTTChipPowerOffCond ended: link lost"},
                      LostCase{"PowerOffHostCloses", "answer 0x10221 silent once", &PowerOffWait,
                               true, 1031, "wait m_waitForTTChipPowerOffCond ended: link lost"}),
    [](const auto& p) { return std::string(p.param.legend); });

// --- Waits asked for on the receive thread ----------------------------------

struct RefusedCall {
    const char* legend;
    int (*run)(bspserv::TTAdaptee* tt, std::string* got);
    int result;
    const char* line;
};

int RssiQuery(bspserv::TTAdaptee* tt, std::string*) {
    int rssi = 7;
    return tt->GetRssi(&rssi);
}
// Sends no power-off request first, because the test also checks that no frame reached the stack.
int PowerOffWaitAlone(bspserv::TTAdaptee* tt, std::string*) {
    return tt->WaitTTProtocalStackOffSync();
}

// The position in this table is also the index into g_refused, which links each call to its
// recorded result.
const RefusedCall kRefused[] = {
    {"AT pass-through", &AtA, 1029, "TTAdaptee::SndCommAtCmdMsg refused on the receive thread"},
    {"RF query", &RssiQuery, 1029, "TTAdaptee::RtTestCommQueryMsg refused on the receive thread"},
    {"CP self-test", &CpStart, 1029, "TTAdaptee::StartCpTest refused on the receive thread"},
    {"power-off wait", &PowerOffWaitAlone, 1031,
     "TTAdaptee::WaitTTProtocalStackOffSync refused on the receive thread"},
};

// The -1 defaults mark a call that was not made; the check for at least 0.0 seconds then fails.
struct RefusedResult {
    int result = -1;
    double seconds = -1;
};
// These live at file scope because the hook is a plain function without captures. The callback
// fills them on the receive thread and the test compares them afterwards.
RefusedResult g_refused[std::size(kRefused)];
bspserv::TTAdaptee* g_adapter = nullptr;

// A host callback that asks for every synchronous exchange: their answers
// would have to come through this very thread.
void AskFromTheCallback(const HostMsg& msg) {
    if (!msg.isInd || Payload(msg.frame) != "ask") {
        return;
    }
    for (size_t i = 0; i < std::size(kRefused); ++i) {
        std::string got;
        const auto start = Clock::now();
        g_refused[i].result = kRefused[i].run(g_adapter, &got);
        g_refused[i].seconds = SecondsSince(start);
    }
}

TEST_F(TtSyncTest, ExchangesOnTheReceiveThreadAreRefusedAtOnce) {
    g_adapter = m_tt;
    HostRecorder::Get().SetHook(&AskFromTheCallback);
    ASSERT_TRUE(m_sim.SendFrame(0x10304, 0, "ask"));
    ASSERT_TRUE(HostRecorder::Get().WaitMsgs(1, 30000)) << LogCapture::Dump();
    for (size_t i = 0; i < std::size(kRefused); ++i) {
        SCOPED_TRACE(kRefused[i].legend);
        EXPECT_EQ(g_refused[i].result, kRefused[i].result);
        EXPECT_GE(g_refused[i].seconds, 0.0);
        // The codes 1029 and 1031 also stand for a timeout, so they prove no refusal by
        // themselves. The time does: a real wait would last about 20 seconds, a refusal well under
        // one. The log line confirms it.
        EXPECT_LT(g_refused[i].seconds, 1.0);
        EXPECT_TRUE(LogCapture::Has(kError, kTag, kRefused[i].line)) << LogCapture::Dump();
    }
    // Nothing was asked of the stack, and the link goes on.
    EXPECT_TRUE(m_sim.Received().empty());
    std::string answer;
    EXPECT_EQ(At("AT\r\n", true, &answer), 0);
    EXPECT_EQ(answer, "OK");
}

TEST_F(TtSyncTest, ASecondCallerWaitsItsTurn) {
    // Holds the answers back so that the first exchange is still open when the second caller
    // arrives. Both wait for the same answer type, so if they overlapped, the texts could be
    // swapped.
    Command("delay 300");
    Command(R"(answer-at "AT+A" text "A OK")");
    Command(R"(answer-at "AT+B" text "B OK")");
    std::string first;
    std::string second;
    auto a = std::async(std::launch::async, [&] { return At("AT+A\r\n", true, &first); });
    // Makes sure AT+A is the exchange under way before the second thread starts; otherwise either
    // caller could come first.
    ASSERT_TRUE(m_sim.WaitForReceived(1, 5000));
    auto b = std::async(std::launch::async, [&] { return At("AT+B\r\n", true, &second); });
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
    EXPECT_EQ(first, "A OK");
    EXPECT_EQ(second, "B OK");
}

}  // namespace
}  // namespace bsptest::tt
