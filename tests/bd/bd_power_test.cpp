// Chip power on and off against the chip-service simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "bd_service_fixture.h"
#include "bsp_nv.h"

namespace bdtest {
namespace {

using namespace bspserv::bdpipe;
constexpr int D = ANDROID_LOG_DEBUG;
constexpr int I = ANDROID_LOG_INFO;
constexpr int E = ANDROID_LOG_ERROR;

// Logged when an enable arrives without its terminator. The handshake rows count it to see whether
// the power-on had to retry. The two spaces after "in" belong to the text.
constexpr char kBareEnableIn[] = "in  lark_smc_wr \"$SMENB,1,1\" (no zero byte)";

class BdPower : public ChannelTest {
protected:
    void PowerOn() {
        StartService();
        // A fatal assertion leaves only this helper: a failed power-on marks the test as failed,
        // but the calling test still runs on.
        ASSERT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 0);
    }
};

struct HandshakeRow {
    // Also used as the test name's suffix, so it must be unique and made of letters, digits and
    // underscores only.
    const char* legend;
    std::vector<std::string> script;
    int result;
    size_t enables;      // bare enable sentences written
    const char* log;     // a debug line the way through leaves
    const char* answer;  // the text left in the answer buffer
};

// The row's legend, for the test names ctest lists.
void PrintTo(const HandshakeRow& row, std::ostream* os) {
    *os << row.legend;
}

class BdPowerHandshake : public ChannelTest, public ::testing::WithParamInterface<HandshakeRow> {};

// The start "A,2" goes out once. Silence or an answer of another kind, such as "$SMSTA,1", leads
// to one bare enable as a retry; a refusal of the enable itself does not. The text left in the
// buffer at the end then decides between 0 and 1038.
TEST_P(BdPowerHandshake, PowerOnJudgesTheAnswerLeft) {
    const HandshakeRow& row = GetParam();
    StartService(row.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), row.result);
    // Only a lower bound is checked, so a slow machine cannot fail the test, and the steady clock
    // keeps changes of the system time out of it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s)
        << "1 s after the start, 3 s after the opens";
    EXPECT_EQ(m_service.Count(kBareEnableIn), row.enables) << m_service.Dump();
    EXPECT_TRUE(Logged(D, row.log)) << bsptest::LogCapture::Dump();
    EXPECT_EQ(AckText(), row.answer);
    EXPECT_EQ(m_service.Count("in  fengeo_cmd \"A,2\""), 1u);
    EXPECT_TRUE(Logged(I, "SendPowerOn enter"));
    EXPECT_TRUE(Logged(D, "SendPowerOn: pipe fengeo open ready"));
    if (row.result != 0) {
        EXPECT_TRUE(Logged(E, std::string("SendPowerOn: FAIL mRdAckString= ") + row.answer));
    }
}

// In DoubleReply the confirmation arrives as the second text, so the buffer ends with it and no
// enable is written. In WrongAnswerTwice the retry is answered with "$SMSTA,2"; there is no second
// retry and the result is 1038.
INSTANTIATE_TEST_SUITE_P(
    Rows, BdPowerHandshake,
    ::testing::Values(
        HandshakeRow{
            "AnswerInTime", {}, 0, 0, "PipeTimeoutRead: mRdAckString= $SMENB,OK,0", "$SMENB,OK,0"},
        HandshakeRow{"DoubleReply",
                     {"answer \"A,2\" on fengeo_cmd text \"$SMSTA,1\" text \"$SMENB,OK,0\""},
                     0,
                     0,
                     "double reply: mRdAckString= $SMENB,OK,0",
                     "$SMENB,OK,0"},
        HandshakeRow{"SilenceThenRetry",
                     {"answer \"A,2\" on fengeo_cmd silent"},
                     0,
                     1,
                     "3sec timeout try again: mRdAckString= $SMENB,OK,0",
                     "$SMENB,OK,0"},
        HandshakeRow{"WrongAnswerTwice",
                     {"answer \"A,2\" on fengeo_cmd text \"$SMSTA,1\"",
                      "answer \"$SMENB,1,1\" text \"$SMSTA,2\""},
                     1038,
                     1,
                     "$SMSTA try again",
                     "$SMSTA,2"},
        HandshakeRow{"RefusedStart",
                     {"answer \"A,2\" on fengeo_cmd text \"$SMENB,ERR\""},
                     1038,
                     0,
                     "PipeTimeoutRead: mRdAckString= $SMENB,ERR",
                     "$SMENB,ERR"},
        HandshakeRow{"SilenceThenRefusal",
                     {"answer \"A,2\" on fengeo_cmd silent", "answer \"$SMENB,1,1\" nak"},
                     1038,
                     1,
                     "3sec timeout try again: mRdAckString= $SMENB,ERR",
                     "$SMENB,ERR"}),
    [](const ::testing::TestParamInfo<HandshakeRow>& row) { return row.param.legend; });

// No service is started here, so the first open already fails. A descriptor of -1 means closed,
// and all three must stay that way.
TEST_F(BdPower, WithoutTheEnginePipeNothingIsOpened) {
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 1037);
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
}

// The engine pipe is opened and "A,2" written before the chip pipes are tried. The 1037 therefore
// leaves one descriptor open, and the power-off closes it although it reports 1039 itself.
TEST_F(BdPower, WithoutTheChipPipesTheStartHasGoneOut) {
    StartService({"chip-pipes never"}, false);
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 1037);
    EXPECT_TRUE(m_service.WaitFor("in  fengeo_cmd \"A,2\""));
    EXPECT_NE(BDAdaptee::mPipeWriteCmd, -1) << "left open for the power-off to close";
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 1039);
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
}

