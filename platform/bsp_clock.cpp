/*
 * Serves clock readings either from clock_gettime or, while an atomic flag is up, from a
 * simulation held in one mutex-guarded object. Simulated time is a fixed start for each clock plus
 * one shared elapsed count, so both clocks move together. Timed waits made while the flag is up
 * register their deadlines as elapsed values, and the test side blocks until such deadlines
 * appear, then moves the count onto them.
 */
#include "platform/bsp_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace bsp::platform {
namespace {

constexpr int64_t kNsPerSec = 1000000000LL;
// How long a wait blocks in one go while time is simulated: short enough
// that a test advancing the clock sees the wait end at once.
constexpr int64_t kSimulatedSliceNs = 1000000LL;

int64_t ToNs(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

// Keeps tv_nsec within 0 to 999999999 for times before the epoch too. Division truncates toward
// zero, so -1 ns first gives 0 s and -1 ns, then becomes -1 s and 999999999 ns.
timespec FromNs(int64_t ns) {
    int64_t sec = ns / kNsPerSec;
    int64_t rest = ns % kNsPerSec;
    if (rest < 0) {
        rest += kNsPerSec;
        sec -= 1;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rest)};
}

// Read without the lock on every clock reading, so the real clock costs
// one load more than clock_gettime.
std::atomic<bool> g_active{false};

struct Simulation {
    std::mutex lock;
    std::condition_variable waitsChanged;
    int64_t monotonicStart = 0;
    int64_t realtimeStart = 0;
    int64_t elapsed = 0;
    int64_t stepPerRead = 0;
    // A multiset, because two waits may end at the same moment and each needs an entry of its own.
    std::multiset<int64_t> waitEnds;
};

Simulation& Sim() {
    static Simulation* const sim = new Simulation();  // never destroyed: threads may outlive main
    return *sim;
}

// The simulated reading of a clock, or false on the real clock.
bool SimulatedNow(clockid_t clock, timespec* now) {
    if (!g_active.load(std::memory_order_acquire)) {
        return false;
    }
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    const int64_t start = clock == CLOCK_MONOTONIC ? sim.monotonicStart : sim.realtimeStart;
    *now = FromNs(start + sim.elapsed);
    // Stepping after the reading means the first one is unshifted: with a step of 5, successive
    // readings are start, start + 5, start + 10.
    sim.elapsed += sim.stepPerRead;
    return true;
}

timespec Now(clockid_t clock) {
    timespec now{};
    if (!SimulatedNow(clock, &now)) {
        clock_gettime(clock, &now);
    }
    return now;
}

}  // namespace

timespec MonotonicNow() {
    return Now(CLOCK_MONOTONIC);
}

timespec RealtimeNow() {
    return Now(CLOCK_REALTIME);
}

// Under simulation, 5000000 ns left yields a slice of 1000000, while 300000 left is returned
// unchanged.
int64_t WaitSliceNs(int64_t remainingNs) {
    if (remainingNs <= 0) {
        return 0;
    }
    if (g_active.load(std::memory_order_acquire) && remainingNs > kSimulatedSliceNs) {
        return kSimulatedSliceNs;
    }
    return remainingNs;
}

TimedWaitMark::TimedWaitMark(clockid_t clock, const timespec& when) {
    if (!g_active.load(std::memory_order_acquire)) {
        return;
    }
    Simulation& sim = Sim();
    {
        std::lock_guard<std::mutex> guard(sim.lock);
        const int64_t start = clock == CLOCK_MONOTONIC ? sim.monotonicStart : sim.realtimeStart;
        // Subtracting the clock's own start makes deadlines of both clocks comparable in one set:
        // a start of 10 s and a deadline of 12 s give 2000000000.
        m_endsAt = ToNs(when) - start;
        sim.waitEnds.insert(m_endsAt);
        m_marked = true;
    }
    sim.waitsChanged.notify_all();
}

TimedWaitMark::~TimedWaitMark() {
    // Tests the mark's own flag, not the global one, so a mark made under simulation still removes
    // its entry after Stop.
    if (!m_marked) {
        return;
    }
    Simulation& sim = Sim();
    {
        std::lock_guard<std::mutex> guard(sim.lock);
        const auto it = sim.waitEnds.find(m_endsAt);
        if (it != sim.waitEnds.end()) {
            // Erases through the iterator; erasing by value would also drop the entries of other
            // waits with the same end.
            sim.waitEnds.erase(it);
        }
    }
    sim.waitsChanged.notify_all();
}

namespace simtime {

void Start(int64_t monotonicNs, int64_t realtimeNs) {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    sim.monotonicStart = monotonicNs;
    sim.realtimeStart = realtimeNs;
    sim.elapsed = 0;
    sim.stepPerRead = 0;
    // Raised while the lock is held, so a thread that sees the flag must still wait for the lock
    // and then finds the new starts.
    g_active.store(true, std::memory_order_release);
}

void Stop() {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    g_active.store(false, std::memory_order_release);
    sim.stepPerRead = 0;
}

bool Active() {
    return g_active.load(std::memory_order_acquire);
}

void Advance(int64_t ns) {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    sim.elapsed += ns;
}

int64_t Elapsed() {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    return sim.elapsed;
}

void SetElapsed(int64_t ns) {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    sim.elapsed = ns;
}

void SetStepPerRead(int64_t ns) {
    Simulation& sim = Sim();
    std::lock_guard<std::mutex> guard(sim.lock);
    sim.stepPerRead = ns;
}

// Counts the marks still alive, including those whose deadline has already passed. A count of 0
// returns true at once.
bool AwaitWaits(size_t count, int64_t realBoundMs) {
    Simulation& sim = Sim();
    std::unique_lock<std::mutex> guard(sim.lock);
    return sim.waitsChanged.wait_for(guard, std::chrono::milliseconds(realBoundMs),
                                     [&] { return sim.waitEnds.size() >= count; });
}

bool AdvanceToNextWaitEnd(int64_t realBoundMs) {
    Simulation& sim = Sim();
    std::unique_lock<std::mutex> guard(sim.lock);
    // Strictly later than now, so waits that have ended but not yet removed their mark are passed
    // over: at 100 with ends 100, 250 and 400, time moves to 250.
    const auto pending = [&] { return sim.waitEnds.upper_bound(sim.elapsed); };
    if (!sim.waitsChanged.wait_for(guard, std::chrono::milliseconds(realBoundMs),
                                   [&] { return pending() != sim.waitEnds.end(); })) {
        return false;
    }
    sim.elapsed = *pending();
    return true;
}

}  // namespace simtime

}  // namespace bsp::platform
