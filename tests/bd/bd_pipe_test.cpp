// The pipe channel against the chip-service simulator as a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bd_service_fixture.h"

namespace bdtest {
namespace {

using namespace bspserv::bdpipe;
constexpr int D = ANDROID_LOG_DEBUG;
constexpr int I = ANDROID_LOG_INFO;
constexpr int E = ANDROID_LOG_ERROR;

// A descriptor number that is surely closed: a wait on it fails at once.
int ClosedDescriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    // The number stays closed only until something opens a descriptor, as the system hands out the
    // lowest free one. Use it at once, before a service or a channel is opened.
    return fd;
}

class BdPipe : public ChannelTest {};

// Three failures have codes of their own: 1041 when no pipe is open, 1042 when the wait itself
// fails and 1043 when three seconds pass in silence.
TEST_F(BdPipe, TimedReadTellsClosedFailedAndSilentPipes) {
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 1041);
    EXPECT_TRUE(Logged(E, "PipeTimeoutRead: opening named pipes fail"));

    BDAdaptee::mPipeReadRsmc = ClosedDescriptor();
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 1042);
    EXPECT_TRUE(Logged(E, "PipeTimeoutRead: Error in select"));
    // Back to the mark of a closed channel, so that no later step reads or closes a number which
    // may by then belong to another file.
    BDAdaptee::mPipeReadRsmc = -1;

    StartService();
    OpenChannel();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 1043);
    // The bound lies 100 ms under the three seconds to allow for timer differences. There is no
    // upper bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_TRUE(Logged(D,
                       "PipeTimeoutRead: Select timeout: No message received in 3 seconds. "
                       "Closing the pipe"));
    EXPECT_NE(BDAdaptee::mPipeReadRsmc, -1) << "the pipe stays open";
}

TEST_F(BdPipe, TimedReadTakesOneAnswerAndShowsEachByte) {
    StartService();
    OpenChannel();
    ASSERT_TRUE(m_service.Tell("send text \"$SMOK\""));
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 0);
    EXPECT_EQ(AckText(), "$SMOK");
    // The length counts the zero byte that ends the answer: five characters and one more. The byte
    // log below is in hexadecimal, 24 for the dollar sign and 4b for the K, with the zero byte at
    // i = 5.
    EXPECT_EQ(AckLength(), 6);
    EXPECT_TRUE(Logged(D, "PipeTimeoutRead: pipe read end: pipeBytesRead = 6"));
    EXPECT_TRUE(Logged(D, "check pipeBytesRead = 24, i = 0"));
    EXPECT_TRUE(Logged(D, "check pipeBytesRead = 4b, i = 4"));
    EXPECT_TRUE(Logged(D, "check pipeBytesRead = 0, i = 5"));
    EXPECT_TRUE(Logged(D, "PipeTimeoutRead: mRdAckString= $SMOK"));

    // The service goes away: the read brings nothing and still answers 0.
    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    // The result alone does not tell an answer from an end of the pipe, since both give 0; a
    // caller has to look at the length as well. The read itself waits for the close to arrive.
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 0);
    EXPECT_EQ(AckLength(), 0);
    EXPECT_TRUE(Logged(E, "PipeTimeoutRead: No more data or error, exit the loop"));
}

// PipeRead returns no code, so its outcome shows only in the buffer, the length and the log. On a
// closed channel it leaves the old length standing, whereas at the end of the pipe it sets 0.
TEST_F(BdPipe, BlockingReadKeepsTheLengthWhenClosedAndTellsAnEnd) {
    {
        const Operation op;
        // The test touches the shared answer buffer under an Operation, and the block ends that
        // Operation before PipeRead goes to work on the channel.
        BDAdaptee::mRdAcklength = 7;
    }
    BDAdaptee::GetInstance()->PipeRead();
    EXPECT_TRUE(Logged(D, "PipeRead: pipe READ enter"));
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_EQ(AckLength(), 7);

    StartService();
    OpenChannel();
    ASSERT_TRUE(m_service.Tell("send text \"$SMSTA,1\" text \"$SMENB,OK,0\""));
    BDAdaptee::GetInstance()->PipeRead();
    EXPECT_EQ(AckText(), "$SMSTA,1") << "the text is the first answer";
    // Nine bytes of "$SMSTA,1" and twelve of "$SMENB,OK,0", zero bytes included. The length may
    // thus reach past the visible text, which stops at the first zero byte.
    EXPECT_EQ(AckLength(), 21) << "both came in one read";
    EXPECT_TRUE(Logged(D, "PipeRead: value of size= 21\n"));

    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    BDAdaptee::GetInstance()->PipeRead();
    EXPECT_EQ(AckLength(), 0);
    EXPECT_TRUE(Logged(E, "Error Pipe closed by the other process"));
}

