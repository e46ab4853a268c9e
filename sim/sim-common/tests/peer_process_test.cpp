// A peer as a process of its own, with the driver simulator as the peer: it
// answers each stdin line on stdout, ends at the end of its stdin and says
// on stderr why it cannot listen.
#include "sim/sim-common/peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using simcommon::PeerProcess;

// Bound in milliseconds for the waits on a running peer. Half of it also serves below as proof
// that a wait ended early.
constexpr int kLineMs = 20000;

// Gives each test a new folder, so that a socket or file left by one test cannot disturb another.
class PeerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/peerprocXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Socket() const { return m_dir + "/bd_chip"; }

    std::string m_dir;
};

// Both commands are sent before an answer is read, so the kept lines must show the order: "status
// 3" gives "ok" and "bogus" gives "bad command: bogus".
TEST_F(PeerProcessTest, LinesGoBothWaysInOrderAndAStopIsNotReported) {
    PeerProcess driver("driver simulator");
    // The handlers may run on a thread other than the test's, so both lists are used under this
    // lock.
    std::mutex lock;
    std::vector<std::string> handed;
    std::vector<std::string> ends;
    driver.OnStdout([&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        handed.push_back(line);
    });
    driver.OnEnded([&](const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        ends.push_back(cause);
    });
    std::string why;
    ASSERT_TRUE(driver.Start(BD_DRIVER_SIM_EXE, {"--socket", Socket()}, &why)) << why;
    EXPECT_EQ(driver.WaitLine("listening ", kLineMs), "listening " + Socket());
    ASSERT_TRUE(driver.Tell("status 3"));
    ASSERT_TRUE(driver.Tell("bogus"));
    // The next line with the prefix, the ones between passed over.
    EXPECT_EQ(driver.WaitLine("bad command", kLineMs), "bad command: bogus");
    // WaitLine has already passed over "ok" on its way to the later line, so this must search the
    // lines kept and not just new ones.
    EXPECT_TRUE(driver.WaitOutLine("ok", kLineMs)) << "a line already taken is still seen";
    EXPECT_TRUE(driver.Running());

    // An end that was asked for must leave the peer neither running nor failed, and the end
    // handler uncalled.
    driver.Stop();
    EXPECT_FALSE(driver.Running());
    EXPECT_FALSE(driver.Failed());
    EXPECT_FALSE(driver.Tell("status 4")) << "its stdin is gone with it";
    const std::vector<std::string> lines = {"listening " + Socket(), "ok", "bad command: bogus"};
    // Lines that WaitLine took stay in OutLines, and the handler must have been given the same
    // ones in the same order.
    EXPECT_EQ(driver.OutLines(), lines);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(handed, lines);
    // The message is evaluated only when the check fails, and then the list has a first entry.
    EXPECT_TRUE(ends.empty()) << ends.front();
}

TEST_F(PeerProcessTest, AnEndOnItsOwnIsReportedOnceWithItsLastStderrLine) {
    PeerProcess driver("driver simulator");
    std::mutex lock;
    std::vector<std::string> ends;
    driver.OnEnded([&](const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        ends.push_back(cause);
    });
    // The simulator makes a missing folder: a file in the way stops it.
    const std::string blocker = m_dir + "/a-file";
    // An empty regular file. A path below it cannot be created, which gives the "Not a directory"
    // in the expected report.
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string nowhere = blocker + "/bd_chip";
    ASSERT_TRUE(driver.Start(BD_DRIVER_SIM_EXE, {"--socket", nowhere}));
    EXPECT_EQ(driver.WaitLine("listening ", kLineMs), "") << "no wait past its end";
    // The peer has ended by now, so a wait for text it never wrote must return early: under 10 of
    // the 20 seconds allowed.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.WaitErr("listening", kLineMs));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kLineMs / 2))
        << "no wait on stderr past its end";
    EXPECT_TRUE(driver.WaitErr("cannot listen at", kLineMs)) << "what it wrote is still seen";
    ASSERT_TRUE(driver.WaitEnded(kLineMs));
    EXPECT_TRUE(driver.Failed());
    EXPECT_EQ(driver.ExitStatus(), 2);
    EXPECT_EQ(driver.How(), "exited early with status 2");
    driver.Stop();  // the report has run once the reader is done
    std::lock_guard<std::mutex> guard(lock);
    // The handler gets the text of How, a colon and the last stderr line, in a single call.
    EXPECT_EQ(ends, std::vector<std::string>{"exited early with status 2: bd-driver-sim: cannot "
                                             "listen at " +
                                             nowhere + ": Not a directory"});
}

