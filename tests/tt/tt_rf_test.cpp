/*
 * Runs the RF calls against the simulated stack and checks the exact command text sent, the result
 * code and the log lines, then feeds the two answer parsers from tables with no socket involved.
 * In the first half a rule given to Command shapes the next answer, the call on m_tt sends its
 * request, and m_sim keeps the frames for comparison. Tests that exchange frames must call
 * StartReceiver first. Failures show up as 1014 for a bad answer, 1004 for a null output and 1029
 * for a passed deadline.
 */
#include "adaptee/tt/tt_rf.h"

#include <chrono>
#include <string>
#include <vector>

#include "simulated_clock.h"
#include "tt_req_fixture.h"

namespace bsptest::req {
namespace {

class TtRfTest : public ReqTest {};

// Checks type and slot of the frames on the way, so a test comparing texts also proves that the
// commands went out as 0x70107 on slot -1. The checks are EXPECT and not ASSERT because a fatal
// assertion needs a function returning void.
std::vector<std::string> Payloads(const std::vector<ttsim::Frame>& frames) {
    std::vector<std::string> out;
    for (const ttsim::Frame& f : frames) {
        EXPECT_EQ(f.type, 0x70107u);
        EXPECT_EQ(f.slot, -1);
        out.push_back(f.payload);
    }
    return out;
}

// The whole list is compared, so an added, missing or reordered command fails the test. For
// TxPowerOn, at+tmode=1 has to come last, after the four settings.
TEST_F(TtRfTest, RfSequencesSendTheirCommandsInOrder) {
    StartReceiver();
    ASSERT_EQ(m_tt->TxPowerOn(), 0) << LogCapture::Dump();
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+txchan=694\r\n", "at+waveform=2\r\n",
                                        "at+apc=33.5\r\n", "at+txduty=1\r\n", "at+tmode=1\r\n"}));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::TxPowerOn enter"));

    // Empties the record so that the next exact comparison sees the commands of RxPowerOn alone.
    m_sim.ClearReceived();
    ASSERT_EQ(m_tt->RxPowerOn(), 0);
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+rxchan=694\r\n", "at+tmode=2\r\n"}));

    m_sim.ClearReceived();
    ASSERT_EQ(m_tt->TxRxPowerOff(), 0);
    EXPECT_EQ(Payloads(m_sim.Received()), (std::vector<std::string>{"at+tmode=3\r\n"}));
}

TEST_F(TtRfTest, TxPowerOnStopsAtTheFirstFailedStep) {
    StartReceiver();
    // Fails the fourth of six steps. The list below therefore ends with at+apc=33.5: at+txduty=1
    // and at+tmode=1 must not be sent after a failure.
    Command("answer-at \"at+apc=33.5\" error");
    EXPECT_EQ(m_tt->TxPowerOn(), 1014);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "error: SndCommAtCmdMsg \r\nERROR\r\n"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::TxPowerOn set apc failed"));
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+txchan=694\r\n", "at+waveform=2\r\n",
                                        "at+apc=33.5\r\n"}));
}

TEST_F(TtRfTest, RfStepFailureTexts) {
    StartReceiver();
    // Here the second step fails, after at+tmode=0 was accepted. The same code 1014 comes back for
    // a failure at any step tested, so the log text is what tells which one it was.
    Command("answer-at \"at+rxchan=694\" error once");
    EXPECT_EQ(m_tt->RxPowerOn(), 1014);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::RxPowerOn set RX freqency failed"));
    Command("answer-at \"at+tmode=3\" error once");
    EXPECT_EQ(m_tt->TxRxPowerOff(), 1014);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "TTAdaptee::TxPowerOff disable trans power failed"));
}

// The queries end to end: the command sent, the answer read and logged.
TEST_F(TtRfTest, QueriesReadTheirAnswers) {
    StartReceiver();
    float power = -99.0f;
    // The doubled backslashes keep \r\n as escapes inside the rule; the simulator turns them into
    // a real line end before it answers.
    Command("answer-at \"at+pwrdet?\" text \"1,2,23.5\\r\\nOK\" once");
    EXPECT_EQ(m_tt->GetTxPower(&power), 0);
    EXPECT_FLOAT_EQ(power, 23.5f);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::GetTxPower tx power is 23.500000"));
    EXPECT_EQ(m_sim.Received().back().payload, "at+pwrdet?\r\n");
    // An empty last field is no power; it does not fall back to an earlier one.
    Command("answer-at \"at+pwrdet?\" text \"1,2,\\r\\nOK\" once");
    // The exchange succeeds because OK is there, but parsing fails. The output keeps 23.5 from the
    // query before, so a caller must look at the result code before using the value.
    EXPECT_EQ(m_tt->GetTxPower(&power), 1014);
    EXPECT_FLOAT_EQ(power, 23.5f);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetTxPower parase tx power failed"));
    // An answer without OK fails the exchange itself.
    Command("answer-at \"at+pwrdet?\" text \"1,2,23.5\" once");
    EXPECT_EQ(m_tt->GetTxPower(&power), 1014);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetTxPower get tx power failed"));

    int rssi = 12345;
    Command("answer-at \"at+rssi=70\" text \"+RSSI:-85\\r\\nOK\" once");
    EXPECT_EQ(m_tt->GetRssi(&rssi), 0);
    EXPECT_EQ(rssi, -85);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::GetRssi rssi is -85"));
    EXPECT_EQ(m_sim.Received().back().payload, "at+rssi=70\r\n");
    // 99999999999 does not fit an int. The query reports 1014 and leaves -85 in place instead of
    // storing a cut-off number.
    Command("answer-at \"at+rssi=70\" text \"+RSSI:99999999999\\r\\nOK\" once");
    EXPECT_EQ(m_tt->GetRssi(&rssi), 1014);
    EXPECT_EQ(rssi, -85);
    Command("answer-at \"at+rssi=70\" error once");
    EXPECT_EQ(m_tt->GetRssi(&rssi), 1014);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetRssi get rssi failed"));
}