TEST_F(BdPipe, ClearBufferEmptiesAllOfIt) {
    {
        const Operation op;
        std::memset(BDAdaptee::mRdAckString, 'x', kMaxRead);
        BDAdaptee::mRdAcklength = 499;
    }
    BDAdaptee::GetInstance()->ClearBuffer();
    const Operation op;
    // The whole buffer is checked, not just the kMaxRead bytes filled above. ASSERT stops at the
    // first byte that is not zero instead of reporting them one by one.
    for (size_t i = 0; i < kAckSize; ++i) ASSERT_EQ(BDAdaptee::mRdAckString[i], '\0') << i;
    EXPECT_EQ(BDAdaptee::mRdAcklength, 0);
}

// One state of the answer pipe's path: what lies there, the line logged at a look at it, and
// whether the check is to succeed.
struct ReadyRow {
    const char* legend;
    enum { kFifo, kFile, kNothing } what;
    const char* log;
    bool ready;
};

// The row's legend, for the test names ctest lists.
void PrintTo(const ReadyRow& row, std::ostream* os) {
    *os << row.legend;
}

class BdPipeReady : public ChannelTest, public ::testing::WithParamInterface<ReadyRow> {};

TEST_P(BdPipeReady, WaitsFiveSecondsForTheAnswerPipe) {
    const ReadyRow& row = GetParam();
    // The directory is made in all three cases, so "nothing" means a missing pipe in an existing
    // directory.
    Root().MakeParents(kRdPipe);
    if (row.what == ReadyRow::kFifo) {
        ASSERT_EQ(mkfifo(PipePath(kRdPipe).c_str(), 0600), 0);
    }
    if (row.what == ReadyRow::kFile) Root().WriteFile(kRdPipe, "x");
    {
        const Operation op;
        // A length of 3 tells the two outcomes apart: it survives when the pipe is ready and
        // becomes 0 when the failed start clears the buffer.
        BDAdaptee::mRdAcklength = 3;
    }
    FactoryClient tool;
    const auto start = std::chrono::steady_clock::now();
    BDAdaptee::GetInstance()->CheckIsPipeReady(tool.ServerSide());
    const auto took = std::chrono::steady_clock::now() - start;
    // The path is looked at up to five times, about a second apart, with one log line a look. A
    // pipe found at the first look ends the wait at once.
    EXPECT_EQ(LogCount(I, row.log), row.ready ? 1u : 5u);
    if (row.ready) {
        EXPECT_LT(took, 1s);
        EXPECT_EQ(tool.Received(), "");
        EXPECT_EQ(AckLength(), 3);
    } else {
        EXPECT_GE(took, 5s);
        EXPECT_TRUE(Logged(E, "Unable to create device node, chip startup failed"));
        EXPECT_EQ(tool.Received(), "ERROR");
        EXPECT_EQ(AckLength(), 0) << "the answer buffer is cleared";
    }
}

// The legends become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Rows, BdPipeReady,
    ::testing::Values(
        ReadyRow{"fifo", ReadyRow::kFifo, "Named pipe exists. Opening...", true},
        ReadyRow{"file", ReadyRow::kFile, "File exists but is not a named pipe. Waiting...", false},
        ReadyRow{"nothing", ReadyRow::kNothing, "Named pipe does not exist. Waiting...", false}),
    [](const ::testing::TestParamInfo<ReadyRow>& row) { return row.param.legend; });

// --- Gathering of receive-test answers ---------------------------------------