TEST_F(PeerProcessTest, RunToEndTakesItsInputAndGathersItsOutput) {
    std::vector<std::string> errLines;
    // The simulator ends when its stdin does, so status 0 also shows that RunToEnd closes stdin
    // after the two input lines.
    const simcommon::Finished done = simcommon::RunToEnd(
        "driver simulator", BD_DRIVER_SIM_EXE, {"--socket", Socket()}, 60000, "status 3\nraise\n",
        [&](const std::string& line) { errLines.push_back(line); });
    EXPECT_EQ(done.status, 0) << done.why << done.err;
    EXPECT_EQ(done.OutLines(),
              (std::vector<std::string>{"listening " + Socket(), "ok", "bad command: raise"}));
    EXPECT_TRUE(errLines.empty());

    // A refused option ends the program with status 2. The usage text must be gathered in err even
    // though no line handler is given.
    const simcommon::Finished failed =
        simcommon::RunToEnd("driver simulator", BD_DRIVER_SIM_EXE, {"--bogus"}, 60000, "", nullptr);
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("usage: bd-driver-sim"), std::string::npos) << failed.err;
}

// A program that has stopped reading fills its stdin; a write then gives up
// at its bound instead of holding the caller.
TEST_F(PeerProcessTest, AWriteToAProgramThatStoppedReadingEndsAtItsBound) {
    PeerProcess driver("driver simulator");
    ASSERT_TRUE(driver.Start(BD_DRIVER_SIM_EXE, {"--socket", Socket()}));
    ASSERT_EQ(driver.WaitLine("listening ", kLineMs), "listening " + Socket());
    // SIGSTOP cannot be caught or ignored, so the peer stops reading while its end of stdin stays
    // open.
    ASSERT_EQ(kill(driver.Pid(), SIGSTOP), 0);
    const auto before = std::chrono::steady_clock::now();
    // 16 MiB, meant to be far more than the buffers between the two processes take, so that the
    // write has to wait for room.
    EXPECT_FALSE(driver.Write(std::string(size_t{16} << 20, '\n')));
    const auto took = std::chrono::steady_clock::now() - before;
    // The lower bound shows that the write waited and did not fail at once, the upper one that it
    // gave up.
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(15));
    // A stopped process cannot act on the end of its input or on a signal it handles, so it is
    // continued before Stop.
    kill(driver.Pid(), SIGCONT);
    driver.Stop();
}

TEST_F(PeerProcessTest, AProgramThatCannotStartSaysWhy) {
    if (std::getenv("BSPADAPTEE_EMULATOR") != nullptr) {
        GTEST_SKIP() << "the emulator starts, and then fails to run the program";
    }
    PeerProcess missing("factory tool");
    std::string why;
    // The folder is new and empty, so the program is certain to be missing.
    EXPECT_FALSE(missing.Start(m_dir + "/no-such-program", {}, &why));
    EXPECT_EQ(why, "the factory tool cannot be started: " + m_dir +
                       "/no-such-program: No such file or directory");
    EXPECT_FALSE(missing.Running());
    const simcommon::Finished none =
        simcommon::RunToEnd("factory tool", m_dir + "/no-such-program", {}, 1000);
    // No exit code can be -1, so it marks a program that never started. The reason has the same
    // words as the one from Start.
    EXPECT_EQ(none.status, -1);
    EXPECT_EQ(none.why, why);
}

}  // namespace
