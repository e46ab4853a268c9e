// The RF tests against the chip-service simulator as a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "adaptee/bd/bd_rf_diag.h"
#include "bd_service_fixture.h"

namespace bdtest {
namespace {

constexpr int D = ANDROID_LOG_DEBUG;
constexpr int E = ANDROID_LOG_ERROR;
// Left open after the last comma because the rest of the sentence is not checked; it is compared
// as a prefix.
constexpr char kBurstIn[] =
    "in  lark_smc_wr \"$SMDTX,1,1,0,8000,3,1,16777215,16777215,FFFFFFFFFF,3,61,";

class BdRfTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // These are static members and outlive a test, so each test has to start from known
        // values. The 1 is what GetCpTestResult gives before any test has run.
        BDAdaptee::mNvPdet = 0;
        BDAdaptee::mCpTestRet = 1;
        // Set again for each test because the CP tests shorten this pause to 10 ms, and the
        // setting is not part of the fixture object.
        bspserv::bdrf::SetCpTestPauseForTest(std::chrono::milliseconds(5500));
    }

    void Open(const std::vector<std::string>& script = {}) {
        StartService(script);
        OpenChannel();
    }

    size_t CountPrefix(const std::string& prefix) {
        size_t n = 0;
        // With start position 0, rfind can match only at the beginning of the line, which makes
        // this a starts-with test.
        for (const std::string& l : m_service.Lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// Each transmit call writes two sentences: the burst follows only once "$SMTXE" has been
// acknowledged. GetResult sends nothing in these checks; it reads the burst's answer from the
// buffer and empties it, so it has to follow a transmit call.
TEST_F(BdRfTest, TransmitSentencesAndTheBurst) {
    Open();
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOnWithValue("-40"), 0);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMTXE,0,-40,0,2\""), 1u) << m_service.Dump();
    EXPECT_EQ(CountPrefix(kBurstIn), 1u);
    EXPECT_TRUE(Logged(D, "TxPowerOn: mRdAckString= $SMTXE,OK"));
    // The burst's answer is left for GetResult: 1250 / 50 - 0.
    float result = 0;
    EXPECT_EQ(BDAdaptee::GetInstance()->GetResult(&result), 0);
    EXPECT_FLOAT_EQ(result, 25.0f);
    EXPECT_EQ(AckText(), "");
    // The calibration value is subtracted from the average: 1250 / 50 - (-5) gives the 30 expected
    // below.
    BDAdaptee::mNvPdet = -5;
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOn(), 0);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMTXE,0,-53,0,2\""), 1u);
    // The service's lines add up over the whole test, so this includes the burst of the first
    // call.
    EXPECT_EQ(CountPrefix(kBurstIn), 2u);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetResult(&result), 0);
    EXPECT_FLOAT_EQ(result, 30.0f);
}

// The rule has no "once", so it refuses both calls, and the error is logged twice.
TEST_F(BdRfTest, AMissingAcknowledgementSendsNoBurst) {
    Open({"answer \"$SMTXE*\" nak"});
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOn(), 1039);
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOnWithValue("-40"), 1039);
    EXPECT_EQ(LogCount(E, "BD chip TxPowerOn failed"), 2u);
    EXPECT_EQ(CountPrefix(kBurstIn), 0u);
    EXPECT_EQ(AckText(), "$SMTXE,ERR") << "the answer stays in the buffer";
}

// A value that does not fit the sentence buffer leaves a single zero byte.
TEST_F(BdRfTest, AnOversizedValueSendsAnEmptySentence) {
    Open();
    // The formatting error does not end the call: the emptied sentence is still written, and the
    // call then fails with 1039 for want of an acknowledgement.
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOnWithValue(std::string(300, '1')), 1039);
    EXPECT_TRUE(Logged(E, "TxPowerOnWithValue : sprintf_s error"));
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"\""), 1u) << m_service.Dump();
}

// Shared by the transmit and receiver tables. The receiver test does not use pdet, and a null log
// means that no log text is checked for that row.
struct ResultRow {
    const char* legend;
    const char* answer;
    int16_t pdet;
    int result;
    float value;
    const char* log;
};