TEST_F(BdPipe, GathersOneAnswerPerRoundAndForwardsThemInOneSend) {
    // The pauses of one second are long enough for the answers to come in separate reads, and
    // short enough not to count as the two quiet seconds that end a gathering.
    StartService(
        {"answer \"$SMSRX,1*\" default pause 1000 text \"$SMSRX,R2\" pause 1000 text "
         "\"$SMSRX,R3\" pause 1000 text \"$SMSRX,R4\""});
    OpenChannel();
    BDAdaptee::mRxTimes = 3;
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1,41.5,0,0") + Z("$SMSRX,R2") + Z("$SMSRX,R3"))
        << "three rounds, the fourth answer is left";
    EXPECT_EQ(AckLength(), 0);
    // 31 is the length after two rounds: 21 bytes of the first answer and 10 of the second, each
    // with its zero byte. The third brings it to 41.
    EXPECT_TRUE(Logged(D, "HandleDiagSrxCmd: mRdAcklength = 31"));
    EXPECT_TRUE(Logged(D, "SendAndRcvByPipe: send $SMSRX return value done"));
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMSRX,1,2\""), 1u);
}

TEST_F(BdPipe, GatheringEndsAfterTwoQuietSecondsOrWithNoRoundsAtAll) {
    StartService({"answer \"$SMSRX,1*\" silent"});
    OpenChannel();
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    const auto start = std::chrono::steady_clock::now();
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(tool.Received(), "ERROR") << "an answer of no bytes, which the tool would wait for";
    EXPECT_TRUE(Logged(D, "Timeout: No message received in 2 seconds. Closing the pipe"));

    // The first call logged "before read" or other lines of its own; without clearing them the
    // last check could not speak for the second call alone.
    bsptest::LogCapture::Clear();
    // With no rounds nothing is read at all, yet the tool still gets its ERROR and is not left
    // waiting.
    BDAdaptee::mRxTimes = 0;
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "ERROR");
    EXPECT_FALSE(Logged(D, "HandleDiagSrxCmd: before read"));
}

TEST_F(BdPipe, GatheringStopsWhenTheBufferIsFull) {
    const std::string big(199, 'b');
    StartService({"answer \"$SMSRX,1*\" text \"" + big + "\" pause 200 text \"" + big +
                  "\" pause 200 text \"" + big + "\""});
    OpenChannel();
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    const std::string all = Z(big.c_str()) + Z(big.c_str()) + Z(big.c_str());
    // Three answers of 200 bytes meet a limit of 499: two go in whole, the third is cut to 99
    // bytes, and its last 101 are not forwarded.
    EXPECT_EQ(tool.Received(), all.substr(0, 499));
    EXPECT_TRUE(Logged(D, "HandleDiagSrxCmd: mRdAcklength = 499"));
    // Once the buffer is full a further read brings 0 bytes although the service is still there,
    // and the gathering ends as it would at the end of the pipe.
    EXPECT_TRUE(Logged(D, "HandleDiagSrxCmd: pipeBytesRead = 0"));
    EXPECT_TRUE(Logged(E, "No more data or error, exit the loop"));
}

TEST_F(BdPipe, GatheringAfterAFailedReadStartsAtTheBufferStart) {
    StartService();
    OpenChannel();
    {
        const Operation op;
        BDAdaptee::mRdAcklength = -1;  // what a failed read leaves
    }
    BDAdaptee::mRxTimes = 1;
    ASSERT_TRUE(m_service.Tell("send text \"$SMSRX,OK,1\""));
    // A gathering appends at mRdAcklength. Taken as an offset, -1 would put the first byte before
    // the buffer, so it has to count as 0; the answer then fills bytes 0 to 11.
    BDAdaptee::GetInstance()->HandleDiagSrxCmd();
    EXPECT_EQ(AckText(), "$SMSRX,OK,1");
    EXPECT_EQ(AckLength(), 12);
}

TEST_F(BdPipe, AFailedWaitEndsTheGatheringButNotTheProcess) {
    BDAdaptee::mPipeReadRsmc = ClosedDescriptor();
    BDAdaptee::GetInstance()->HandleDiagSrxCmd();
    BDAdaptee::mPipeReadRsmc = -1;
    EXPECT_TRUE(Logged(E, "Error in select"));
    // After a failed wait nothing is known about the pipe, so the gathering must stop before it
    // reads: a read could block or fail.
    EXPECT_FALSE(Logged(D, "HandleDiagSrxCmd: before read"));

    bsptest::LogCapture::Clear();
    BDAdaptee::GetInstance()->HandleDiagSrxCmd();
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
}

