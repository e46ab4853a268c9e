// The adapter object: lifecycle, state holders, the power-on signal and the
// two waits for the protocol stack.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "simulated_clock.h"
#include "tt_host_fixture.h"

namespace bsptest::tt {
namespace {

using bspserv::TTAdaptee;
using Clock = std::chrono::steady_clock;

constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

// Based on the steady clock, so a change of the system time cannot distort a measured wait.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The adapter is one shared instance per process. Releasing it after each test keeps state, slot
// and callbacks from leaking into the next one.
class TtLifecycleTest : public RootedTest {
protected:
    void TearDown() override { TTAdaptee::Release(); }
};

int OtherMsg(bool, unsigned int, char*) {
    return 0;
}
int OtherInternal(BSP_Payload&) {
    return 0;
}

TEST_F(TtLifecycleTest, ReleaseGivesAFreshInstance) {
    TTAdaptee* first = TTAdaptee::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TTAdaptee::GetInstance(), first);
    EXPECT_EQ(first->GetRadioState(), SAT_RADIO_STATE_OFF);
    EXPECT_NE(first->GetSocketRecvBuf(), nullptr);
    EXPECT_NE(first->GetSyncRecvBuf(), nullptr);
    EXPECT_EQ(first->PreInit(), 0);
    EXPECT_EQ(first->Init(), 0);
    EXPECT_EQ(first->PostInit(), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "PostInit done"));
    // Values that differ from the defaults, so the checks on the second instance show that its
    // state is new. Comparing the two pointers would prove nothing, as the allocator may hand out
    // the same address again.
    first->SetSlotId(3);
    first->SetRadioState(SAT_RADIO_STATE_ON);
    first->SetState(bspserv::TT_SM_STATE_WORKING);

    TTAdaptee::Release();
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Release enter"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Destroyed destruct"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Release done"));
    TTAdaptee::Release();  // nothing left to destroy
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, "Destroyed destruct"), 1u);

    TTAdaptee* second = TTAdaptee::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetRadioState(), SAT_RADIO_STATE_OFF);
    EXPECT_EQ(second->GetSlotId(), 0);
    EXPECT_EQ(second->GetState(), 0);
}

TEST_F(TtLifecycleTest, FirstCallbacksStay) {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    HostRecorder::Get().Clear();
    EXPECT_EQ(tt->SetFsmHandleMsgFn(&HostRecorder::OnMsg, &HostRecorder::OnInternal), 0);
    // The second registration also returns 0 but changes nothing; the counts of 1 below show that
    // the setters took effect once.
    EXPECT_EQ(tt->SetFsmHandleMsgFn(&OtherMsg, &OtherInternal), 0);
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, "HandleMsgFn is null, and set it"), 1u);
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, "HandleInternalMsgFn is null, and set it"), 1u);

    // The type fills the first four bytes in host byte order and the others stay zero. Only 12 of
    // the 13 bytes are passed as the length.
    char frame[13] = {};
    const uint32_t type = 0x10302;
    std::memcpy(frame, &type, sizeof(type));
    tt->MsgDispatch(frame, 12);
    ASSERT_EQ(HostRecorder::Get().Msgs().size(), 1u);
    bspserv::TTSendRadioStateToAidl(&HostRecorder::OnInternal, SAT_RADIO_STATE_ON);
    // The braces make a list with one element of value 1, which is SAT_RADIO_STATE_ON, not a list
    // of one zero.
    EXPECT_EQ(HostRecorder::Get().Radio(), std::vector<int32_t>{1});
    EXPECT_TRUE(HostRecorder::Get().InternalKindsOk());
}

TEST_F(TtLifecycleTest, RadioReportWithoutCallbackLogsOnly) {
    // A missing callback must not be called: the report ends in an error line that shows the
    // state, 2 for OFF.
    bspserv::TTSendRadioStateToAidl(nullptr, SAT_RADIO_STATE_OFF);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "update radio state to aidl"));
    EXPECT_TRUE(
        LogCapture::Has(kError, kTag, "handleInternalMsgFn is null, not update radio state 2"));
}

