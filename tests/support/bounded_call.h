#ifndef BSPADAPTEE_TESTS_BOUNDED_CALL_H
#define BSPADAPTEE_TESTS_BOUNDED_CALL_H

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace bsptest {

// Runs fn on a thread of its own and waits for it at most `seconds`: a call
// that blocks fails the test instead of hanging it. A call that did not
// finish is left running on its thread, so fn must capture only what lives
// until the process ends, or the test must stop there.
template <typename Fn>
bool FinishesWithin(int seconds, Fn fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, fn]() mutable {
        fn();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_BOUNDED_CALL_H