// --- Factory dispatcher ----------------------------------------------------------

TEST_F(BdPipe, ReceiveOffForwardsOnlyTheConfirmation) {
    // R9 plays a receive-test answer still under way when the switch-off is sent. The 300 ms keep
    // it in a read of its own, ahead of the confirmation, and it has to be dropped rather than
    // forwarded.
    StartService({"answer \"$SMSRX,0*\" text \"$SMSRX,R9\" pause 300 default"});
    OpenChannel();
    FactoryClient tool;
    char cmd[] = "$SMSRX,0,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1"));
    EXPECT_TRUE(Logged(D, "SRXoff now: diag cmd = $SMSRX,0,2"));
    EXPECT_TRUE(Logged(D, "HandleSrxOff: mRdAcklength = 0"));
    EXPECT_EQ(AckLength(), 0);

    // The service ends before confirming: the wait ends too.
    bsptest::LogCapture::Clear();
    // From now on the service closes its end instead of confirming. The wait for the confirmation
    // skips other answers, so it must treat the end of the pipe as final or it would go on without
    // one.
    ASSERT_TRUE(m_service.Tell("answer \"$SMSRX,0*\" close lark_smc_rd"));
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_TRUE(Logged(E, "No more data or error, exit the loop"));
    EXPECT_EQ(tool.Received(), "ERROR");
}

TEST_F(BdPipe, BurstAndOtherSentencesForwardOneAnswer) {
    StartService();
    OpenChannel();
    FactoryClient tool;
    char burst[] = "$SMDTX,1,1,0,8000,3,1";
    const auto start = std::chrono::steady_clock::now();
    BDAdaptee::GetInstance()->SendAndRcvByPipe(burst, tool.ServerSide());
    // A burst takes at least 100 ms from the sentence to the forwarded answer. Only this lower
    // bound is checked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(tool.Received(), Z("$SMDTX,OK,1,2,1250,50"));

    char other[] = "$SMVER,1";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(other, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMVER,OK"));
    EXPECT_EQ(LogCount(D, "SendAndRcvByPipe: send forward return value done"), 2u);
    EXPECT_TRUE(Logged(D, "SendAndRcvByPipe: diag cmd = $SMVER,1"));
    EXPECT_EQ(AckLength(), 0);
    EXPECT_TRUE(m_service.WaitFor("in  lark_smc_wr \"$SMVER,1\""));
}

TEST_F(BdPipe, SentenceOnAClosedChannelIsAnsweredError) {
    FactoryClient tool;
    char cmd[] = "$SMVER,1";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "ERROR");
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    // An error leaves the tool's connection open, so the tool can send its next sentence; the stop
    // command "A,3" is what ends it.
    EXPECT_FALSE(tool.Ended());
}

TEST_F(BdPipe, StopAnswersOkClosesTheChannelAndEndsTheConnection) {
    StartService();
    OpenChannel();
    FactoryClient tool;
    char cmd[] = "A,3";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "OK");
    EXPECT_TRUE(tool.Ended());
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_TRUE(Logged(D, "SendAndRcvByPipe: chipset off, clean socket "));
    ASSERT_TRUE(m_service.WaitFor("in  lark_smc_wr \"A,3\""));
    // The first "A,3" already satisfies the wait above. The pause gives the second, and a surplus
    // third, time to reach the log before the exact count is taken.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"A,3\""), 2u) << m_service.Dump();
}

// The diagnostic start with the handshake, as the factory tool runs it.
TEST_F(BdPipe, DiagnosticStartKeepsTheDoubleReplyForTheTool) {
    // Both answers arrive in one read, so the $SMENB answer lies behind the first zero byte. The
    // start has to find it there, which makes a $SMENB sentence of its own needless.
    StartService({"answer \"A,2\" on fengeo_cmd text \"$SMSTA,1\" text \"$SMENB,OK,0\""});
    FactoryClient tool;
    char cmd[] = "A,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "OK") << "nothing but the start's OK";
    EXPECT_TRUE(Logged(D, "double reply: mRdAckString= $SMENB,OK,0"));
    EXPECT_TRUE(Logged(D, "SendAndRcvByPipe: qurey copy suc"));
    EXPECT_STREQ(BDAdaptee::mQueryAckString, "$SMENB,OK,0");
    // The length does not belong to the copied string: it is 9 + 12 = 21 for the whole read, while
    // "$SMENB,OK,0" with its zero byte takes 12.
    EXPECT_EQ(BDAdaptee::mQueryAckLength, 21) << "the length of the read";
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMENB,1,1\" (no zero byte)"), 0u);
    EXPECT_TRUE(m_service.WaitFor("in  lark_smc_wr \"A,2\"")) << "the start goes to the chip too";
}