TEST_F(TtLifecycleTest, StateHolders) {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    LogCapture::Clear();

    tt->SetState(bspserv::TT_SM_STATE_WORKING);
    // Setting the same state again is still logged, as "3 -> 3".
    tt->SetState(bspserv::TT_SM_STATE_WORKING);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "state change: 0 -> 3"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "state change: 3 -> 3"));
    EXPECT_EQ(tt->GetState(), bspserv::TT_SM_STATE_WORKING);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "GetState:3"));

    // A fresh instance already has slot 0. Setting 0 logs nothing, unlike SetState, which logs
    // repeats.
    tt->SetSlotId(0);
    EXPECT_FALSE(LogCapture::Contains(kTag, "set slotid"));
    tt->SetSlotId(1);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "set slotid to 1"));
    EXPECT_EQ(tt->GetSlotId(), 1);

    tt->SetPowerSyncState(true);
    EXPECT_TRUE(tt->GetPowerSyncState());
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "SetPowerSyncState:1"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "GetPowerSyncState:1"));

    EXPECT_EQ(tt->SetRadioState(SAT_RADIO_STATE_OFF), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "radio state changed: 2 -> 2"));
    EXPECT_EQ(tt->SetRadioState(SAT_RADIO_STATE_ON), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "radio state changed: 2 -> 1"));
    EXPECT_EQ(tt->GetRadioState(), SAT_RADIO_STATE_ON);
}

// Reset does not go back to zero but takes the next number, so after 1 and 2 it returns 3. A
// number handed out earlier therefore cannot become current again through a reset.
TEST_F(TtLifecycleTest, SequenceNumbersOnlyGrow) {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    EXPECT_EQ(tt->GetRcvThreadSeqNum(), 0);
    EXPECT_EQ(tt->RequestRcvThreadSeqNum(), 1);
    EXPECT_EQ(tt->RequestRcvThreadSeqNum(), 2);
    EXPECT_EQ(tt->ResetRcvThreadSeqNum(), 3);
    EXPECT_EQ(tt->GetRcvThreadSeqNum(), 3);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "update uniqueRcvThreadSeqNum to 3"));
}

TEST_F(TtLifecycleTest, ChipDriverPresence) {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    EXPECT_FALSE(tt->HasTtChipDriver());
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "ttDriverStat failure"));
    // An empty ordinary file below the test root is enough: the check is about presence, not
    // content.
    Root().WriteFile("/dev/tt_chip", "");
    // Drops the failure line of the first probe, which would otherwise match the check below.
    LogCapture::Clear();
    EXPECT_TRUE(tt->HasTtChipDriver());
    EXPECT_FALSE(LogCapture::Contains(kTag, "ttDriverStat failure"));
}

class TtReleaseTest : public LinkedTest {};

