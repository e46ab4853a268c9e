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
// Bare and adapter cases alternate, and the whole process is pinned to the
// same few cores, so the machine's drift falls on both alike. The ratios are
// printed at the end.
//
// Log lines are formatted into a stack buffer and dropped: the cost of
// building every line stays in, the I/O of a log daemon does not.
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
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
constexpr int kPairs = 5;

std::string SocketPath() {
    return bsp::platform::MapDevicePath("/dev/socket/tt_normal");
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

// A listening socket at the stack's path; accepts one client.
class BareStack {
public:
    bool Listen() {
        const std::string path = SocketPath();
        unlink(path.c_str());
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        return m_listener >= 0 &&
               bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
               listen(m_listener, 4) == 0;
    }
    int Accept() { return accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC); }
    int Connect() {
        const std::string path = SocketPath();
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    ~BareStack() {
        if (m_listener >= 0) {
            close(m_listener);
            unlink(SocketPath().c_str());
        }
    }

private:
    int m_listener = -1;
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

// The receive loop as the host runs it, for the length of one case.
class Receiver {
public:
    explicit Receiver(TTAdaptee* tt, bool countAllocs) : m_tt(tt) {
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

private:
    TTAdaptee* m_tt;
    std::thread m_thread;
};

void WaitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load(std::memory_order_acquire) < target) {
        // spin: the answer is a few microseconds away
    }
}

bool WaitConnected(TTAdaptee* tt) {
    for (int i = 0; i < 5000; ++i) {
        if (tt->GetRadioState() == SAT_RADIO_STATE_ON) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// --- Round trip -----------------------------------------------------------

void RoundTripBare(benchmark::State& state) {
    BareStack stack;
    if (!stack.Listen()) {
        state.SkipWithError("listen failed");
        return;
    }
    const int client = stack.Connect();
    const int server = stack.Accept();
    std::thread responder(BareResponder, server);
    const std::string request = ttsim::EncodeFrame(kRequestType, 0, kRequestText);
    char buf[1025];
    for (auto _ : state) {
        if (!WriteFull(client, request.data(), request.size()) || !ReadFrame(client, buf)) {
            state.SkipWithError("bare round trip failed");
            break;
        }
    }
    shutdown(client, SHUT_RDWR);
    responder.join();
    close(client);
    close(server);
}

void RoundTripAdapter(benchmark::State& state, TTAdaptee* tt, bool bareStack) {
    ttsim::StackSim sim;
    BareStack stack;
    std::thread responder;
    if (bareStack) {
        if (!stack.Listen()) {
            state.SkipWithError("listen failed");
            return;
        }
    } else if (!sim.Start(SocketPath()) || !sim.Command("keep-received off") ||
               !sim.Command("log off")) {
        state.SkipWithError("simulator failed");
        return;
    }
    {
        tt->SetRadioState(SAT_RADIO_STATE_OFF);
        Receiver receiver(tt, false);
        int server = -1;
        if (bareStack) {
            server = stack.Accept();
            responder = std::thread(BareResponder, server);
        }
        if (!WaitConnected(tt)) {
            state.SkipWithError("adapter did not connect");
        } else {
            uint64_t expect = g_answers.load();
            for (auto _ : state) {
                if (tt->EncodeGenFrameAndSend(0, kRequestType,
                                              static_cast<unsigned>(kRequestText.size()),
                                              kRequestText.data()) != 0) {
                    state.SkipWithError("send failed");
                    break;
                }
                WaitUntil(g_answers, ++expect);
            }
        }
        if (bareStack) {
            shutdown(server, SHUT_RDWR);
            responder.join();
            close(server);
        }
    }
    sim.Stop();
}

// --- Receive rate -----------------------------------------------------------

std::string IndicationBatch() {
    std::string batch;
    const std::string one = ttsim::EncodeFrame(kIndType, 0, "+CIEV: 1,5\r\n");
    for (int i = 0; i < kFramesPerBatch; ++i) {
        batch += one;
    }
    return batch;
}

void ReceiveRateBare(benchmark::State& state) {
    BareStack stack;
    if (!stack.Listen()) {
        state.SkipWithError("listen failed");
        return;
    }
    const int reader = stack.Connect();
    const int writer = stack.Accept();
    std::atomic<uint64_t> frames{0};
    std::thread loop([reader, &frames] {
        char buf[1025];
        while (ReadFrame(reader, buf)) {
            buf[12 + 12] = '\0';
            benchmark::DoNotOptimize(buf);
            frames.fetch_add(1, std::memory_order_release);
        }
    });
    const std::string batch = IndicationBatch();
    uint64_t expect = 0;
    for (auto _ : state) {
        WriteFull(writer, batch.data(), batch.size());
        expect += kFramesPerBatch;
        WaitUntil(frames, expect);
    }
    state.SetItemsProcessed(static_cast<int64_t>(expect));
    shutdown(writer, SHUT_RDWR);
    loop.join();
    close(reader);
    close(writer);
}

void ReceiveRateAdapter(benchmark::State& state, TTAdaptee* tt) {
    BareStack stack;
    if (!stack.Listen()) {
        state.SkipWithError("listen failed");
        return;
    }
    tt->SetRadioState(SAT_RADIO_STATE_OFF);
    android::base::unique_fd writerFd;  // outlives the receive loop
    Receiver receiver(tt, true);
    writerFd.reset(stack.Accept());
    const int writer = writerFd.get();
    if (!WaitConnected(tt)) {
        state.SkipWithError("adapter did not connect");
        return;
    }
    const std::string batch = IndicationBatch();
    uint64_t expect = g_inds.load();
    const uint64_t first = expect;
    const uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state) {
        WriteFull(writer, batch.data(), batch.size());
        expect += kFramesPerBatch;
        WaitUntil(g_inds, expect);
    }
    const uint64_t frames = expect - first;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["allocs_per_frame"] =
        frames ? static_cast<double>(g_allocs.load() - allocsBefore) / static_cast<double>(frames)
               : 0.0;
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
            const std::string group = name.substr(0, name.find('/', name.find('/') + 1));
            m_time[group].push_back(r.GetAdjustedRealTime());
            const auto items = r.counters.find("items_per_second");
            if (items != r.counters.end()) {
                m_rate[group].push_back(items->second.value);
            }
            const auto allocs = r.counters.find("allocs_per_frame");
            if (allocs != r.counters.end()) {
                m_allocs = std::max(m_allocs, allocs->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const double rtBare = Median(m_time["RoundTrip/Bare"]);
        const double rtSim = Median(m_time["RoundTrip/Adapter"]);
        const double rtAdapter = Median(m_time["RoundTrip/AdapterBareStack"]);
        const double rxBare = Median(m_rate["ReceiveRate/Bare"]);
        const double rxAdapter = Median(m_rate["ReceiveRate/Adapter"]);
        std::printf("\nMedians of %d alternating runs each:\n", kPairs);
        std::printf("round trip, adapter + simulator / bare:   %.3f (target <= 1.10)\n",
                    rtSim / rtBare);
        std::printf("round trip, adapter + bare stack / bare:  %.3f\n", rtAdapter / rtBare);
        std::printf("receive rate, adapter / bare:             %.3f (target >= 0.90)\n",
                    rxAdapter / rxBare);
        std::printf("heap allocations per received frame:      %.4f (target 0)\n", m_allocs);
    }

private:
    static double Median(std::vector<double> v) {
        if (v.empty()) {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> m_time;
    std::map<std::string, std::vector<double>> m_rate;
    double m_allocs = 0.0;
};

// The same three cores for every thread of every case.
void PinProcess() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu) {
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

    for (int i = 0; i < kPairs; ++i) {
        const std::string rep = "/" + std::to_string(i);
        benchmark::RegisterBenchmark(("RoundTrip/Bare" + rep).c_str(), RoundTripBare)
            ->UseRealTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(("RoundTrip/Adapter" + rep).c_str(),
                                     [tt](benchmark::State& s) { RoundTripAdapter(s, tt, false); })
            ->UseRealTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(("RoundTrip/AdapterBareStack" + rep).c_str(),
                                     [tt](benchmark::State& s) { RoundTripAdapter(s, tt, true); })
            ->UseRealTime()
            ->MinTime(0.3);
    }
    for (int i = 0; i < kPairs; ++i) {
        const std::string rep = "/" + std::to_string(i);
        benchmark::RegisterBenchmark(("ReceiveRate/Bare" + rep).c_str(), ReceiveRateBare)
            ->UseRealTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(("ReceiveRate/Adapter" + rep).c_str(),
                                     [tt](benchmark::State& s) { ReceiveRateAdapter(s, tt); })
            ->UseRealTime()
            ->MinTime(0.3);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    TTAdaptee::Release();
    std::filesystem::remove_all(root, ec);
    return 0;
}