TEST_F(BdPipe, DiagnosticStartRetriesOnceThenLeavesTheWrongAnswer) {
    // The start brings only the $SMSTA answer, so $SMENB,1,1 is sent to ask again. That answer is
    // wrong too and is kept as it is, with no second retry; the tool has its OK regardless.
    StartService({"answer \"A,2\" on fengeo_cmd text \"$SMSTA,1\"",
                  "answer \"$SMENB,1,1\" text \"$SMSTA,2\""});
    FactoryClient tool;
    char cmd[] = "A,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "OK");
    EXPECT_TRUE(Logged(D, "$SMSTA try again: mRdAckString= $SMSTA,1"));
    EXPECT_TRUE(Logged(D, "$SMSTA try again: 111"));
    EXPECT_TRUE(Logged(D, "$SMSTA try again: mRdAckString= $SMSTA,2"));
    EXPECT_STREQ(BDAdaptee::mQueryAckString, "$SMSTA,2");
    EXPECT_EQ(m_service.Count("in  lark_smc_wr \"$SMENB,1,1\" (no zero byte)"), 1u);
}

TEST_F(BdPipe, DiagnosticStartWithoutTheChipPipesTellsTheToolTwice) {
    StartService({"chip-pipes never"}, false);
    FactoryClient tool;
    char cmd[] = "A,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    // Three sends without a separator run together: the OK of the start, then ERROR twice.
    EXPECT_EQ(tool.Received(), "OKERRORERROR");
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
    EXPECT_EQ(LogCount(E, "opening named pipes fail"), 1u);
    EXPECT_EQ(BDAdaptee::mQueryAckLength, 0);
}

// With no service there is nobody to take the start command. The failure comes before the OK, and
// the sentence is not passed on to the chip.
TEST_F(BdPipe, DiagnosticStartWithoutTheEngineAnswersError) {
    FactoryClient tool;
    char cmd[] = "A,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "ERROR");
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_FALSE(Logged(D, "SendAndRcvByPipe: diag cmd = A,2"));
}

// --- Signals on the waiting thread ----------------------------------------------

void OnSignal(int) {}