// Destroying the adapter closes its link: the descriptor is gone.
TEST_F(TtReleaseTest, ReleaseClosesTheLink) {
    ASSERT_EQ(m_tt->CommunicationInit(), 0);
    ASSERT_TRUE(m_sim.WaitForClient(5000));
    int fd = -1;
    // The descriptor is taken from the adapter's own log line. The prefix is 28 characters long,
    // so substr(28) starts at the number; if several lines match, the last one counts.
    for (const auto& l : LogCapture::Lines()) {
        if (l.text.rfind("CommunicationInit done fd = ", 0) == 0) {
            fd = std::stoi(l.text.substr(28));
        }
    }
    ASSERT_GE(fd, 0);
    // The descriptor must be open before the release, or the EBADF afterwards would prove nothing.
    ASSERT_NE(fcntl(fd, F_GETFD), -1);
    TTAdaptee::Release();
    // The object is gone, so the fixture's pointer must not be left dangling.
    m_tt = nullptr;
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// --- Release while the receive loop runs ---------------------------------

// What a host callback holding the receive thread waits on.
struct CallbackLatch {
    // Guards entered and open, which the test thread and the receive thread share.
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    bool open = false;
    // Stays at -1 until a Release made inside the callback has returned. It is written on the
    // receive thread without the mutex, so read it only after JoinLoop has joined that thread.
    double releaseSeconds = -1;

    // The latch is global and outlives a test, so flags left by the previous one must go before a
    // new loop can reach a callback.
    void Reset() {
        std::lock_guard<std::mutex> l(mutex);
        entered = false;
        open = false;
        releaseSeconds = -1;
    }
    // Reports the arrival and then blocks with no time limit until Open. The condition is checked
    // under the mutex, so an Open that came first lets the caller straight through.
    void Enter() {
        std::unique_lock<std::mutex> l(mutex);
        entered = true;
        cond.notify_all();
        cond.wait(l, [this] { return open; });
    }
    // Returns false if no callback has arrived within 5 seconds.
    bool WaitEntered() {
        std::unique_lock<std::mutex> l(mutex);
        return cond.wait_for(l, std::chrono::seconds(5), [this] { return entered; });
    }
    // The latch stays open until Reset, so opening it twice, in the test and again in TearDown,
    // does no harm.
    void Open() {
        std::lock_guard<std::mutex> l(mutex);
        open = true;
        cond.notify_all();
    }
};
CallbackLatch g_latch;

// Runs on the receive thread and blocks only on the payload "hold"; other frames pass.
void HoldInTheCallback(const HostMsg& msg) {
    if (Payload(msg.frame) == "hold") {
        g_latch.Enter();
    }
}

// Releases the adapter from the very thread that runs its receive loop, and notes how long that
// took.
void ReleaseInTheCallback(const HostMsg& msg) {
    if (Payload(msg.frame) == "release") {
        const auto start = Clock::now();
        TTAdaptee::Release();
        g_latch.releaseSeconds = SecondsSince(start);
    }
}

class TtReleaseLoopTest : public LinkedTest {
protected:
    void SetUp() override {
        g_latch.Reset();
        LinkedTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be checked
        // here before a receiver is started.
        if (!HasFatalFailure()) {
            StartReceiver();
        }
    }
    void TearDown() override {
        // Comes first: a test that failed early may have left the loop blocked in Enter, which has
        // no time limit.
        g_latch.Open();
        LinkedTest::TearDown();
    }
    // The instance is gone: the loop must have left, so this returns at once.
    void JoinLoop() {
        // join has no time limit of its own, so a helper thread calls it and the wait reports a
        // loop that has not left after 5 seconds.
        auto joined = std::async(std::launch::async, [this] { m_receiver.join(); });
        ASSERT_EQ(joined.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        m_tt = nullptr;
    }
    // The loop's last line comes before the instance goes.
    static void ExpectLoopLeftFirst() {
        // -1 means the line was not found. With the exit at index 40 and the destruction at 42
        // both checks pass; if the destruction is missing, -1 is not greater than 40 and the
        // second check fails.
        int exitAt = -1;
        int destroyedAt = -1;
        const auto lines = LogCapture::Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.rfind("ttRecvThreadHandler exit 1 - ", 0) == 0) {
                exitAt = static_cast<int>(i);
            }
            if (lines[i].text == "Destroyed destruct") {
                destroyedAt = static_cast<int>(i);
            }
        }
        EXPECT_GE(exitAt, 0) << LogCapture::Dump();
        EXPECT_GT(destroyedAt, exitAt) << LogCapture::Dump();
    }
};

TEST_F(TtReleaseLoopTest, ReleaseRetiresTheLoopAndWaitsForIt) {
    Fence();
    const auto start = Clock::now();
    TTAdaptee::Release();
    // Well below the 5 seconds Release grants a stuck loop, so the loop left because it was told
    // to, not because the wait ran out.
    EXPECT_LT(SecondsSince(start), 2.0);
    JoinLoop();
    ExpectLoopLeftFirst();
}

