/*
 * Checks the adapter's RF commands against a simulated peer by comparing the return code, the log
 * text and the exact AT commands that arrived. A typical case starts the receiver, scripts an
 * answer with Command, calls the adapter and then reads the recorded frames. The receiver has to
 * run before a command that expects an answer. Frames and log lines pile up within a test, so a
 * test that runs several sequences clears the frames between them.
 */
#include <chrono>
#include <string>
#include <vector>

#include "req_fixture.h"

namespace bsptest::req {
namespace {

// Reduces frames to their text after checking type and slot. The checks are EXPECT, so a wrong
// frame is reported and its payload still shows up in the comparison that follows.
std::vector<std::string> Payloads(const std::vector<ttsim::Frame>& frames) {
    std::vector<std::string> out;
    for (const ttsim::Frame& f : frames) {
        EXPECT_EQ(f.type, 0x70107u);
        EXPECT_EQ(f.slot, -1);
        out.push_back(f.payload);
    }
    return out;
}

TEST_F(ReqTest, RfSequencesSendTheirCommandsInOrder) {
    StartReceiver();
    ASSERT_EQ(m_tt->TxPowerOn(), 0) << LogCapture::Dump();
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+txchan=694\r\n", "at+waveform=2\r\n",
                                        "at+apc=33.5\r\n", "at+txduty=1\r\n", "at+tmode=1\r\n"}));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::TxPowerOn enter"));

    // Without this the next comparison would also see the six commands of TxPowerOn.
    m_sim.ClearReceived();
    ASSERT_EQ(m_tt->RxPowerOn(), 0);
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+rxchan=694\r\n", "at+tmode=2\r\n"}));

    m_sim.ClearReceived();
    ASSERT_EQ(m_tt->TxRxPowerOff(), 0);
    EXPECT_EQ(Payloads(m_sim.Received()), (std::vector<std::string>{"at+tmode=3\r\n"}));
}

TEST_F(ReqTest, TxPowerOnStopsAtTheFirstFailedStep) {
    StartReceiver();
    Command("answer-at \"at+apc=33.5\" error");
    EXPECT_EQ(m_tt->TxPowerOn(), 1014);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "error: SndCommAtCmdMsg \r\nERROR\r\n"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::TxPowerOn set apc failed"));
    // The list ends with the refused command: at+txduty=1 and at+tmode=1 must not follow a failed
    // step.
    EXPECT_EQ(Payloads(m_sim.Received()),
              (std::vector<std::string>{"at+tmode=0\r\n", "at+txchan=694\r\n", "at+waveform=2\r\n",
                                        "at+apc=33.5\r\n"}));
}

TEST_F(ReqTest, RfStepFailureTexts) {
    StartReceiver();
    Command("answer-at \"at+rxchan=694\" error once");
    EXPECT_EQ(m_tt->RxPowerOn(), 1014);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::RxPowerOn set RX freqency failed"));
    Command("answer-at \"at+tmode=3\" error once");
    EXPECT_EQ(m_tt->TxRxPowerOff(), 1014);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "TTAdaptee::TxPowerOff disable trans power failed"));
}

