#include "common/fd_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "simulated_clock.h"

namespace {

using bsp::FdWait;

struct Pipe {
    int rd = -1;
    int wr = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        rd = fds[0];
        wr = fds[1];
    }
    ~Pipe() {
        if (rd >= 0) close(rd);
        if (wr >= 0) close(wr);
    }
};

TEST(CommonFdWait, ReadyAtOnceForDataOrAnEndedWriter) {
    const auto far = bsp::Deadline::After(std::chrono::seconds(30));
    {
        Pipe p;
        ASSERT_EQ(write(p.wr, "x", 1), 1);
        EXPECT_EQ(bsp::WaitReadable(p.rd, far), FdWait::kReady);
    }
    {
        Pipe p;
        close(p.wr);
        p.wr = -1;
        // A read then sees the end instead of blocking.
        EXPECT_EQ(bsp::WaitReadable(p.rd, far), FdWait::kReady);
    }
}

TEST(CommonFdWait, DescriptorNotOpenFails) {
    const auto far = bsp::Deadline::After(std::chrono::seconds(30));
    EXPECT_EQ(bsp::WaitReadable(-1, far), FdWait::kFailed);
    int closedFd;
    {
        Pipe p;
        closedFd = p.rd;
    }
    EXPECT_EQ(bsp::WaitReadable(closedFd, far), FdWait::kFailed);
}

// Nothing comes: the wait lasts until its deadline on the clock seam, and
// not a moment less.
TEST(CommonFdWait, SilentPeerTimesOutAtTheDeadline) {
    Pipe p;
    bsptest::SimulatedClock clock;
    auto result = std::async(std::launch::async, [&] {
        return bsp::WaitReadable(p.rd, bsp::Deadline::After(std::chrono::seconds(3)));
    });
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    EXPECT_EQ(result.get(), FdWait::kTimeout);
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(3));
}

// Data arriving during the wait ends it before the deadline.
TEST(CommonFdWait, DataDuringTheWaitEndsIt) {
    Pipe p;
    bsptest::SimulatedClock clock;
    auto result = std::async(std::launch::async, [&] {
        return bsp::WaitReadable(p.rd, bsp::Deadline::After(std::chrono::seconds(3)));
    });
    ASSERT_TRUE(clock.AwaitWaits(1));
    ASSERT_EQ(write(p.wr, "x", 1), 1);
    EXPECT_EQ(result.get(), FdWait::kReady);
}

}  // namespace