TEST_F(TtReleaseLoopTest, ReleaseWaitsForAHostCallbackInFlight) {
    HostRecorder::Get().SetHook(&HoldInTheCallback);
    ASSERT_TRUE(m_sim.SendFrame(0x10304, 0, "hold"));
    ASSERT_TRUE(g_latch.WaitEntered());
    // Release blocks while the callback is held, so it needs its own thread. Still waiting after
    // 300 ms, with no destruction logged, shows that it does not pull the instance away from a
    // running callback.
    auto release = std::async(std::launch::async, [] { TTAdaptee::Release(); });
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(LogCapture::Contains(kTag, "Destroyed destruct"));
    g_latch.Open();
    ASSERT_EQ(release.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    JoinLoop();
    ExpectLoopLeftFirst();
}

// A callback that does not return: the release waits 5 seconds, then leaves
// the instance to the loop, which takes it down when it finally leaves.
TEST_F(TtReleaseLoopTest, StuckCallbackOutlivesTheRelease) {
    HostRecorder::Get().SetHook(&HoldInTheCallback);
    ASSERT_TRUE(m_sim.SendFrame(0x10304, 0, "hold"));
    ASSERT_TRUE(g_latch.WaitEntered());
    // Lets the 5 second limit pass in simulated time, so the elapsed time can be compared exactly.
    SimulatedClock clock;
    clock.RunPastDeadline([] { TTAdaptee::Release(); });
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(5));
    EXPECT_TRUE(LogCapture::Has(
        kError, kTag, "Release: receive loop still running, the instance stays until it leaves"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Release done"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "Destroyed destruct"));
    // Release has already returned. From here the callback ends, and the loop itself destroys the
    // instance on its way out.
    g_latch.Open();
    JoinLoop();
    ExpectLoopLeftFirst();
}

TEST_F(TtReleaseLoopTest, ReleaseFromAHostCallback) {
    HostRecorder::Get().SetHook(&ReleaseInTheCallback);
    ASSERT_TRUE(m_sim.SendFrame(0x10304, 0, "release"));
    JoinLoop();
    // Not -1 any more, so Release did return inside the callback. Staying below 1 second shows it
    // did not sit out the 5 second wait for its own thread.
    EXPECT_GE(g_latch.releaseSeconds, 0.0);
    EXPECT_LT(g_latch.releaseSeconds, 1.0);
    ExpectLoopLeftFirst();
}

// --- A whole session as the host runs it ------------------------------------

class TtSessionTest : public LinkedTest {
protected:
    void TearDown() override {
        LinkedTest::TearDown();
        // Ignored rather than reset to the default, because the default action of SIGUSR1 ends the
        // process if a late signal arrives.
        signal(SIGUSR1, SIG_IGN);
    }
};

// Start-up, requests and exchanges, power-off and the orderly shut-down:
// a session where everything works logs no error.
TEST_F(TtSessionTest, CleanSessionLogsNoError) {
    // The handler and the waiting state must be in place before the signal can come: in another
    // state the signal is logged as an error and ignored, and the wait below would time out.
    ASSERT_EQ(m_tt->RegSigHandler(&TTAdaptee::TTChipPowerOnSigHandler), 0);
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    ASSERT_EQ(m_tt->StartProtocolStackProc(), 0);
    // Passes this process's id, so the power-on signal is sent here.
    Command("signal-on-start " + std::to_string(getpid()));
    ASSERT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);
    m_tt->SetState(bspserv::TT_SM_STATE_STACK_ON);
    StartReceiver();
    m_tt->SetState(bspserv::TT_SM_STATE_WORKING);

    EXPECT_EQ(m_tt->HandleDial(0, "12345"), 0);
    EXPECT_EQ(m_tt->HandleGetSignalStrength(0), 0);
    // One message for each of the two requests above.
    EXPECT_TRUE(HostRecorder::Get().WaitMsgs(2, 5000));
    std::string answer;
    EXPECT_EQ(m_tt->HandleSendAtMsg("AT+CGMR", answer), 0);
    std::string cp;
    EXPECT_EQ(m_tt->StartCpTest(&cp), 0);
    int rssi = 0;
    EXPECT_EQ(m_tt->GetRssi(&rssi), 0);

    EXPECT_EQ(m_tt->CpPowerOff(0), 0);
    EXPECT_EQ(m_tt->WaitTTProtocalStackOffSync(), 0);
    EXPECT_EQ(m_tt->StopProtocolStackProc(), 0);
    // The number moves on before the link is closed, and the receiver is joined before Release, so
    // Release finds no loop to wait for.
    m_tt->ResetRcvThreadSeqNum();
    EXPECT_EQ(m_tt->CommunicationTerm(), 0);
    m_receiver.join();
    TTAdaptee::Release();
    m_tt = nullptr;

    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Release done"));
    // Looks at every captured line whatever its tag, so an error logged by a helper fails the test
    // too.
    for (const auto& l : LogCapture::Lines()) {
        EXPECT_NE(l.prio, kError) << l.tag << ": " << l.text;
    }
}

// --- The chip power-on signal -------------------------------------------

class TtPowerOnSignalTest : public TtLifecycleTest {
protected:
    void SetUp() override {
        TtLifecycleTest::SetUp();
        // The keyword struct is required because a function has the same name. The braces zero the
        // flags, which selects the handler form with one argument.
        struct sigaction sa {};
        sa.sa_handler = &TTAdaptee::TTChipPowerOnSigHandler;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
        m_tt = TTAdaptee::GetInstance();
    }
    void TearDown() override {
        // The handler is taken out before the base class destroys the instance it works on.
        signal(SIGUSR1, SIG_IGN);
        TtLifecycleTest::TearDown();
    }
    // The signal goes to the calling thread, so the handler has finished by the time this returns
    // and the tests need no wait after it.
    static void RaiseHere() { ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0); }
    static std::string EnterLine() {
        return "TTChipPowerOnSigHandler enter, pid:" + std::to_string(getpid());
    }

    TTAdaptee* m_tt = nullptr;
};

