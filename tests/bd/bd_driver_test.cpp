// The driver requests of the adapter against the driver simulator.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "sim/sim-common/peer_process.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using Clock = std::chrono::steady_clock;

// Builds the argument bytes expected in a request, low byte first whatever the host's byte order:
// -2 becomes FE FF FF FF, and two words give 8 bytes.
std::vector<uint8_t> Le32(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> out;
    for (int32_t w : words) {
        // Shifting the unsigned value keeps the bytes of negative words well defined.
        const auto u = static_cast<uint32_t>(w);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    return out;
}

// Two lower-case digits per byte with no separator, the form in which the driver process prints an
// argument: FE 00 becomes "fe00".
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        out += h;
    }
    return out;
}

class BdDriverTest : public BdTest {};

// One answer of the driver and what DisableBdChip must make of it. With failRequest set the answer
// has no effect: the last row has answer 0, yet expects result 1 and no powerdown call.
struct DisableCase {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* legend;
    int32_t answer;
    bool failRequest;
    bool callback;
    int result;
    const char* log;  // the one line that tells the outcome, "" for none
    int logPrio;
    bool sleeps;  // 500 ms after a disable the chip confirmed
};

// GoogleTest finds this by its name and prints the legend for a row; without it a failure would
// show the struct as raw bytes.
void PrintTo(const DisableCase& row, std::ostream* os) {
    *os << row.legend;
}

class BdDisableTest : public BdTest, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(BdDisableTest, ResultByTheDriversAnswer) {
    const DisableCase& c = GetParam();
    Driver().SetDisableAnswer(c.answer);
    if (c.failRequest) Driver().FailRequest(bdsim::kReqDisable, EIO);
    if (c.callback) BDAdaptee::GetInstance()->BDSetCB(nullptr, nullptr, PowerdownCb);

    // A steady clock is used because a change of the wall clock would spoil the measured time.
    // Only the lower bound is checked, so a slow machine does not fail the test.
    const auto start = Clock::now();
    EXPECT_EQ(BDAdaptee::GetInstance()->DisableBdChip(), c.result);
    const auto took = Clock::now() - start;

    if (*c.log != '\0') {
        EXPECT_EQ(LogCount(c.logPrio, c.log), 1) << c.log;
    }
    // The powerdown callback runs only when all three hold: it is registered, the request
    // succeeded and the driver answered 0. An answer of 1 (already off) or 7 does not trigger it.
    EXPECT_EQ(Recorder::Of("powerdown").size(),
              c.callback && c.answer == 0 && !c.failRequest ? 1u : 0u);
    if (c.sleeps) {
        EXPECT_GE(took, std::chrono::milliseconds(500));
        EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "disable bd chip success"), 1);
    }
    const auto requests = Driver().Requests();
    // Exactly one request in every row, the failing one included, so a failure is recorded by the
    // simulator and not retried by the adapter.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].number, bdsim::kReqDisable);
    // The argument is zero also where the driver answers 1 or 7, so this is the value the adapter
    // sent, not the answer.
    EXPECT_EQ(requests[0].arg, Le32({0}));
}

// In DisabledNoCallback the chip is switched off and the wait takes place, but the relay's 1014
// becomes the result. OtherAnswer returns 0 with no outcome line to look for.
INSTANTIATE_TEST_SUITE_P(
    Answers, BdDisableTest,
    ::testing::Values(DisableCase{"AlreadyOff", 1, false, true, 0, "bd chip already off",
                                  ANDROID_LOG_INFO, false},
                      DisableCase{"DisabledNow", 0, false, true, 0, "NotifyBdPowerdownMsg succ",
                                  ANDROID_LOG_INFO, true},
                      DisableCase{"DisabledNoCallback", 0, false, false, 1014,
                                  "m_BdPowerdownFn is null", ANDROID_LOG_ERROR, true},
                      DisableCase{"OtherAnswer", 7, false, true, 0, "", 0, false},
                      DisableCase{"RequestFails", 0, true, true, 1, "disable bd chip failed",
                                  ANDROID_LOG_ERROR, false}),
    [](const ::testing::TestParamInfo<DisableCase>& row) { return row.param.legend; });

// Driver() is not called here, so there is no device node to open. The failure ends the call
// before any notification.
TEST_F(BdDriverTest, DisableWithoutNodeAnswers1002) {
    BDAdaptee::GetInstance()->BDSetCB(nullptr, nullptr, PowerdownCb);
    EXPECT_EQ(BDAdaptee::GetInstance()->DisableBdChip(), 1002);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "Failed to open device"), 1);
    EXPECT_TRUE(Recorder::Of("powerdown").empty());
}

