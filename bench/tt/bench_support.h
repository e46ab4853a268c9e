#ifndef BSPADAPTEE_BENCH_TT_BENCH_SUPPORT_H
#define BSPADAPTEE_BENCH_TT_BENCH_SUPPORT_H

// What the TT benchmarks share: the bare stream-socket set-ups they are
// measured against, the adapter linked to a peer with its receive loop
// running, the threads' cores, paired alternating rounds and their medians.
//
// Linking bench_support.cpp into a benchmark also gives it a log sink that
// formats every line into a stack buffer and drops it (the cost of building
// each line stays in, the I/O of a log daemon does not), and a heap
// allocation counter per thread.
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/alloc_counter.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "tt_adaptee.h"

namespace ttbench {

using android::base::unique_fd;

// The bytes of the bare ping-pong: "ATA" out, "\r\nOK\r\n" back.
inline constexpr uint32_t kRequestType = 0x10311;
inline constexpr uint32_t kAnswerType = kRequestType + 1;
inline constexpr char kRequestText[] = "ATA\r\n";
inline constexpr char kAnswerText[] = "\r\nOK\r\n";

// --- Heap allocations (bench/alloc_counter.h) ------------------------------

using bspbench::AllocsCounted;
using bspbench::CountAllocsInto;

// --- Files, cores, sockets --------------------------------------------------

// A fresh device root in BSPADAPTEE_ROOT with its dev/socket folder; removed
// again when the benchmark ends.
class BenchRoot {
public:
    BenchRoot();
    ~BenchRoot();
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Every thread of every case has a role. In each round of a paired case
// the roles sit on three distinct cores, the same for the bare and the
// adapter set-up, so every wake-up of a round trip crosses cores in both;
// from round to round the roles move to other cores. On a virtual machine
// how fast a core wakes a thread depends on where the host runs it, and that
// holds for seconds: a run on one fixed set of cores measures that set, a
// run over many sets measures the code.
enum class Role {
    kHost,    // the benchmark's thread: the bare client, the adapter's host
    kPeer,    // the bare responder, the simulator
    kReader,  // the adapter's receive loop, the bare read loop
};

// Takes the cores this process may use and gives the calling thread the
// host role.
void SetUpRoles();
// Moves every role to the cores of the given round.
void PlaceRoles(int round);

// The calling thread takes a role (runs on its core and follows it) until
// LeaveRole.
void TakeRole(Role role);
void LeaveRole();

template <typename F>
std::thread StartInRole(Role role, F&& f) {
    return std::thread([role, f = std::forward<F>(f)]() mutable {
        TakeRole(role);
        f();
        LeaveRole();
    });
}

// The threads another object started since a snapshot of the process's
// threads take a role, until this is destroyed.
class AdoptedThreads {
public:
    AdoptedThreads() = default;
    ~AdoptedThreads();
    AdoptedThreads(const AdoptedThreads&) = delete;
    AdoptedThreads& operator=(const AdoptedThreads&) = delete;
    static std::vector<int> Snapshot();
    void Adopt(Role role, const std::vector<int>& before);

private:
    std::vector<int> m_tids;
};

// The stack's socket, and the bare set-ups' socket beside it so that both
// can run at once.
std::string SocketPath();
std::string BarePath();

bool WriteFull(int fd, const char* buf, size_t len);
// Reads one frame with two reads (header, then body) into buf, which holds
// at least 1025 bytes.
bool ReadFrame(int fd, char* buf);

// A listening socket at a path; accepts clients one by one.
class BareStack {
public:
    explicit BareStack(std::string path);
    ~BareStack();
    BareStack(const BareStack&) = delete;
    BareStack& operator=(const BareStack&) = delete;
    bool Listen();
    unique_fd Accept();
    unique_fd Connect();

private:
    std::string m_path;
    unique_fd m_listener;
};

// Answers every frame, read with two reads, with its type + 1, its slot and
// "\r\nOK\r\n", until the peer leaves.
void BareResponder(int fd);

// --- Round trips --------------------------------------------------------------

// Client and responder on a bare socket pair, both with two-read framing:
// the round trip every adapter round trip is measured against.
class BarePingPong {
public:
    BarePingPong();
    ~BarePingPong();
    BarePingPong(const BarePingPong&) = delete;
    BarePingPong& operator=(const BarePingPong&) = delete;
    bool ok() const { return m_client.ok() && m_server.ok(); }
    bool RoundTrip();

private:
    BareStack m_stack;
    unique_fd m_client;
    unique_fd m_server;
    std::thread m_responder;
    const std::string m_request;
    char m_buf[1025];
};

// The receive loop as the host runs it, for the length of one case; its
// heap allocations go to *allocs when that is given.
class Receiver {
public:
    Receiver(bspserv::TTAdaptee* tt, std::atomic<uint64_t>* allocs);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    bool WaitConnected();

private:
    bspserv::TTAdaptee* m_tt;
    std::thread m_thread;
};

// The peer an adapter case talks to.
enum class Peer {
    kSimulator,  // the stack simulator, answering on its own thread
    kBareStack,  // BareResponder on the stack's socket
};

// The adapter connected to a peer, its receive loop running.
class AdapterLink {
public:
    // simCommands: script commands for the simulator, after the ones that
    // keep it quiet and its memory flat.
    AdapterLink(bspserv::TTAdaptee* tt, Peer peer, const std::vector<std::string>& simCommands = {},
                std::atomic<uint64_t>* receiveAllocs = nullptr);
    ~AdapterLink();
    AdapterLink(const AdapterLink&) = delete;
    AdapterLink& operator=(const AdapterLink&) = delete;
    bool ok() const { return m_ok; }

private:
    ttsim::StackSim m_sim;
    AdoptedThreads m_simThreads;
    BareStack m_stack;
    unique_fd m_server;
    std::thread m_responder;
    std::unique_ptr<Receiver> m_receiver;
    bool m_ok = false;
};

// Spins until counter reaches target: the answer is microseconds away.
void WaitUntil(const std::atomic<uint64_t>& counter, uint64_t target);

// --- Paired rounds ------------------------------------------------------------

double Median(std::vector<double> v);
// The value below which the given share of v lies (0.25: first quartile).
double Quantile(std::vector<double> v, double share);

using Clock = std::chrono::steady_clock;

// How a block of calls is timed. Back to back, the whole block is timed at
// once. With a settle time, each call is timed alone and followed by that
// long a pause off the clock, which the calling thread spins through: every
// call then starts with the other threads asleep. On a virtual machine a
// thread woken a few microseconds after it went to sleep is woken much
// faster than one that slept longer, so back-to-back round trips that differ
// by a microsecond of work can differ by several in wake-ups; settled calls
// are measured from the same state on both sides.
struct Block {
    int calls;
    std::chrono::nanoseconds settle{0};
};

// Nanoseconds per call over one block; -1 when a call fails.
template <typename F>
double NsPerCall(const Block& block, F&& f) {
    double onClock = 0;
    const auto start = Clock::now();
    for (int i = 0; i < block.calls; ++i) {
        const auto before = Clock::now();
        if (!f()) {
            return -1.0;
        }
        if (block.settle.count() > 0) {
            const auto after = Clock::now();
            onClock += std::chrono::duration<double, std::nano>(after - before).count();
            while (Clock::now() < after + block.settle) {
            }
        }
    }
    if (block.settle.count() == 0) {
        onClock = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    return onClock / block.calls;
}

// Nanoseconds per call of each side, round by round; ratio is adapter over
// bare.
struct PairedTimes {
    std::vector<double> bareNs;
    std::vector<double> adapterNs;
    std::vector<double> ratios;
};

// Bare and adapter blocks taking turns for `rounds` rounds, after one
// unrecorded block each to warm up, the roles on other cores each round. The
// order flips every round (bare first, then adapter first), so drift within
// a round falls on both alike; each ratio compares two neighbours in time.
// False when a call failed.
template <typename Bare, typename Adapter>
bool RunPaired(int rounds, const Block& block, Bare&& bare, Adapter&& adapter, PairedTimes* out) {
    PlaceRoles(0);
    if (NsPerCall(block, bare) < 0 || NsPerCall(block, adapter) < 0) {
        return false;
    }
    for (int r = 0; r < rounds; ++r) {
        PlaceRoles(r);
        double b = 0;
        double a = 0;
        if (r % 2 == 0) {
            b = NsPerCall(block, bare);
            a = NsPerCall(block, adapter);
        } else {
            a = NsPerCall(block, adapter);
            b = NsPerCall(block, bare);
        }
        if (a < 0 || b < 0) {
            return false;
        }
        out->bareNs.push_back(b);
        out->adapterNs.push_back(a);
        out->ratios.push_back(a / b);
    }
    return true;
}

// The blocks of the paired round trips, adapter and bare alike.
inline constexpr int kRoundTripRounds = 61;
inline constexpr Block kRoundTripBlock{200, std::chrono::microseconds(20)};

// A paired round-trip case's counters: bare_ns, adapter_ns and ratio (the
// medians over the rounds) and ratio_q1, ratio_q3 (the quartiles of the
// rounds' ratios).
void SetRoundTripCounters(benchmark::State& state, const PairedTimes& t);

// The body of a paired round-trip case: the adapter set-up (with ok() and
// RoundTrip()) against the bare ping-pong. False when the case failed.
template <typename Adapter>
bool PairedRoundTrips(benchmark::State& state, Adapter& adapter) {
    BarePingPong bare;
    if (!bare.ok() || !adapter.ok()) {
        state.SkipWithError("set-up failed");
        return false;
    }
    PairedTimes t;
    for (auto _ : state) {
        if (!RunPaired(
                kRoundTripRounds, kRoundTripBlock, [&] { return bare.RoundTrip(); },
                [&] { return adapter.RoundTrip(); }, &t)) {
            state.SkipWithError("round trip failed");
            return false;
        }
    }
    SetRoundTripCounters(state, t);
    return true;
}

// --- Reporting ----------------------------------------------------------------

// The console output, and every counter of every case that did not fail,
// kept as "<case name> <counter>".
class CounterReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // -1 when the case failed or was not run.
    double Get(const std::string& caseName, const std::string& counter) const;
    // One line for a case with SetRoundTripCounters, the target behind it.
    void PrintRoundTrip(const std::string& caseName, const char* label, const char* target) const;

private:
    std::map<std::string, double> m_counters;
};

// --- The program ----------------------------------------------------------------

// main() of a TT benchmark: a private device root, the roles on their CPUs,
// the adapter with the host's two callbacks; then `registerCases(adapter)`,
// the run of the cases picked on the command line, and `print` of the
// figures from what the reporter kept. The exit status.
int RunTtBenchmarks(int argc, char** argv, bspserv::TTHandleMsgFn onMsg,
                    bspserv::TTHandleInternalMsgFn onInternal,
                    const std::function<void(bspserv::TTAdaptee*)>& registerCases,
                    void (*print)(const CounterReporter& reporter));

}  // namespace ttbench

#endif  // BSPADAPTEE_BENCH_TT_BENCH_SUPPORT_H
