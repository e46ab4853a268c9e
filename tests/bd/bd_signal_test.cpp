// The signal thread takes SIGUSR2 raised by the driver.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_eph_relay.h"
#include "adaptee/bd/bd_server_registry.h"
#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "common/device_access.h"
#include "sim/sim-common/peer_process.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

class BdSignalTest : public BdTest {};

TEST_F(BdSignalTest, SignalThreadTakesEachSignalFromTheDriver) {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "RegSignal enter"), 1);
    Driver();
    ASSERT_EQ(bd->PostInit(), 0);
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    EXPECT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "signal recieved", 5000));
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    ASSERT_TRUE(WaitLogCount(ANDROID_LOG_DEBUG, "signal recieved", 2, 5000));
    // Nothing is left pending for another thread to be ended by.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGUSR2));
}

TEST_F(BdSignalTest, SignalFromTheDriverProcessReachesTheSignalThread) {
    simcommon::PeerProcess driver("driver simulator");
    ASSERT_NO_FATAL_FAILURE(StartDriverProcess(driver, Root()));
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));
    ASSERT_EQ(bd->PostInit(), 0);
    ASSERT_FALSE(driver.WaitLine("request 0xC004620A", 5000).empty());
    ASSERT_TRUE(driver.Tell("raise process"));
    EXPECT_EQ(driver.WaitLine("raise", 5000), "raised");
    EXPECT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "signal recieved", 5000));
}

// The ids of this process's threads.
std::set<pid_t> Threads() {
    std::set<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return tids;
}

// Whether a thread waits in sigwait: the kernel lifts the waited signals
// from its mask for the wait.
bool InSigwait(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_rt_sigtimedwait;
}

// Whether a thread of this process blocks SIGUSR2, from its SigBlk mask;
// 1 yes (or it takes it in sigwait), 0 no, -1 the thread has ended since.
int BlocksSigusr2(pid_t tid) {
    if (InSigwait(tid)) return 1;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return static_cast<int>((mask >> (SIGUSR2 - 1)) & 1U);
        }
    }
    return -1;
}

// A host that calls PreInit with SIGUSR2 unblocked (it must block it only
// before Init): every thread started from the library's calls, the factory
// and ephemeris threads, an ephemeris reader, the signal thread and the
// service library's thread, blocks it all the same.
TEST_F(BdSignalTest, EveryThreadStartedFromTheLibraryBlocksTheDriverSignal) {
    if (std::getenv("BSPADAPTEE_EMULATOR") != nullptr) {
        GTEST_SKIP() << "under an emulator /proc shows the emulator's own signal masks";
    }
    Root().SetProp("ro.runmode", "factory");
    Root().MakeParents(bspserv::bdeph::kEphSocket);
    Root().MakeParents("/dev/socket/bd_factory");
    InstallService("main");
    const std::set<pid_t> before = Threads();
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr), 0);
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->PreInit(), 0);
    // The host blocks the signal before Init, as it must.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, nullptr), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_INFO, kTag, "accept socket start", 5000));
    const bsp::dev::unique_fd client = bsp::dev::ConnectLocal(bspserv::bdeph::kEphSocket);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(WaitLogCount(ANDROID_LOG_INFO, "accept socket start", 2, 5000));
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));

    std::vector<pid_t> started;
    for (const pid_t tid : Threads()) {
        if (before.count(tid) == 0) started.push_back(tid);
    }
    // Factory server, ephemeris accept, one reader, signal, service; a
    // thread that has ended since is not counted.
    int running = 0;
    for (const pid_t tid : started) {
        const int blocks = BlocksSigusr2(tid);
        EXPECT_NE(blocks, 0) << "thread " << tid;
        running += blocks == 1 ? 1 : 0;
    }
    EXPECT_GE(running, 5);
    bspserv::bdserver::StopAll();
}

// Init keeps its result whatever the caller's mask, and names an open
// SIGUSR2 in an error line; a caller that blocked it hears nothing.
TEST_F(BdSignalTest, InitNamesASigusr2LeftOpenInTheCallingThread) {
    const std::string warning =
        "Init: SIGUSR2 is not blocked in the calling thread; block it in every thread before "
        "Init, or the driver's signal ends the process";
    BDAdaptee* bd = BDAdaptee::GetInstance();
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked" : "open");
        LogCapture::Clear();
        int result = -1;
        std::thread caller([&] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR2);
            pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
            result = bd->Init();
        });
        caller.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, warning), blocked ? 0 : 1);
        ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));
    }
}

}  // namespace
}  // namespace bdtest
