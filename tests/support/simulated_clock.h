#ifndef BSPADAPTEE_TESTS_SIMULATED_CLOCK_H
#define BSPADAPTEE_TESTS_SIMULATED_CLOCK_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "platform/bsp_clock.h"

// Simulated time for one test, for tests linked to the room archives (the
// shared library keeps its clock to itself).
//
// While a SimulatedClock lives, the library's clocks stand still and move
// only when the test moves them, so a 20-second deadline passes in an
// instant and a wait that must not end yet cannot end by itself. Every
// deadline wait of the library (bsp::Deadline with bsp::PollUntil,
// WaitUntil, SemWaitUntil, SleepUntil) shows up while it waits, so the test
// waits for that event instead of sleeping:
//
//     bsptest::SimulatedClock clock;
//     std::thread caller([&] { result = adaptee->SndCommAtCmdMsg(...); });
//     ASSERT_TRUE(clock.AdvanceToNextDeadline());   // the 20-second wait ends
//     caller.join();
//
// Create it before the code under test starts a timed wait: a wait begun on
// the real clock keeps its real deadline. Waits the test itself makes (for a
// log line, a peer's bytes) stay on the real clock.
namespace bsptest {

class SimulatedClock {
public:
    using Ns = std::chrono::nanoseconds;
    // How long AwaitWaits and AdvanceToNextDeadline wait, in real time, for
    // the library to start a wait before they give up.
    static constexpr int64_t kRealBoundMs = 30000;

    // Both clocks stand still at their present readings.
    SimulatedClock() : SimulatedClock(Now(CLOCK_MONOTONIC)) {}
    // The monotonic clock starts at `monotonicStart` (time stamps a test
    // compares exactly); the real-time clock at its present reading.
    explicit SimulatedClock(Ns monotonicStart) {
        bsp::platform::simtime::Start(monotonicStart.count(), Now(CLOCK_REALTIME).count());
    }
    ~SimulatedClock() { bsp::platform::simtime::Stop(); }
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    void Advance(Ns span) { bsp::platform::simtime::Advance(span.count()); }
    // The time moved on since the clock was made; setting it may go back.
    Ns Elapsed() const { return Ns(bsp::platform::simtime::Elapsed()); }
    void SetElapsed(Ns elapsed) { bsp::platform::simtime::SetElapsed(elapsed.count()); }
    // Each reading of a clock moves time on by `step` afterwards.
    void StepPerRead(Ns step) { bsp::platform::simtime::SetStepPerRead(step.count()); }

    // True once at least `count` deadline waits are in progress.
    [[nodiscard]] bool AwaitWaits(size_t count = 1) {
        return bsp::platform::simtime::AwaitWaits(count, kRealBoundMs);
    }
    // Waits for a deadline wait to be in progress that has not ended yet,
    // then moves the clock to the end of the earliest such; false when none
    // started within the bound.
    [[nodiscard]] bool AdvanceToNextDeadline() {
        return bsp::platform::simtime::AdvanceToNextWaitEnd(kRealBoundMs);
    }

    // Runs `call` on a thread of its own, moves the clock to the end of the
    // first deadline it waits for, and returns what the call returns.
    template <typename F>
    auto RunPastDeadline(F&& call) {
        auto result = std::async(std::launch::async, std::forward<F>(call));
        EXPECT_TRUE(AdvanceToNextDeadline());
        return result.get();
    }

    // Runs `call` on a thread of its own, expecting it to end without its
    // deadline: should it still wait after `realBound`, the test fails and
    // the clock is moved on until the call ends, so a fault costs a failure,
    // not a test that never ends. What the call returns.
    template <typename F>
    auto RunWithoutDeadline(F&& call,
                            std::chrono::milliseconds realBound = std::chrono::seconds(5)) {
        auto result = std::async(std::launch::async, std::forward<F>(call));
        if (result.wait_for(realBound) != std::future_status::ready) {
            ADD_FAILURE() << "the call still waits: it was to end without its deadline";
            while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
                   AdvanceToNextDeadline()) {
            }
        }
        return result.get();
    }

    // Runs `call` on a thread of its own and moves the clock to the end of
    // each deadline it waits for, until it returns; what it returns, or
    // nullopt when it is still held after kRealBoundMs with no deadline wait
    // in progress. It then stays on its thread: `call` must own what it uses.
    template <typename F>
    auto RunThroughDeadlines(F call) -> std::optional<decltype(call())> {
        std::packaged_task<decltype(call())()> task(std::move(call));
        auto result = task.get_future();
        std::thread(std::move(task)).detach();
        auto lastWait = std::chrono::steady_clock::now();
        while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            if (bsp::platform::simtime::AdvanceToNextWaitEnd(0)) {
                lastWait = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastWait >=
                       std::chrono::milliseconds(kRealBoundMs)) {
                return std::nullopt;
            }
        }
        return result.get();
    }

private:
    static Ns Now(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return std::chrono::seconds(now.tv_sec) + Ns(now.tv_nsec);
    }
};

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_SIMULATED_CLOCK_H
