// The TT link against bare stream sockets, in one run:
//  - RoundTrip: one request frame through EncodeGenFrameAndSend, the
//    simulator's answer, the receive loop, MsgDispatch and the host
//    callback; against a bare ping-pong of the same bytes with the same
//    two-read framing (header, then body) on both ends. A third case puts
//    the adapter against the bare responder, to tell the adapter's share
//    from the simulator's.
//  - ReceiveRate: frames per second through TTRecvThreadHandler and
//    MsgDispatch against a bare two-read loop, fed by the same writer.
//  - Heap allocations on the receive thread, counted per received frame.
// The headline ratios come from the Paired cases: the bare and the adapter
// set-ups live side by side and take turns in short blocks, each round's
// ratio comparing two neighbours in time, the threads of both on the same
// cores in a round and on others in the next; round trips are timed one by
// one from rest (bench_support.h). The cases that follow run each set-up
// alone, for reference. The host thread waits for the callback by spinning
// while the bare client waits in its read: each round trip has two
// wake-ups, the peer's and the reader's, in both set-ups.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/tt/bench_support.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "tt_adaptee.h"

namespace {

using bspserv::TTAdaptee;
using namespace ttbench;

constexpr uint32_t kIndType = 0x10304;
constexpr int kFramesPerBatch = 2000;
constexpr int kReceiveRounds = 41;
constexpr Block kBatchBlock{4};

// --- The host side of the adapter ---------------------------------------

std::atomic<uint64_t> g_answers{0};
std::atomic<uint64_t> g_inds{0};
int OnMsg(bool isInd, unsigned int type, char*) {
    if (isInd) {
        g_inds.fetch_add(1, std::memory_order_release);
    } else if (type == kAnswerType) {
        g_answers.fetch_add(1, std::memory_order_release);
    }
    return 0;
}

int OnInternal(BSP_Payload&) {
    return 0;
}

// --- Round trip -----------------------------------------------------------

// The request through the adapter, the answer through its receive loop and
// the host callback.
class AdapterPingPong {
public:
    AdapterPingPong(TTAdaptee* tt, Peer peer) : m_tt(tt), m_link(tt, peer) {
        m_expect = g_answers.load();
    }
    bool ok() const { return m_link.ok(); }
    bool RoundTrip() {
        if (m_tt->EncodeGenFrameAndSend(0, kRequestType, sizeof(kRequestText) - 1, kRequestText) !=
            0) {
            return false;
        }
        WaitUntil(g_answers, ++m_expect);
        return true;
    }

private:
    TTAdaptee* m_tt;
    AdapterLink m_link;
    uint64_t m_expect = 0;
};

template <typename PingPong>
void RunRoundTrips(benchmark::State& state, PingPong& p) {
    if (!p.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!p.RoundTrip()) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

void RoundTripBare(benchmark::State& state) {
    BarePingPong p;
    RunRoundTrips(state, p);
}

void RoundTripAdapter(benchmark::State& state, TTAdaptee* tt, Peer peer) {
    AdapterPingPong p(tt, peer);
    RunRoundTrips(state, p);
}

void RoundTripPaired(benchmark::State& state, TTAdaptee* tt) {
    AdapterPingPong adapter(tt, Peer::kSimulator);
    PairedRoundTrips(state, adapter);
}

// --- Receive rate -----------------------------------------------------------

const std::string& IndicationBatch() {
    static const std::string batch = [] {
        std::string b;
        const std::string one = ttsim::EncodeFrame(kIndType, 0, "+CIEV: 1,5\r\n");
        for (int i = 0; i < kFramesPerBatch; ++i) {
            b += one;
        }
        return b;
    }();
    return batch;
}

// A bare two-read loop on its own thread, fed through a socket.
class BareReader {
public:
    BareReader() : m_stack(BarePath()) {
        if (!m_stack.Listen()) {
            return;
        }
        m_reader = m_stack.Connect();
        m_writer = m_stack.Accept();
        if (!ok()) {
            return;
        }
        m_loop = StartInRole(Role::kReader, [this] {
            char buf[1025];
            while (ReadFrame(m_reader.get(), buf)) {
                uint32_t len;
                std::memcpy(&len, buf + 4, sizeof(len));
                buf[12 + len] = '\0';
                benchmark::DoNotOptimize(buf);
                m_frames.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~BareReader() {
        shutdown(m_writer.get(), SHUT_RDWR);
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    bool ok() const { return m_reader.ok() && m_writer.ok(); }
    bool Batch() {
        const std::string& batch = IndicationBatch();
        if (!WriteFull(m_writer.get(), batch.data(), batch.size())) {
            return false;
        }
        m_expect += kFramesPerBatch;
        WaitUntil(m_frames, m_expect);
        return true;
    }
    uint64_t Frames() const { return m_expect; }

private:
    BareStack m_stack;
    unique_fd m_reader;
    unique_fd m_writer;
    std::thread m_loop;
    std::atomic<uint64_t> m_frames{0};
    uint64_t m_expect = 0;
};

// TTRecvThreadHandler fed the same way, its receive thread's heap
// allocations counted.
class AdapterReader {
public:
    explicit AdapterReader(TTAdaptee* tt) : m_stack(SocketPath()) {
        if (!m_stack.Listen()) {
            return;
        }
        m_receiver = std::make_unique<Receiver>(tt, &m_allocs);
        m_writer = m_stack.Accept();
        m_ok = m_writer.ok() && m_receiver->WaitConnected();
        m_expect = m_first = g_inds.load();
        m_allocsBefore = m_allocs.load();
    }
    bool ok() const { return m_ok; }
    bool Batch() {
        const std::string& batch = IndicationBatch();
        if (!WriteFull(m_writer.get(), batch.data(), batch.size())) {
            return false;
        }
        m_expect += kFramesPerBatch;
        WaitUntil(g_inds, m_expect);
        return true;
    }
    uint64_t Frames() const { return m_expect - m_first; }
    double AllocsPerFrame() const {
        const uint64_t frames = Frames();
        return frames ? static_cast<double>(m_allocs.load() - m_allocsBefore) /
                            static_cast<double>(frames)
                      : 0.0;
    }

private:
    std::atomic<uint64_t> m_allocs{0};  // outlives the receive loop
    BareStack m_stack;
    unique_fd m_writer;  // declared before the receiver: outlives its loop
    std::unique_ptr<Receiver> m_receiver;
    bool m_ok = false;
    uint64_t m_first = 0;
    uint64_t m_expect = 0;
    uint64_t m_allocsBefore = 0;
};

template <typename Reader>
void RunBatches(benchmark::State& state, Reader& r) {
    if (!r.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!r.Batch()) {
            state.SkipWithError("feeding failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(r.Frames()));
}

void ReceiveRateBare(benchmark::State& state) {
    BareReader r;
    RunBatches(state, r);
}

void ReceiveRateAdapter(benchmark::State& state, TTAdaptee* tt) {
    AdapterReader r(tt);
    RunBatches(state, r);
    state.counters["allocs_per_frame"] = r.AllocsPerFrame();
}

double FramesPerSecond(double nsPerBatch) {
    return 1e9 * kFramesPerBatch / nsPerBatch;
}

void ReceiveRatePaired(benchmark::State& state, TTAdaptee* tt) {
    BareReader bare;
    AdapterReader adapter(tt);
    if (!bare.ok() || !adapter.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    PairedTimes t;
    for (auto _ : state) {
        if (!RunPaired(
                kReceiveRounds, kBatchBlock, [&] { return bare.Batch(); },
                [&] { return adapter.Batch(); }, &t)) {
            state.SkipWithError("feeding failed");
            return;
        }
    }
    // Rate ratio, adapter frames/s over bare frames/s: the inverse of the
    // time ratio, round by round.
    std::vector<double> rateRatios;
    for (double r : t.ratios) {
        rateRatios.push_back(1.0 / r);
    }
    state.counters["bare_fps"] = FramesPerSecond(Median(t.bareNs));
    state.counters["adapter_fps"] = FramesPerSecond(Median(t.adapterNs));
    state.counters["ratio"] = Median(rateRatios);
    state.counters["ratio_q1"] = Quantile(rateRatios, 0.25);
    state.counters["ratio_q3"] = Quantile(rateRatios, 0.75);
    state.counters["allocs_per_frame"] = adapter.AllocsPerFrame();
}

void PrintRatios(const CounterReporter& r) {
    std::printf(
        "\nMedians of the alternating rounds in one run (quartiles of the rounds' ratios):\n");
    r.PrintRoundTrip("RoundTrip/Paired", "round trip + simulator", " (target <= 1.10)");
    std::printf(
        "%-24s bare %.0f frames/s, adapter %.0f frames/s: ratio %.3f [%.3f-%.3f] "
        "(target >= 0.90)\n",
        "receive rate", r.Get("ReceiveRate/Paired", "bare_fps"),
        r.Get("ReceiveRate/Paired", "adapter_fps"), r.Get("ReceiveRate/Paired", "ratio"),
        r.Get("ReceiveRate/Paired", "ratio_q1"), r.Get("ReceiveRate/Paired", "ratio_q3"));
    if (AllocsCounted()) {
        std::printf("heap allocations per received frame: %.4f (target 0)\n",
                    r.Get("ReceiveRate/Paired", "allocs_per_frame"));
    } else {
        std::printf("heap allocations not counted in a sanitizer build\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunTtBenchmarks(
        argc, argv, &OnMsg, &OnInternal,
        [](TTAdaptee* tt) {
            // The headline pairs first, then each case alone for reference.
            benchmark::RegisterBenchmark("RoundTrip/Paired",
                                         [tt](benchmark::State& s) { RoundTripPaired(s, tt); })
                ->Iterations(1)
                ->UseRealTime();
            benchmark::RegisterBenchmark("ReceiveRate/Paired",
                                         [tt](benchmark::State& s) { ReceiveRatePaired(s, tt); })
                ->Iterations(1)
                ->UseRealTime();
            benchmark::RegisterBenchmark("RoundTrip/Bare", RoundTripBare)->UseRealTime()->MinTime(0.3);
            benchmark::RegisterBenchmark(
                "RoundTrip/Adapter",
                [tt](benchmark::State& s) { RoundTripAdapter(s, tt, Peer::kSimulator); })
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark(
                "RoundTrip/AdapterBareStack",
                [tt](benchmark::State& s) { RoundTripAdapter(s, tt, Peer::kBareStack); })
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark("ReceiveRate/Bare", ReceiveRateBare)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark("ReceiveRate/Adapter",
                                         [tt](benchmark::State& s) { ReceiveRateAdapter(s, tt); })
                ->UseRealTime()
                ->MinTime(0.3);
        },
        &PrintRatios);
}