TEST_F(BdRfTest, PowerDetectFields) {
    Open();
    // The count is the last field and the sum the one before it, with at most seven fields read.
    // In the first row 300 / 4 - 10 gives 65; with empty fields skipped, 250 / 2 + 3 gives 128. In
    // "$SMDTX,OK,10" the sum is "OK", which reads as 0, so 0 / 10 - 10 gives -10.
    const ResultRow rows[] = {
        {"six fields: count 4, sum 300", "$SMDTX,OK,1,2,300,4", 10, 0, 65.0f, "Result: 65.000000"},
        {"seven fields", "$SMDTX,OK,1,2,3,600,3", 0, 0, 200.0f, nullptr},
        {"nine fields: the first seven count", "$SMDTX,OK,1,2,3,600,3,99,98", 0, 0, 200.0f, nullptr},
        {"empty fields skipped", "$SMDTX,OK,,1,,250,2", -3, 0, 128.0f, nullptr},
        {"a sum that is no number reads 0", "$SMDTX,OK,10", 10, 0, -10.0f, nullptr},
        {"count zero", "$SMDTX,OK,12,0", 0, 1014, -1, "BD Pdet test cumulativeTimes is zero"},
        {"one field", "$SMDTX", 0, 1014, -1, "GetResult token invalid"},
        {"no acknowledgement", "$SMTXE,OK,1,2", 0, 1014, -1, "BD Pdet test failed"},
    };
    for (const ResultRow& row : rows) {
        SCOPED_TRACE(row.legend);
        // Otherwise a message left by an earlier row could satisfy this row's check.
        bsptest::LogCapture::Clear();
        // "once" uses the rule up with this row's burst, so it cannot answer the next one.
        ASSERT_TRUE(
            m_service.Tell(std::string("answer \"$SMDTX*\" text \"") + row.answer + "\" once"));
        BDAdaptee::mNvPdet = row.pdet;
        ASSERT_EQ(BDAdaptee::GetInstance()->TxPowerOn(), 0);
        // The failing rows expect this -1 back, which shows that GetResult does not write the
        // output on failure.
        float value = -1;
        EXPECT_EQ(BDAdaptee::GetInstance()->GetResult(&value), row.result);
        EXPECT_FLOAT_EQ(value, row.value);
        if (row.log != nullptr) {
            EXPECT_TRUE(bsptest::LogCapture::Contains(kTag, row.log));
        }
        // A single field makes GetResult return before it empties the buffer, so the test empties
        // it itself for the next row. The other failures do clear it.
        if (std::string(row.answer) == "$SMDTX") {
            EXPECT_EQ(AckText(), "$SMDTX") << "left as it was";
            BDAdaptee::GetInstance()->ClearBuffer();
        } else {
            EXPECT_EQ(AckText(), "");
        }
    }
}

TEST_F(BdRfTest, ReceiverFields) {
    Open();
    // Up to seven fields the value is the third from the end: the fourth of six, the fifth of
    // seven. Beyond that it stays the fifth. Short answers thus land on the tag or on "OK", which
    // read as 0, and with five fields on the "1".
    const ResultRow rows[] = {
        {"six fields: the fourth", "$SMSRX,OK,1,42.5,7,9", 0, 0, 42.5f, "Result: 42.500000"},
        {"three fields: the first, no number", "$SMSRX,OK,1", 0, 0, 0.0f, nullptr},
        {"four fields: the second", "$SMSRX,OK,1,5", 0, 0, 0.0f, nullptr},
        {"five fields: the third", "$SMSRX,OK,1,5,6", 0, 0, 1.0f, nullptr},
        {"seven fields: the fifth", "$SMSRX,OK,1,2,33.5,4,5", 0, 0, 33.5f, nullptr},
        {"eight fields: still the fifth", "$SMSRX,OK,1,2,-7.25,4,5,6", 0, 0, -7.25f, nullptr},
    };
    for (const ResultRow& row : rows) {
        SCOPED_TRACE(row.legend);
        bsptest::LogCapture::Clear();
        // The pattern covers the switch-on only, so the switch-off that follows within the same
        // call is answered normally.
        ASSERT_TRUE(
            m_service.Tell(std::string("answer \"$SMSRX,1*\" text \"") + row.answer + "\" once"));
        float value = -1;
        EXPECT_EQ(BDAdaptee::GetInstance()->RxPowerOn(&value), row.result);
        EXPECT_FLOAT_EQ(value, row.value);
        if (row.log != nullptr) {
            EXPECT_TRUE(Logged(ANDROID_LOG_INFO, row.log));
        }
        EXPECT_TRUE(Logged(E, std::string("RxPowerOn: mRdAckString= ") + row.answer));
        EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "BDAdaptee::RxPowerOff enter"));
        EXPECT_EQ(AckText(), "");
    }
    // RxPowerOn switches the receiver off again itself, once per row, though the test never calls
    // RxPowerOff.
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMSRX,0,2\""), std::size(rows));
}