TEST_F(TtPowerOnSignalTest, InStateOneBeforeTheWait) {
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    // The signal comes before anyone waits, so the adapter has to remember it; a bare notification
    // would be lost and the wait would run into its timeout.
    RaiseHere();
    const auto start = Clock::now();
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "wait tt chip start up signal..."));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, EnterLine()));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "ttChipPowerOnSigHandler done"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "wrong state"));
    // The wait does not clear the flag.
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);
}

TEST_F(TtPowerOnSignalTest, WakesAWaiterOnAnotherThread) {
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    SimulatedClock clock;
    auto waiter =
        std::async(std::launch::async, [this] { return m_tt->WaitTTProtocalStackOnSync(); });
    // Raises the signal only once the other thread is really waiting; otherwise this would merely
    // repeat the case of a signal that came early.
    ASSERT_TRUE(clock.AwaitWaits(1));
    RaiseHere();
    // The clock stands still: only the signal can end the wait.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "tt chip start up success."));
}

TEST_F(TtPowerOnSignalTest, InAnotherStateIsLoggedAndIgnored) {
    m_tt->SetState(bspserv::TT_SM_STATE_STACK_ON);
    RaiseHere();
    m_tt->GetState();  // an ordinary thread writes the handler's lines
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, EnterLine()));
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Received sig in wrong state:2, do nothing"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "ttChipPowerOnSigHandler done"));

    const auto start = Clock::now();
    // The ignored signal must not have set the flag, so the wait runs its full 20 seconds and ends
    // with the timeout code 1031. This is measured on the real clock, hence the margins.
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 1031);
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 18.9);
    EXPECT_LE(waited, 21.0);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "wait m_waitForTTChipPowerOnCond timeout"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "tt chip start up success."));
}