TEST_F(BdDriverTest, HasDriverByTheNode) {
    EXPECT_FALSE(BDAdaptee::GetInstance()->HasBdChipDriver());
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "bdDriverStat failure"), 1);
    // The first call creates the node, which is all that HasBdChipDriver needs to change its
    // answer; the error count then stays at 1.
    Driver();
    EXPECT_TRUE(BDAdaptee::GetInstance()->HasBdChipDriver());
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "bdDriverStat failure"), 1);
}

// A missing calibration value is logged but does not stop PostInit: zero is sent in its place and
// the registration follows.
TEST_F(BdDriverTest, PostInitWithoutCalibrationSendsZeroAndRegisters) {
    Driver();
    EXPECT_EQ(BDAdaptee::GetInstance()->PostInit(), 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "OryxOperaNV ERROR"), 1);
    EXPECT_EQ(BDAdaptee::mNvPdet.load(), 0);

    const auto requests = Driver().Requests();
    // The order matters to the checks below: the calibration value goes first, the process and
    // thread ids second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].number, bdsim::kReqNvPdet);
    EXPECT_EQ(requests[0].arg, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(requests[1].number, bdsim::kReqPidTid);
    EXPECT_EQ(requests[1].arg, Le32({getpid(), ThreadId()}));
    const std::string registered = "SendPidAndTidToKernel pid= " + std::to_string(getpid()) +
                                   ", tid= " + std::to_string(ThreadId());
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, registered), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "PostInit enter"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "PostInit done"), 1);
}

TEST_F(BdDriverTest, PostInitHandsTheStoredVocToTheDriver) {
    WriteCalibration(-2);
    Driver();
    EXPECT_EQ(BDAdaptee::GetInstance()->PostInit(), 0);
    EXPECT_EQ(BDAdaptee::mNvPdet.load(), -2);
    EXPECT_EQ(LogCount(ANDROID_LOG_DEBUG, "ReadPedtFromNV mNvPdet = -2"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "OryxOperaNV ERROR"), 0);
    bdsim::Request pdet;
    ASSERT_TRUE(Driver().WaitForRequest(bdsim::kReqNvPdet, 0, &pdet));
    // Little-endian -2, then two zero bytes.
    EXPECT_EQ(pdet.arg, (std::vector<uint8_t>{0xFE, 0xFF, 0, 0}));
}

// PostInit answers 0 even when neither request gets through. The two open errors come from its two
// requests, each of which opens the device for itself.
TEST_F(BdDriverTest, PostInitFailuresAreLoggedAndIgnored) {
    EXPECT_EQ(BDAdaptee::GetInstance()->PostInit(), 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "Failed to open device"), 2);

    // From here the two requests are called one at a time, each with a failure of its own, because
    // they log different texts.
    bsptest::LogCapture::Clear();
    Driver().FailRequest(bdsim::kReqNvPdet, EIO);
    BDAdaptee::GetInstance()->BdSendNvPdetToKernel();
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "IOCTL failed"), 1);
    Driver().FailRequest(bdsim::kReqPidTid, EPERM);
    BDAdaptee::GetInstance()->SendPidAndTidToKernel();
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "send signal info failed"), 1);
    // The line with the ids is logged only after the request succeeded, so it must be absent here,
    // and the simulator must hold no registration.
    EXPECT_FALSE(bsptest::LogCapture::Contains(kTag, "SendPidAndTidToKernel pid="));
    EXPECT_FALSE(Driver().Registered(nullptr, nullptr));
}

// The driver as a process of its own learns this process and thread.
TEST_F(BdDriverTest, DriverProcessReceivesPidAndTid) {
    simcommon::PeerProcess driver("driver simulator");
    // The helper uses fatal assertions, which leave only the helper itself; this wrapper ends the
    // test too if the process did not start.
    ASSERT_NO_FATAL_FAILURE(StartDriverProcess(driver, Root()));
    EXPECT_EQ(BDAdaptee::GetInstance()->PostInit(), 0);
    // No calibration was written in this test, so the argument is four zero bytes.
    EXPECT_EQ(driver.WaitLine("request 0xC0046209", 5000),
              "request 0xC0046209 result 0 error 0 arg 00000000");
    // Two 32-bit ids make 8 bytes, printed as 16 hex digits.
    EXPECT_EQ(driver.WaitLine("request 0xC004620A", 5000),
              "request 0xC004620A result 0 error 0 arg " + Hex(Le32({getpid(), ThreadId()})));
}

}  // namespace
}  // namespace bdtest