TEST_F(BdRfTest, ReceiverFailures) {
    // "once" limits the refusal to the first call; the second RxPowerOn below gets the normal
    // answer and measures 41.5.
    Open({"answer \"$SMSRX,1*\" nak once"});
    float value = -1;
    EXPECT_EQ(BDAdaptee::GetInstance()->RxPowerOn(&value), 1039);
    EXPECT_EQ(value, -1) << "untouched";
    EXPECT_TRUE(Logged(E, "BD chip TxPowerOn failed"));
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMSRX,0,2\""), 0u) << "the receiver stays on";
    EXPECT_EQ(AckText(), "");
    // On, measured, and the switch-off refused: the measurement is kept.
    ASSERT_TRUE(m_service.Tell("answer \"$SMSRX,0*\" nak"));
    EXPECT_EQ(BDAdaptee::GetInstance()->RxPowerOn(&value), 1039);
    EXPECT_FLOAT_EQ(value, 41.5f);
    EXPECT_TRUE(Logged(E, "BD chip poweroff failed"));
    // The rule refusing the switch-off is still in force, so a direct call fails in the same way.
    EXPECT_EQ(BDAdaptee::GetInstance()->RxPowerOff(), 1039);
}

TEST_F(BdRfTest, CpTestCyclesAndRestore) {
    // Must come after SetUp, which sets 5500 ms, and before StartCpTest, so that the eight cycles
    // finish quickly.
    bspserv::bdrf::SetCpTestPauseForTest(std::chrono::milliseconds(10));
    Open();
    std::string unused;
    EXPECT_EQ(BDAdaptee::GetInstance()->GetCpTestResult(&unused), 1) << "no test yet";
    BDAdaptee::GetInstance()->StartCpTest();
    EXPECT_EQ(BDAdaptee::GetInstance()->GetCpTestResult(&unused), 0);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMENB,0,1\""), 8u);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMENB,1,1\""), 8u);
    EXPECT_EQ(LogCount(D, "start cp running"), 8u);
    EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "StartCpTest done mCpTestRet = 0"));
    // The restore sends the stop sentence and sets the stored result back to 1, so the last check
    // reads as if no test had run.
    EXPECT_EQ(BDAdaptee::GetInstance()->RestoreCpTest(), 0);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"A,3\""), 1u);
    EXPECT_TRUE(Logged(D, "SendPowerOff enter: cmdbuffer= A,3"));
    EXPECT_EQ(BDAdaptee::GetInstance()->GetCpTestResult(&unused), 1);
}

// Every cycle overwrites the stored result. The newest rule answers first and is spent after seven
// uses, so the eighth cycle falls through to the older refusal. In the third row the first cycle
// fails and the later ones bring the result back to 0.
TEST_F(BdRfTest, TheLastCycleDecides) {
    bspserv::bdrf::SetCpTestPauseForTest(std::chrono::milliseconds(10));
    struct Row {
        const char* legend;
        std::vector<std::string> script;  // the newest rule serves the first seven cycles
        int result;
        const char* log;
    };
    const Row rows[] = {
        {"power-on refused in the eighth",
         {"answer \"$SMENB,1*\" nak", "answer \"$SMENB,1*\" default times 7"},
         1038,
         "CpPowerOn failed"},
        {"power-off refused in the eighth",
         {"answer \"$SMENB,0*\" nak", "answer \"$SMENB,0*\" default times 7"},
         1039,
         "CpPowerOff failed"},
        {"only the first fails", {"answer \"$SMENB,0*\" nak once"}, 0, "CpPowerOff failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        bsptest::LogCapture::Clear();
        // The old service has to go before the next script starts, or its rules would still
        // answer. The stored result is not reset between rows, so the 0 of the third row must be
        // written by its own cycles.
        m_service.Stop();
        ResetChannel();
        Open(row.script);
        BDAdaptee::GetInstance()->StartCpTest();
        EXPECT_EQ(BDAdaptee::mCpTestRet, row.result);
        // Exactly one error line shows that a single cycle failed and that the others ran through.
        EXPECT_EQ(LogCount(E, row.log), 1u);
    }
}

// No answer within the 20-second deadline counts as no acknowledgement.
TEST_F(BdRfTest, ASilentChipIsAMissingAcknowledgement) {
    Open({"answer \"$SMTXE*\" silent"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->TxPowerOn(), 1039);
    // The bound sits 2 s below the deadline to leave some slack, yet is long enough to show that
    // the call really waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 18s);
    EXPECT_TRUE(Logged(E, "PipeRead: no answer within 20 seconds"));
    EXPECT_TRUE(Logged(E, "BD chip TxPowerOn failed"));
    EXPECT_EQ(CountPrefix(kBurstIn), 0u);
}

}  // namespace
}  // namespace bdtest
