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
// ratio comparing two neighbours in time; the whole process is pinned to
// the same four cores. The cases that follow run each set-up alone, for
// reference. The host thread waits for the callback by spinning while the
// bare client waits in its read: each round trip has two wake-ups, the
// peer's and the reader's, in both set-ups.
//
// Log lines are formatted into a stack buffer and dropped: the cost of
// building every line stays in, the I/O of a log daemon does not.
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_path.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "tt_adaptee.h"

// --- Log sink and allocation counter of this binary ---------------------

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    benchmark::DoNotOptimize(line);
    return n;
}

namespace {
thread_local bool t_countAllocs = false;
std::atomic<uint64_t> g_allocs{0};
inline void CountAlloc() {
    if (t_countAllocs) {
        g_allocs.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    CountAlloc();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    CountAlloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    CountAlloc();
    return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) {
    CountAlloc();
    return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) {
    CountAlloc();
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) {
    CountAlloc();
    void* p = __libc_memalign(align, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}

namespace {

using bspserv::TTAdaptee;

constexpr uint32_t kRequestType = 0x10311;  // "ATA"
constexpr uint32_t kAnswerType = 0x10312;
const std::string kRequestText = "ATA\r\n";
const std::string kAnswerText = "\r\nOK\r\n";
constexpr uint32_t kIndType = 0x10304;
constexpr int kFramesPerBatch = 2000;

std::string SocketPath() {
    return bsp::platform::MapDevicePath("/dev/socket/tt_normal");
}
// The bare cases listen beside the stack's socket, so both can run at once.
std::string BarePath() {
    return bsp::platform::MapDevicePath("/dev/socket/bare");
}

bool ReadFull(int fd, char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        const ssize_t n = recv(fd, buf + got, len - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const char* buf, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        const ssize_t n = send(fd, buf + sent, len - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one frame with two reads into buf (at least 1025 bytes).
bool ReadFrame(int fd, char* buf) {
    if (!ReadFull(fd, buf, 12)) {
        return false;
    }
    uint32_t len;
    std::memcpy(&len, buf + 4, sizeof(len));
    return len <= 1012 && ReadFull(fd, buf + 12, len);
}

using android::base::unique_fd;

// A listening socket at a path; accepts clients one by one.
class BareStack {
public:
    explicit BareStack(std::string path) : m_path(std::move(path)) {}
    bool Listen() {
        unlink(m_path.c_str());
        m_listener.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address();
        return m_listener.ok() &&
               bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
               listen(m_listener.get(), 4) == 0;
    }
    unique_fd Accept() {
        return unique_fd(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    unique_fd Connect() {
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address();
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            fd.reset();
        }
        return fd;
    }
    ~BareStack() {
        if (m_listener.ok()) {
            unlink(m_path.c_str());
        }
    }

private:
    sockaddr_un Address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", m_path.c_str());
        return addr;
    }
    std::string m_path;
    unique_fd m_listener;
};

// Answers every request frame with the fixed answer, two reads per frame.
void BareResponder(int fd) {
    char buf[1025];
    const std::string answer = ttsim::EncodeFrame(kAnswerType, 0, kAnswerText);
    while (ReadFrame(fd, buf)) {
        if (!WriteFull(fd, answer.data(), answer.size())) {
            break;
        }
    }
}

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

void WaitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load(std::memory_order_acquire) < target) {
        // spin: the answer is microseconds away
    }
}

// The receive loop as the host runs it, for the length of one case.
class Receiver {
public:
    Receiver(TTAdaptee* tt, bool countAllocs) : m_tt(tt) {
        tt->SetRadioState(SAT_RADIO_STATE_OFF);
        const int seq = tt->RequestRcvThreadSeqNum();
        m_thread = std::thread([tt, seq, countAllocs] {
            t_countAllocs = countAllocs;
            tt->TTRecvThreadHandler(seq);
            t_countAllocs = false;
        });
    }
    ~Receiver() {
        m_tt->ResetRcvThreadSeqNum();
        m_tt->CommunicationTerm();
        m_thread.join();
    }
    bool WaitConnected() {
        for (int i = 0; i < 5000; ++i) {
            if (m_tt->GetRadioState() == SAT_RADIO_STATE_ON) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    TTAdaptee* m_tt;
    std::thread m_thread;
};

// --- Round trip -----------------------------------------------------------

// Client and responder on a bare socket pair, both with two-read framing.
class BarePingPong {
public:
    BarePingPong() : m_stack(BarePath()) {
        if (m_stack.Listen()) {
            m_client = m_stack.Connect();
            m_server = m_stack.Accept();
            m_responder = std::thread(BareResponder, m_server.get());
        }
    }
    ~BarePingPong() {
        shutdown(m_client.get(), SHUT_RDWR);
        if (m_responder.joinable()) {
            m_responder.join();
        }
    }
    bool ok() const { return m_client.ok() && m_server.ok(); }
    bool RoundTrip() {
        return WriteFull(m_client.get(), m_request.data(), m_request.size()) &&
               ReadFrame(m_client.get(), m_buf);
    }

private:
    BareStack m_stack;
    unique_fd m_client;
    unique_fd m_server;
    std::thread m_responder;
    const std::string m_request = ttsim::EncodeFrame(kRequestType, 0, kRequestText);
    char m_buf[1025];
};

// The adapter and its receive loop against the simulator or a bare stack.
class AdapterPingPong {
public:
    AdapterPingPong(TTAdaptee* tt, bool bareStack) : m_tt(tt), m_stack(SocketPath()) {
        if (bareStack) {
            m_ok = m_stack.Listen();
        } else {
            m_ok = m_sim.Start(SocketPath()) && m_sim.Command("keep-received off") &&
                   m_sim.Command("log off");
        }
        if (!m_ok) {
            return;
        }
        m_receiver = std::make_unique<Receiver>(tt, false);
        if (bareStack) {
            m_server = m_stack.Accept();
            m_responder = std::thread(BareResponder, m_server.get());
        }
        m_ok = m_receiver->WaitConnected();
        m_expect = g_answers.load();
    }
    ~AdapterPingPong() {
        m_receiver.reset();
        if (m_responder.joinable()) {
            shutdown(m_server.get(), SHUT_RDWR);
            m_responder.join();
        }
        m_sim.Stop();
    }
    bool ok() const { return m_ok; }
    bool RoundTrip() {
        if (m_tt->EncodeGenFrameAndSend(0, kRequestType, static_cast<unsigned>(kRequestText.size()),
                                        kRequestText.data()) != 0) {
            return false;
        }
        WaitUntil(g_answers, ++m_expect);
        return true;
    }

private:
    TTAdaptee* m_tt;
    ttsim::StackSim m_sim;
    BareStack m_stack;
    unique_fd m_server;
    std::thread m_responder;
    std::unique_ptr<Receiver> m_receiver;
    bool m_ok = false;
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

void RoundTripAdapter(benchmark::State& state, TTAdaptee* tt, bool bareStack) {
    AdapterPingPong p(tt, bareStack);
    RunRoundTrips(state, p);
}

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times `count` calls of f in nanoseconds per call.
template <typename F>
double NsPerCall(int count, F f) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!f()) {
            return -1.0;
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

constexpr int kRounds = 41;

// Bare and adapter round trips in alternating blocks of the same run: each
// round's ratio compares two neighbours in time.
void RoundTripPaired(benchmark::State& state, TTAdaptee* tt) {
    BarePingPong bare;
    AdapterPingPong adapter(tt, false);
    if (!bare.ok() || !adapter.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> ratios, bareNs, adapterNs;
    for (auto _ : state) {
        ratios.clear();
        for (int r = 0; r < kRounds; ++r) {
            const double b = NsPerCall(400, [&] { return bare.RoundTrip(); });
            const double a = NsPerCall(400, [&] { return adapter.RoundTrip(); });
            if (a < 0 || b < 0) {
                state.SkipWithError("round trip failed");
                return;
            }
            bareNs.push_back(b);
            adapterNs.push_back(a);
            ratios.push_back(a / b);
        }
    }
    state.counters["bare_ns"] = Median(bareNs);
    state.counters["adapter_ns"] = Median(adapterNs);
    state.counters["ratio"] = Median(ratios);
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
        m_loop = std::thread([this] {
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
        m_receiver = std::make_unique<Receiver>(tt, true);
        m_writer = m_stack.Accept();
        m_ok = m_writer.ok() && m_receiver->WaitConnected();
        m_expect = m_first = g_inds.load();
        m_allocsBefore = g_allocs.load();
    }
    ~AdapterReader() { m_receiver.reset(); }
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
        return frames ? static_cast<double>(g_allocs.load() - m_allocsBefore) /
                            static_cast<double>(frames)
                      : 0.0;
    }

private:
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

void ReceiveRatePaired(benchmark::State& state, TTAdaptee* tt) {
    BareReader bare;
    AdapterReader adapter(tt);
    if (!bare.ok() || !adapter.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> ratios, bareRate, adapterRate;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const double b = NsPerCall(4, [&] { return bare.Batch(); });
            const double a = NsPerCall(4, [&] { return adapter.Batch(); });
            if (a < 0 || b < 0) {
                state.SkipWithError("feeding failed");
                return;
            }
            bareRate.push_back(1e9 * kFramesPerBatch / b);
            adapterRate.push_back(1e9 * kFramesPerBatch / a);
            ratios.push_back(b / a);  // rate ratio: adapter frames/s over bare frames/s
        }
    }
    state.counters["bare_fps"] = Median(bareRate);
    state.counters["adapter_fps"] = Median(adapterRate);
    state.counters["ratio"] = Median(ratios);
    state.counters["allocs_per_frame"] = adapter.AllocsPerFrame();
}

// --- Ratios -----------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const std::string name = r.run_name.function_name;
            for (const auto& c : r.counters) {
                m_counters[name + " " + c.first] = c.second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMedians of %d alternating rounds in one run:\n", kRounds);
        std::printf(
            "round trip  bare %.0f ns, adapter + simulator %.0f ns: ratio %.3f "
            "(target <= 1.10)\n",
            Get("RoundTrip/Paired bare_ns"), Get("RoundTrip/Paired adapter_ns"),
            Get("RoundTrip/Paired ratio"));
        std::printf(
            "receive     bare %.0f frames/s, adapter %.0f frames/s: ratio %.3f "
            "(target >= 0.90)\n",
            Get("ReceiveRate/Paired bare_fps"), Get("ReceiveRate/Paired adapter_fps"),
            Get("ReceiveRate/Paired ratio"));
        std::printf("heap allocations per received frame: %.4f (target 0)\n",
                    Get("ReceiveRate/Paired allocs_per_frame"));
    }

private:
    double Get(const std::string& key) const {
        const auto it = m_counters.find(key);
        return it == m_counters.end() ? -1.0 : it->second;
    }
    std::map<std::string, double> m_counters;
};

// Every thread of every case on the same cores: one for each thread of the
// adapter round trip (host, receive loop, simulator) and one to spare, so
// the spinning host never keeps the other two waiting.
constexpr int kCores = 4;

void PinProcess() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < kCores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof(pinned), &pinned);
    std::printf("pinned to %d cores\n", taken);
}

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/bspbenchXXXXXX";
    if (mkdtemp(root) == nullptr) {
        return 1;
    }
    setenv(bsp::platform::kRootEnv, root, 1);
    std::error_code ec;
    std::filesystem::create_directories(std::string(root) + "/dev/socket", ec);
    PinProcess();

    TTAdaptee* tt = TTAdaptee::GetInstance();
    tt->PostInit();
    tt->SetFsmHandleMsgFn(&OnMsg, &OnInternal);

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
    benchmark::RegisterBenchmark("RoundTrip/Adapter",
                                 [tt](benchmark::State& s) { RoundTripAdapter(s, tt, false); })
        ->UseRealTime()
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("RoundTrip/AdapterBareStack",
                                 [tt](benchmark::State& s) { RoundTripAdapter(s, tt, true); })
        ->UseRealTime()
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("ReceiveRate/Bare", ReceiveRateBare)->UseRealTime()->MinTime(0.3);
    benchmark::RegisterBenchmark("ReceiveRate/Adapter",
                                 [tt](benchmark::State& s) { ReceiveRateAdapter(s, tt); })
        ->UseRealTime()
        ->MinTime(0.3);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    TTAdaptee::Release();
    std::filesystem::remove_all(root, ec);
    return 0;
}
