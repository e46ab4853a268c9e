// The AT pass-through round trip against the bare socket ping-pong of the
// core benchmark, in one run. HandleSendAtMsg sends "ATA\r\n" in a 0x80001
// frame, the simulator answers 0x80002 with "\r\nOK\r\n", the receive loop's
// MsgDispatch stores the answer and wakes the waiting caller through the
// condition variable: the same bytes each way as the bare ping-pong.
//
// Measured as the core benchmark's round trip: bare and adapter set-ups
// side by side, taking turns in short blocks, each round's ratio comparing
// two neighbours in time, the threads of both on the same cores in a round,
// round trips timed one by one from rest (bench_support.h). The caller waits
// in the library as it always does: a short spin, then the condition
// variable. A second pair puts the adapter against the bare responder, to
// tell the adapter's share from the simulator's. Heap allocations are
// counted per exchange, on the caller's thread and on the receive thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/tt/bench_support.h"
#include "tt_adaptee.h"

namespace {

using bspserv::TTAdaptee;
using namespace ttbench;

// HandleSendAtMsg adds the line end: the payload of the bare request.
constexpr char kCommand[] = "ATA";

int IgnoreMsg(bool, unsigned int, char*) {
    return 0;
}
int IgnoreInternal(BSP_Payload&) {
    return 0;
}

// One synchronous exchange per round trip; an answer other than the
// expected one fails it.
class AtPingPong {
public:
    AtPingPong(TTAdaptee* tt, Peer peer)
        // The simulator's own pass-through answer is "OK": this gives it the
        // bare answer's bytes.
        : m_tt(tt), m_link(tt, peer, {"answer 0x80001 ok"}, &m_receiveAllocs) {}
    bool ok() const { return m_link.ok(); }
    bool RoundTrip() {
        CountAllocsInto(&m_callerAllocs);
        const int result = m_tt->HandleSendAtMsg(kCommand, m_answer);
        CountAllocsInto(nullptr);
        ++m_exchanges;
        return result == 0 && m_answer == kAnswerText;
    }
    double CallerAllocsPerExchange() const { return PerExchange(m_callerAllocs.load()); }
    double ReceiveAllocsPerExchange() const { return PerExchange(m_receiveAllocs.load()); }

private:
    double PerExchange(uint64_t allocs) const {
        return m_exchanges ? static_cast<double>(allocs) / static_cast<double>(m_exchanges) : 0.0;
    }
    std::atomic<uint64_t> m_callerAllocs{0};
    std::atomic<uint64_t> m_receiveAllocs{0};  // outlives the receive loop
    TTAdaptee* m_tt;
    AdapterLink m_link;
    std::string m_answer;
    uint64_t m_exchanges = 0;
};

void AtRoundTripPaired(benchmark::State& state, TTAdaptee* tt, Peer peer) {
    AtPingPong adapter(tt, peer);
    if (PairedRoundTrips(state, adapter)) {
        state.counters["caller_allocs"] = adapter.CallerAllocsPerExchange();
        state.counters["receive_allocs"] = adapter.ReceiveAllocsPerExchange();
    }
}

void PrintRatios(const CounterReporter& r) {
    std::printf(
        "\nMedians of %d alternating rounds in one run (quartiles of the rounds' ratios):\n",
        kRoundTripRounds);
    r.PrintRoundTrip("AtRoundTrip/Paired", "AT + simulator", " (target <= 1.25)");
    r.PrintRoundTrip("AtRoundTrip/PairedBareStack", "AT + bare stack", "");
    if (AllocsCounted()) {
        std::printf("heap allocations per AT exchange: caller %.2f, receive thread %.2f\n",
                    r.Get("AtRoundTrip/Paired", "caller_allocs"),
                    r.Get("AtRoundTrip/Paired", "receive_allocs"));
    } else {
        std::printf("heap allocations not counted in a sanitizer build\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunTtBenchmarks(
        argc, argv, &IgnoreMsg, &IgnoreInternal,
        [](TTAdaptee* tt) {
            benchmark::RegisterBenchmark(
                "AtRoundTrip/Paired",
                [tt](benchmark::State& s) { AtRoundTripPaired(s, tt, Peer::kSimulator); })
                ->Iterations(1)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                "AtRoundTrip/PairedBareStack",
                [tt](benchmark::State& s) { AtRoundTripPaired(s, tt, Peer::kBareStack); })
                ->Iterations(1)
                ->UseRealTime();
        },
        &PrintRatios);
}
