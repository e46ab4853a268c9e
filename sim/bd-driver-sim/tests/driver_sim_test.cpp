// The driver simulator's signal: to the registered thread, never to ids that
// would reach other processes.
#include "sim/bd-driver-sim/driver_sim.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/chip_driver.h"

namespace {

using bsp::platform::ChipDriverNode;

// Gives each test a temporary root of its own with the simulator listening at dev/bd_chip in it.
// BSPADAPTEE_ROOT points there, so that a node opened as "/dev/bd_chip" meets this simulator and
// not a real device.
class BdDriverSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before any thread: a signal for this process must wait for sigwait.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR2);
        // Threads started later inherit this mask. Left unblocked, SIGUSR2 would take its default
        // action and end the whole test process.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
        // mkdtemp writes the final name over the X's, hence a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/bdsimXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("BSPADAPTEE_ROOT", m_dir.c_str(), 1);
        ASSERT_EQ(mkdir((m_dir + "/dev").c_str(), 0700), 0);
        ASSERT_TRUE(m_sim.Start(m_dir + "/dev/bd_chip"));
    }
    void TearDown() override {
        // From the inside out: rmdir takes only empty directories, so the socket file must go
        // before "dev", and "dev" before the root.
        m_sim.Stop();
        unlink((m_dir + "/dev/bd_chip").c_str());
        rmdir((m_dir + "/dev").c_str());
        rmdir(m_dir.c_str());
        unsetenv("BSPADAPTEE_ROOT");
    }

    // Sends the pair as the client would, two 32-bit words with the pid first. The ids go out
    // unchecked, so tests can register ones that name no single process.
    int Register(int32_t pid, int32_t tid) {
        ChipDriverNode node = ChipDriverNode::Open("/dev/bd_chip");
        int32_t ids[2] = {pid, tid};
        return node.Request(bdsim::kReqPidTid, ids, sizeof(ids));
    }

    std::string m_dir;
    bdsim::DriverSim m_sim;
};

TEST_F(BdDriverSimTest, ThreadTargetReachesTheRegisteredThread) {
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        // Registers from inside the waiter, so that gettid() is the id of the thread that will
        // wait.
        ASSERT_EQ(Register(getpid(), gettid()), 0);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR2);
        const timespec limit{10, 0};
        // The signal is blocked, so one raised between the registration and this call stays
        // pending and is still taken. The limit of ten seconds keeps a lost signal from hanging
        // the test.
        got = sigtimedwait(&set, nullptr, &limit) == SIGUSR2;
    });
    int32_t tid = 0;
    // Up to 500 rounds of 10 ms, about five seconds, for the waiter to register. The tid stays 0
    // if it never does.
    for (int i = 0; i < 500 && !m_sim.Registered(nullptr, &tid); ++i) {
        usleep(10000);
    }
    ASSERT_NE(tid, 0);
    EXPECT_TRUE(m_sim.RaiseSignal(bdsim::DriverSim::Target::kThread));
    waiter.join();
    EXPECT_TRUE(got);
}

TEST_F(BdDriverSimTest, IdsThatWouldReachOtherProcessesAreNotSignalled) {
    // Nothing is registered yet.
    EXPECT_FALSE(m_sim.RaiseSignal(bdsim::DriverSim::Target::kProcess));
    EXPECT_EQ(errno, ESRCH);
    // To kill(), pid 0 means the caller's process group and -1 every process it may signal, so
    // neither may be passed on.
    for (int32_t pid : {0, -1}) {
        ASSERT_EQ(Register(pid, 1), 0);
        EXPECT_FALSE(m_sim.RaiseSignal(bdsim::DriverSim::Target::kProcess)) << pid;
        EXPECT_EQ(errno, ESRCH);
    }
    ASSERT_EQ(Register(getpid(), 0), 0);
    EXPECT_FALSE(m_sim.RaiseSignal(bdsim::DriverSim::Target::kThread));
}

TEST_F(BdDriverSimTest, SetValuesAreAnsweredAndFailuresCarryTheirErrno) {
    m_sim.SetCounters({1, 2, 3, 4, 5, 6, 7, 8, 9});
    m_sim.SetGpio(3, 0, 0);
    ChipDriverNode node = ChipDriverNode::Open("/dev/bd_chip");
    int32_t words[9] = {};
    ASSERT_EQ(node.Request(bdsim::kReqDmdRecord, words, sizeof(words)), 0);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[8], 9);
    // Index 3, new status 1, extra 0: the line set above with status 0 must read back as 1.
    int32_t item[3] = {3, 1, 0};
    ASSERT_EQ(node.Request(bdsim::kReqGpioWrite, item, sizeof(item)), 0);
    bdsim::GpioLine line;
    ASSERT_TRUE(m_sim.GetGpio(3, &line));
    EXPECT_EQ(line.status, 1);
    item[0] = 4;
    EXPECT_EQ(node.Request(bdsim::kReqGpioWrite, item, sizeof(item)), -1);
    EXPECT_EQ(errno, EINVAL);
    // The same request succeeded above; the failure set here takes precedence over the stored
    // counters.
    m_sim.FailRequest(bdsim::kReqDmdRecord, EPERM);
    EXPECT_EQ(node.Request(bdsim::kReqDmdRecord, words, sizeof(words)), -1);
    EXPECT_EQ(errno, EPERM);
    // Refused requests are recorded too: one counter read, two GPIO writes and the failed read
    // make four, so index 3 is the last.
    const auto requests = m_sim.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].result, -1);
    EXPECT_EQ(requests[3].error, EPERM);
}

// The node's folder is made when missing; a stale socket is replaced, any
// other file at the path is left alone and refused.
TEST(BdDriverSimStart, MakesTheFolderAndReplacesOnlyASocket) {
    char tmpl[] = "/tmp/bdsimXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string node = dir + "/a/b/bd_chip";
    {
        bdsim::DriverSim sim;
        ASSERT_TRUE(sim.Start(node)) << std::strerror(errno);
    }
    // The socket file stays behind once the simulator is gone: a new one
    // takes its place.
    {
        bdsim::DriverSim sim;
        EXPECT_TRUE(sim.Start(node)) << std::strerror(errno);
    }
    // Swaps the socket for a regular file at the same path, which Start must refuse.
    ASSERT_EQ(unlink(node.c_str()), 0);
    FILE* f = std::fopen(node.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    {
        bdsim::DriverSim sim;
        EXPECT_FALSE(sim.Start(node));
    }
    // Still a regular file, so the refused Start neither deleted nor replaced it.
    struct stat st {};
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // With an error_code, remove_all reports failure without throwing, so a cleanup problem does
    // not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