TEST_F(ReqTest, TxPowerParsing) {
    StartReceiver();
    struct Row {
        const char* legend;
        const char* answer;  // script payload of the at+pwrdet? answer
        int code;
        float power;
    };
    // The power is the last non-empty field: "1,2,23.5" gives 23.5, "17" gives 17 and "1,2,9.5,"
    // gives 9.5. A last field that is not a number fails the call, so "1,2,abc" gives 1014 and
    // does not fall back to 2. A good number without a closing OK fails as well.
    const Row rows[] = {
        {"three fields", "text \"1,2,23.5\\r\\nOK\"", 0, 23.5f},
        {"negative with blanks", "text \"+PWRDET: 0, -3.25\\r\\n\\r\\nOK\\r\\n\"", 0, -3.25f},
        {"single field", "text \"17\\r\\nOK\"", 0, 17.0f},
        {"trailing comma keeps the last field", "text \"1,2,9.5,\\r\\nOK\"", 0, 9.5f},
        {"just OK", "text \"OK\"", 1014, 0},
        {"text in the last field", "text \"1,2,abc\\r\\nOK\"", 1014, 0},
        {"only commas", "text \",,,\\r\\nOK\"", 1014, 0},
        {"no OK at all", "text \"1,2,23.5\"", 1014, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        Command(std::string("answer-at \"at+pwrdet?\" ") + r.answer + " once");
        // No row expects -99, so a failed call that writes to the output is noticed.
        float power = -99.0f;
        EXPECT_EQ(m_tt->GetTxPower(&power), r.code);
        EXPECT_FLOAT_EQ(power, r.code == 0 ? r.power : -99.0f);
    }
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetTxPower parase tx power failed"));
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetTxPower get tx power failed"));
    // Comes from the first row: 23.5 is printed with six decimals.
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::GetTxPower tx power is 23.500000"));
    EXPECT_EQ(m_sim.Received().back().payload, "at+pwrdet?\r\n");
}

TEST_F(ReqTest, RssiParsing) {
    StartReceiver();
    struct Row {
        const char* legend;
        const char* answer;
        int code;
        int rssi;
    };
    // 99999999999 is above the largest 32-bit int, 2147483647, and must give 1014, not a clipped
    // or wrapped value.
    const Row rows[] = {
        {"plain", "text \"+RSSI:-85\\r\\nOK\"", 0, -85},
        {"blank after the colon", "text \"+RSSI: -110\\r\\nOK\\r\\n\"", 0, -110},
        {"positive", "text \"+RSSI:7\\r\\nOK\"", 0, 7},
        {"no number", "text \"+RSSI:\\r\\nOK\"", 1014, 0},
        {"out of int range", "text \"+RSSI:99999999999\\r\\nOK\"", 1014, 0},
        {"error answer", "error", 1014, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        Command(std::string("answer-at \"at+rssi=70\" ") + r.answer + " once");
        // A marker no row expects; it must survive each failing call.
        int rssi = 12345;
        EXPECT_EQ(m_tt->GetRssi(&rssi), r.code);
        EXPECT_EQ(rssi, r.code == 0 ? r.rssi : 12345);
    }
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::GetRssi rssi is -85"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GetRssi get rssi failed"));
    EXPECT_EQ(m_sim.Received().back().payload, "at+rssi=70\r\n");
}

// No receiver is started here: the null check has to come before any sending, which the empty
// frame list confirms.
TEST_F(ReqTest, RfQueriesRefuseANullOutput) {
    EXPECT_EQ(m_tt->GetTxPower(nullptr), 1004);
    EXPECT_EQ(m_tt->GetRssi(nullptr), 1004);
    EXPECT_TRUE(m_sim.Received().empty());
}

TEST_F(ReqTest, RtTestResultText) {
    EXPECT_EQ(m_tt->CovertRtTestResult(0), "success");
    EXPECT_EQ(m_tt->CovertRtTestResult(1), "fail:");
    // A negative code counts as a failure too, not just a positive one.
    EXPECT_EQ(m_tt->CovertRtTestResult(-7), "fail:");
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "covertRtTestResult enter"));
}

// Waits out the 20 s deadline of the first step.
TEST_F(ReqTest, TxPowerOnWithoutAnAnswerStopsAfterTheDeadline) {
    StartReceiver();
    // The receiver runs but gets nothing, so the result is the timeout code 1029 and not the 1014
    // of an error answer.
    Command("answer 0x70107 silent");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_tt->TxPowerOn(), 1029);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Measured on the real clock, hence the margin of about a second on either side of 20 s.
    EXPECT_GE(waited, std::chrono::milliseconds(18900));
    EXPECT_LE(waited, std::chrono::milliseconds(21000));
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::TxPowerOn trans power init failed"));
    EXPECT_EQ(Payloads(m_sim.Received()), (std::vector<std::string>{"at+tmode=0\r\n"}));
}

}  // namespace
}  // namespace bsptest::req
