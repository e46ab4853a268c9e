/*
 * Checks the results of waiting for a pipe to become readable: ready, timed out or failed. The
 * first tests use states that are settled before the wait begins; the others run the wait on a
 * second thread under a simulated clock, which moves only when the test moves it.
 */
#include "common/fd_wait.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "simulated_clock.h"

namespace {

using android::base::unique_fd;
using bsp::FdWait;

TEST(CommonFdWait, ReadyAtOnceForDataOrAnEndedWriter) {
    const auto far = bsp::Deadline::After(std::chrono::seconds(30));
    {
        unique_fd rd, wr;
        ASSERT_TRUE(android::base::Pipe(&rd, &wr));
        ASSERT_EQ(write(wr.get(), "x", 1), 1);
        EXPECT_EQ(bsp::WaitReadable(rd.get(), far), FdWait::kReady);
    }
    {
        unique_fd rd, wr;
        ASSERT_TRUE(android::base::Pipe(&rd, &wr));
        wr.reset();
        // A read then sees the end instead of blocking.
        EXPECT_EQ(bsp::WaitReadable(rd.get(), far), FdWait::kReady);
    }
}

TEST(CommonFdWait, DescriptorNotOpenFails) {
    const auto far = bsp::Deadline::After(std::chrono::seconds(30));
    // poll() skips negative descriptors instead of reporting them, so a wait built on it has to
    // catch this case itself.
    EXPECT_EQ(bsp::WaitReadable(-1, far), FdWait::kFailed);
    int closedFd;
    {
        unique_fd rd, wr;
        ASSERT_TRUE(android::base::Pipe(&rd, &wr));
        closedFd = rd.get();
    }
    // Nothing is opened after the pipe closes, so the number is not reused by another descriptor
    // here.
    EXPECT_EQ(bsp::WaitReadable(closedFd, far), FdWait::kFailed);
}

// Nothing comes: the wait lasts until its deadline on the clock seam, and
// not a moment less.
TEST(CommonFdWait, SilentPeerTimesOutAtTheDeadline) {
    unique_fd rd, wr;
    ASSERT_TRUE(android::base::Pipe(&rd, &wr));
    bsptest::SimulatedClock clock;
    auto result = std::async(std::launch::async, [&] {
        return bsp::WaitReadable(rd.get(), bsp::Deadline::After(std::chrono::seconds(3)));
    });
    // The worker takes its deadline itself, so the clock may move only once it waits; moved
    // earlier, it would shift the deadline too.
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Advance(std::chrono::milliseconds(2999));
    // A zero timeout only looks at the state: at 2999 ms the wait must still be running, and the
    // last millisecond ends it.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    EXPECT_EQ(result.get(), FdWait::kTimeout);
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(3));
}

// Data arriving during the wait ends it before the deadline.
TEST(CommonFdWait, DataDuringTheWaitEndsIt) {
    unique_fd rd, wr;
    ASSERT_TRUE(android::base::Pipe(&rd, &wr));
    bsptest::SimulatedClock clock;
    auto result = std::async(std::launch::async, [&] {
        return bsp::WaitReadable(rd.get(), bsp::Deadline::After(std::chrono::seconds(3)));
    });
    ASSERT_TRUE(clock.AwaitWaits(1));
    // The clock stands still from here, so only this byte can end the wait.
    ASSERT_EQ(write(wr.get(), "x", 1), 1);
    EXPECT_EQ(result.get(), FdWait::kReady);
}

}  // namespace