// A failed load of the calibration does not fail the power-on: the value 9 set beforehand simply
// stays in place.
TEST_F(BdPower, PowerOnReloadsTheCalibrationOrKeepsIt) {
    BDAdaptee::mNvPdet = 9;
    StartService();
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 0);
    EXPECT_TRUE(Logged(E, "OryxOperaNV ERROR")) << "no calibration file here";
    EXPECT_EQ(BDAdaptee::mNvPdet, 9);
    ASSERT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 0);

    Root().MakeParents("/mnt/vendor/persist/oryx_sat/bdcalnv.bin");
    // Only the sixth value is 7, so a load that took the wrong field would show up below.
    OryxRsmcNvme record{1, -5, 20, 1, -300, 7, 0, {}};
    ASSERT_EQ(OryxOperaNV(0, 0, "RSMC", 140, &record), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 0);
    // The power-off before this set the value to 0, so the 7 can only come from the record just
    // written.
    EXPECT_EQ(BDAdaptee::mNvPdet, 7);
    EXPECT_TRUE(Logged(D, "ReadPedtFromNV mNvPdet = 7"));
}

TEST_F(BdPower, ConfirmedPowerOffStopsTheServiceAndClosesTheChannel) {
    PowerOn();
    // A value other than zero, so that the reset by the power-off can be seen.
    BDAdaptee::mNvPdet = 12;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "A,3 waits 500 ms";
    EXPECT_TRUE(Logged(D, "SendPowerOff enter: cmdbuffer1= $SMENB,0,1"));
    EXPECT_TRUE(Logged(D, "SendPowerOff: mRdAckString= $SMENB,OK"));
    EXPECT_TRUE(Logged(D, "SendPowerOff: cmdbuffer2= A,3"));
    // "A,3" gets no answer, so the power-off can return before the service has logged it. Without
    // this wait the snapshot of the lines could miss the last one.
    EXPECT_TRUE(m_service.WaitFor("in  lark_smc_wr \"A,3\""));
    const auto lines = m_service.Lines();
    // Must be fatal: with fewer than three lines the unsigned subtractions below would wrap round
    // and index far outside the vector.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "in  lark_smc_wr \"$SMENB,0,1\"");
    EXPECT_EQ(lines[lines.size() - 2], "out lark_smc_rd \"$SMENB,OK\"");
    EXPECT_EQ(lines[lines.size() - 1], "in  lark_smc_wr \"A,3\"");
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::mNvPdet, 0);
    EXPECT_EQ(AckLength(), 0);

    // And on again, on the same service.
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 0);
}

// The pattern matches only the switch-off sentence, so the power-on still gets its normal answer.
// A refusal holds back "A,3", yet the descriptors are closed and the calibration value is zeroed
// as after a success.
TEST_F(BdPower, RefusedPowerOffSendsNoStopButClosesAllTheSame) {
    StartService({"answer \"$SMENB,0*\" nak"});
    ASSERT_EQ(BDAdaptee::GetInstance()->SendPowerOn(), 0);
    BDAdaptee::mNvPdet = 12;
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 1039);
    EXPECT_TRUE(Logged(E, "BD chip poweroff failed"));
    EXPECT_TRUE(m_service.WaitFor("in  lark_smc_wr \"$SMENB,0,1\""));
    // Absence can only be checked after giving the line time to appear; 700 ms is longer than the
    // 500 ms wait that belongs to "A,3".
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"A,3\""), 0u);
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::mNvPdet, 0);
}

TEST_F(BdPower, PowerOffOnAClosedChannelFails) {
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 1039);
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_TRUE(Logged(E, "BD chip poweroff failed"));
}

// The buffer still holds "$SMENB,OK,0", which contains the "$SMENB,OK" of a power-off
// confirmation. With the answer pipe closed nothing new arrives, and the old text must not be
// taken for the reply.
TEST_F(BdPower, TheStartAnswerDoesNotConfirmAPowerOffNobodyAnswered) {
    PowerOn();
    ASSERT_EQ(AckText(), "$SMENB,OK,0") << "what the power-on leaves";
    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    // The close has to have happened before the power-off starts, or the service could still
    // answer it.
    ASSERT_TRUE(m_service.WaitFor("close lark_smc_rd"));
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 1039);
    EXPECT_TRUE(Logged(E, "Error Pipe closed by the other process"));
}

TEST_F(BdPower, PowerOffToADepartedReaderRaisesNoSignal) {
    PowerOn();
    // signal() returns the previous handler, so this sets the default action and also checks that
    // it was in place already. Under it a write to a pipe without a reader would kill the process.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL) << "a SIGPIPE would end this test";
    ASSERT_TRUE(m_service.Tell("close lark_smc_wr"));
    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    ASSERT_TRUE(m_service.WaitFor("close lark_smc_rd"));
    EXPECT_EQ(BDAdaptee::GetInstance()->SendPowerOff(), 1039);
    // Surviving the write is not enough: a SIGPIPE that was merely blocked would stay pending and
    // strike once it is unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMENB,0,1\""), 0u) << "nobody read it";
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
}

}  // namespace
}  // namespace bdtest