TEST_F(TtPowerOnSignalTest, WithoutAnInstanceDoesNothing) {
    // Signals without an instance must leave neither log lines nor a flag that a later instance
    // would pick up.
    TTAdaptee::Release();
    RaiseHere();
    RaiseHere();
    m_tt = TTAdaptee::GetInstance();
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    // Gives pending handler lines the chance to be written; without this the check for their
    // absence would prove little.
    m_tt->GetState();
    EXPECT_FALSE(LogCapture::Contains(kTag, "TTChipPowerOnSigHandler enter"));
    // The signal that counts comes now.
    RaiseHere();
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);
}

// The handler's lines wait until an ordinary thread writes them. Five signals pile up before
// GetState, and each must keep its own line. Since each handler finishes before the next signal is
// raised, the system cannot merge them.
TEST_F(TtPowerOnSignalTest, ManySignalsAreAllLogged) {
    m_tt->SetState(bspserv::TT_SM_STATE_STACK_ON);
    for (int i = 0; i < 5; ++i) {
        RaiseHere();
    }
    m_tt->GetState();
    EXPECT_EQ(LogCapture::Count(kError, kTag, "Received sig in wrong state:2, do nothing"), 5u);
}

// --- The power-off waiter -----------------------------------------------

class TtPowerOffWaitTest : public LinkedTest {};

struct PowerOffCase {
    // Also serves as the test name's suffix, so it may hold only characters that GoogleTest
    // accepts in names.
    const char* legend;
    std::string payload;
    int result;
    // The digit expected at the end of the log line: 1 for success, 0 otherwise.
    int successLog;
};
// GoogleTest finds this by its name and uses it to print the parameter in its messages.
void PrintTo(const PowerOffCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtPowerOffAnswerTest : public LinkedTest,
                             public ::testing::WithParamInterface<PowerOffCase> {};

TEST_P(TtPowerOffAnswerTest, JudgesTheAnswerText) {
    const PowerOffCase& c = GetParam();
    StartReceiver();
    auto waiter =
        std::async(std::launch::async, [this] { return m_tt->WaitTTProtocalStackOffSync(); });
    // The answer may go out only once the waiter has announced itself, or it could arrive with
    // nobody waiting for it.
    ASSERT_TRUE(LogCapture::WaitFor(kInfo, kTag, "wait tt chip poweroff...", 5000));
    ASSERT_TRUE(m_sim.SendFrame(0x10222, 0, c.payload));
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), c.result);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "AT+CFUN=4, return value = " + c.payload));
    EXPECT_TRUE(LogCapture::Has(
        kInfo, kTag, "wait tt chip power off success = " + std::to_string(c.successLog)));
    // The answer goes to the waiter, never to the host callback.
    Fence();
    // The one message is due to Fence; a second would mean the power-off answer had also reached
    // the host.
    EXPECT_EQ(HostRecorder::Get().Msgs().size(), 1u);
}

// An empty answer still counts as an answer: it ends the wait with 1014, not with the timeout code
// 1031.
INSTANTIATE_TEST_SUITE_P(Answers, TtPowerOffAnswerTest,
                         ::testing::Values(PowerOffCase{"Ok", "\r\nOK\r\n", 0, 1},
                                           PowerOffCase{"Error", "\r\nERROR\r\n", 1014, 0},
                                           PowerOffCase{"Empty", "", 1014, 0}),
                         [](const auto& p) { return std::string(p.param.legend); });

TEST_F(TtPowerOffWaitTest, NoAnswerTimesOut) {
    SimulatedClock clock;
    // No receiver runs and no answer is sent, so only the deadline can end the wait; simulated
    // time spares the test the real 20 seconds.
    EXPECT_EQ(clock.RunPastDeadline([this] { return m_tt->WaitTTProtocalStackOffSync(); }), 1031);
    EXPECT_GT(clock.Elapsed(), std::chrono::seconds(19));
    EXPECT_LE(clock.Elapsed(), std::chrono::seconds(20));
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "wait m_waitForTTChipPowerOffCond timeout"));
    // The closing line is logged after a timeout too, with 0.
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "wait tt chip power off success = 0"));
}

}  // namespace
}  // namespace bsptest::tt