// Interrupts one thread with SIGUSR1 and SIGUSR2 (no SA_RESTART) every 50 ms.
class Interrupter {
public:
    // The target thread must outlive this object, because signals are sent to it until the
    // destructor has joined the sender.
    explicit Interrupter(pthread_t target) : m_target(target) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // Both handlers are in place before the sender starts: the default action of SIGUSR1 and
        // SIGUSR2 would end the process. With sa_flags at zero, an interrupted wait or read
        // returns EINTR instead of being resumed by the system.
        sigaction(SIGUSR1, &sa, &m_old1);
        sigaction(SIGUSR2, &sa, &m_old2);
        m_thread = std::thread([this] {
            for (int n = 0; !m_stop; ++n) {
                pthread_kill(m_target, n % 2 == 0 ? SIGUSR1 : SIGUSR2);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~Interrupter() {
        // The order matters: stop, join, then restore. A signal sent after the old handlers are
        // back could meet the default action and end the process.
        m_stop = true;
        m_thread.join();
        sigaction(SIGUSR1, &m_old1, nullptr);
        sigaction(SIGUSR2, &m_old2, nullptr);
    }

private:
    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    struct sigaction m_old1 {};
    struct sigaction m_old2 {};
};

TEST_F(BdPipe, WaitsAndReadsGoOnThroughSignals) {
    // A pause of 700 ms spans about 14 signals, so the waits for these answers are interrupted
    // many times, yet it stays below the two quiet seconds that end a gathering.
    StartService({"answer \"$SMSRX,1*\" pause 700 default pause 700 text \"$SMSRX,R2\""});
    OpenChannel();
    Interrupter signals(pthread_self());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->PipeTimeoutRead(), 1043)
        << "an interrupted wait is no failed one";
    // An interrupted wait has to go on for the time that is left. Returning 1043 at the first
    // signal would take about 50 ms and fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);

    BDAdaptee::mRxTimes = 2;
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1,41.5,0,0") + Z("$SMSRX,R2"));

    ASSERT_TRUE(m_service.Tell("answer \"$SMVER*\" pause 700 default"));
    char other[] = "$SMVER,1";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(other, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMVER,OK"));
    EXPECT_FALSE(Logged(E, "Error in select"));
    EXPECT_FALSE(Logged(E, "Error reading from named pipe"));
}

// --- Writes without a reader -------------------------------------------------

TEST(BdPipeWrite, DepartedReaderRaisesNoSignal) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    // With SIGPIPE's default action a raised signal would end this test.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    // The caller reads errno right after the call, so WriteBytes has to hand on the EPIPE of its
    // write whatever it does about the signal in between.
    EXPECT_FALSE(WriteBytes(fds[1], "A,3", 4));
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A signal that was only blocked would still be pending here and would strike as soon as it
    // was unblocked.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_FALSE(WriteBytes(-1, "A,3", 4));

    // A SIGPIPE already pending is someone else's and stays.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t old;
    // Blocked, the SIGPIPE sent next stays pending instead of ending the process. Standard signals
    // do not queue, so the one raised by the write merges with it, and WriteBytes must notice
    // beforehand that one was already there.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeSet, &old), 0);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
    EXPECT_FALSE(WriteBytes(fds[1], "A,3", 4));
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    const timespec zero{0, 0};
    // The pending signal is taken out before the old mask returns; unblocked, it would end the
    // process. The zero timeout makes the call fail at once if the signal is gone, rather than
    // hang.
    EXPECT_EQ(sigtimedwait(&pipeSet, nullptr, &zero), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
}

TEST_F(BdPipe, FactorySentenceToADepartedServiceEndsQuietly) {
    StartService();
    OpenChannel();
    ASSERT_TRUE(m_service.Tell("close all"));
    // The sentence goes out only after the service has reported all three ends closed; otherwise
    // it might still be answered.
    ASSERT_TRUE(m_service.WaitFor("close fengeo_cmd lark_smc_wr lark_smc_rd"));
    FactoryClient tool;
    char cmd[] = "$SMVER,1";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), "ERROR");
    EXPECT_TRUE(Logged(E, "Error Pipe closed by the other process"));
}

// --- One operation at a time ---------------------------------------------------

TEST_F(BdPipe, OperationsOnTheChannelDoNotInterleave) {
    // Only two answers come for three rounds, so the gathering stays busy until two quiet seconds
    // have passed. That leaves ample time for the power-off to try to cut in.
    StartService({"answer \"$SMSRX,1*\" default pause 500 text \"$SMSRX,R2\""});
    OpenChannel();
    BDAdaptee::mRxTimes = 3;
    FactoryClient tool;
    std::thread factory([&] {
        char cmd[] = "$SMSRX,1,2";
        BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    });
    // Once the service has seen the sentence, the factory thread is surely inside its exchange,
    // and the power-off below is the one that has to wait.
    ASSERT_TRUE(m_service.WaitFor("in  lark_smc_wr \"$SMSRX,1,2\""));
    // The power-off waits for the gathering; its answer is its own.
    const int result = BDAdaptee::GetInstance()->SendPowerOff();
    factory.join();
    // A 0 shows that the power-off read its own answer, and the tool's text below that the
    // gathering did not swallow it.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1,41.5,0,0") + Z("$SMSRX,R2"));
    const auto lines = m_service.Lines();
    size_t gathered = 0;
    size_t disable = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "out lark_smc_rd \"$SMSRX,R2\"") gathered = i;
        if (lines[i] == "in  lark_smc_wr \"$SMENB,0,1\"") disable = i;
    }
    // A missing disable line leaves its index at 0 and fails the comparison. A missing R2 line
    // would pass here, but the tool's text above already requires that answer.
    EXPECT_GT(disable, gathered) << m_service.Dump();
}

}  // namespace
}  // namespace bdtest