// The null check comes before the exchange: 1004 is returned although no receiver was started, and
// no frame reaches the stack.
TEST_F(TtRfTest, RfQueriesRefuseANullOutput) {
    EXPECT_EQ(m_tt->GetTxPower(nullptr), 1004);
    EXPECT_EQ(m_tt->GetRssi(nullptr), 1004);
    EXPECT_TRUE(m_sim.Received().empty());
}

// Zero alone means success; a positive and a negative code both give the bare "fail:" prefix.
TEST_F(TtRfTest, RtTestResultText) {
    EXPECT_EQ(m_tt->CovertRtTestResult(0), "success");
    EXPECT_EQ(m_tt->CovertRtTestResult(1), "fail:");
    EXPECT_EQ(m_tt->CovertRtTestResult(-7), "fail:");
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "covertRtTestResult enter"));
}

// The first step's deadline passes: no later step is sent.
TEST_F(TtRfTest, TxPowerOnWithoutAnAnswerStopsAfterTheDeadline) {
    StartReceiver();
    // The rule names the request type and has no "once", so it would silence later RF steps too.
    Command("answer 0x70107 silent");
    SimulatedClock clock;
    EXPECT_EQ(clock.RunPastDeadline([this] { return m_tt->TxPowerOn(); }), 1029);
    // The deadline is the current whole second plus 20. A call starting 0.4 seconds into a second
    // waits 19.6 seconds, hence a range and not one exact value. The time is simulated, so the
    // test does not really wait.
    EXPECT_GT(clock.Elapsed(), std::chrono::seconds(19));
    EXPECT_LE(clock.Elapsed(), std::chrono::seconds(20));
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::TxPowerOn trans power init failed"));
    EXPECT_EQ(Payloads(m_sim.Received()), (std::vector<std::string>{"at+tmode=0\r\n"}));
}

// --- The answer parsers, without a socket -------------------------------

class TtRfParseTest : public RootedTest {};

// The payload text as the query hands it over: in a buffer of its own.
std::vector<char> Answer(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    // The parsers get a pointer and no length, so the terminator marks the end. An empty text
    // becomes a buffer of one zero byte.
    buf.push_back('\0');
    return buf;
}

TEST_F(TtRfParseTest, TxPower) {
    struct Row {
        const char* legend;
        std::string answer;
        int code;
        float power;
    };
    // The value is the last comma-separated field before the line end: "1,2,23.5" gives 23.5, and
    // "17" without a comma is itself the last field. An empty or non-numeric last field is an
    // error even when a number stands before it, as in "1,2,9.5,".
    const Row rows[] = {
        {"three fields", "1,2,23.5\r\nOK", 0, 23.5f},
        {"with its prefix and blanks", "+PWRDET: 0, -3.25\r\n\r\nOK\r\n", 0, -3.25f},
        {"single field", "17\r\nOK", 0, 17.0f},
        {"a point first", "1,.5\r\nOK", 0, 0.5f},
        {"a sign", "1,+7.25\r\nOK", 0, 7.25f},
        {"trailing comma: an empty last field", "1,2,\r\nOK", 1014, 0},
        {"trailing comma behind a number", "1,2,9.5,\r\nOK", 1014, 0},
        {"just OK", "OK", 1014, 0},
        {"OK behind a line end only", "\r\nOK", 1014, 0},
        {"text in the last field", "1,2,abc\r\nOK", 1014, 0},
        {"only commas", ",,,\r\nOK", 1014, 0},
        {"empty", "", 1014, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        std::vector<char> buf = Answer(r.answer);
        // No row expects -99, so a failing parse that still writes its output is noticed.
        float power = -99.0f;
        EXPECT_EQ(bspserv::tt::ParseTxPower(buf.data(), &power), r.code);
        EXPECT_FLOAT_EQ(power, r.code == 0 ? r.power : -99.0f);
    }
}

TEST_F(TtRfParseTest, Rssi) {
    struct Row {
        const char* legend;
        std::string answer;
        int code;
        int rssi;
    };
    // Both int limits are accepted and the values one past them refused, so the range check must
    // not wrap. Digits end at the first other character: "-60dBm" gives -60. The smallest int is
    // written as a subtraction because 2147483648 is no int literal.
    const Row rows[] = {
        {"plain", "+RSSI:-85\r\nOK", 0, -85},
        {"blank after the colon", "+RSSI: -110\r\nOK\r\n", 0, -110},
        {"positive", "+RSSI:7\r\nOK", 0, 7},
        {"stops at the first non-digit", "+RSSI:-60dBm\r\nOK", 0, -60},
        {"the largest int", "+RSSI:2147483647\r\nOK", 0, 2147483647},
        {"the smallest int", "+RSSI:-2147483648\r\nOK", 0, -2147483647 - 1},
        {"beyond int", "+RSSI:2147483648\r\nOK", 1014, 0},
        {"far beyond int", "+RSSI:99999999999\r\nOK", 1014, 0},
        {"below int", "+RSSI:-2147483649\r\nOK", 1014, 0},
        {"no number", "+RSSI:\r\nOK", 1014, 0},
        {"just OK", "OK", 1014, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        std::vector<char> buf = Answer(r.answer);
        int rssi = 12345;
        EXPECT_EQ(bspserv::tt::ParseRssi(buf.data(), &rssi), r.code);
        EXPECT_EQ(rssi, r.code == 0 ? r.rssi : 12345);
    }
}

}  // namespace
}  // namespace bsptest::req
