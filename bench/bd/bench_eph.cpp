// EphHandleData against a bare socket writer of the same bytes, in one run.
//
// Each side writes frames to a client connected to its own local stream
// socket; a reader thread per client drains it. A batch counts from the
// first write until the reader has taken the batch's last byte. The adapter
// side is the real path: the instance's accept thread took the client,
// EphHandleData builds each frame, sends it under the send lock and dumps it.
// The bare side sends the same 16 + msgLen bytes with one send() each. Bare
// and adapter batches take turns, round by round, the order flipping each
// round; the ratio of each round compares two neighbours in time.
//
// Three runs, each a process of its own, since the library reads its log
// thresholds once:
//  - debug lines off (no ANDROID_LOG_TAGS: info, as a phone that does not
//    log them; the dump is skipped), the log sink taking each line without
//    formatting it: what the adapter itself costs, the headline with its
//    target. A log library's work (formatting, a log daemon's I/O) is the
//    platform's, the same whatever the adapter around the line does;
//  - the same, the sink formatting every line into a stack buffer and
//    dropping it: the one info line a frame logs, formatted as the log
//    library would;
//  - debug lines of the BD tag on (ANDROID_LOG_TAGS=CHIP-SERV-SAT-BDAPT:d),
//    lines formatted: the dump walks every record.
// Log lines and heap allocations of the writing thread are counted per
// frame.
#include <android-base/unique_fd.h>
#include <android/log.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bd_adaptee.h"
#include "bd_eph.h"
#include "bench/alloc_counter.h"
#include "platform/device_path.h"

namespace {

using android::base::unique_fd;
using Clock = std::chrono::steady_clock;

// Heap allocations of the writing thread.
std::atomic<uint64_t> g_allocs{0};

}  // namespace

// --- Log sink -----------------------------------------------------------------

namespace {
// Set once per run, before the first frame: whether the sink formats lines.
bool g_formatLines = true;
// Lines the sink got on this thread.
thread_local uint64_t t_lines = 0;
}  // namespace

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
    ++t_lines;
    if (!g_formatLines) {
        asm volatile("" : : "r"(fmt) : "memory");
        return 0;
    }
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    asm volatile("" : : "r"(line) : "memory");
    return n;
}

namespace {

constexpr char kEphSocket[] = "/data/vendor/gnss/ctrl2adapter_eph";
constexpr int kFramesPerBatch = 1000;
constexpr int kRounds = 201;

// --- Sockets ------------------------------------------------------------------

bool Address(const std::string& path, sockaddr_un* addr) {
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

unique_fd ConnectTo(const std::string& path) {
    sockaddr_un addr;
    if (!Address(path, &addr)) return unique_fd();
    for (int tries = 0; tries < 500; ++tries) {
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return unique_fd();
}

// --- Cores --------------------------------------------------------------------

// The cores this process may run on. Writer and reader of both set-ups sit
// on two distinct cores in a round, the same for bare and adapter, and swap
// from round to round: where a wake-up crosses cores it does so in both.
std::vector<int> g_cores;

void TakeCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) g_cores.push_back(c);
    }
}

void Pin(pid_t tid, int core) {
    if (g_cores.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(g_cores[static_cast<size_t>(core) % g_cores.size()], &set);
    sched_setaffinity(tid, sizeof(set), &set);
}

// Counts what arrives on a client until it is closed.
class Drain {
public:
    explicit Drain(unique_fd fd) : m_fd(std::move(fd)) {
        m_thread = std::thread([this] {
            m_tid.store(gettid());
            char buf[64 * 1024];
            ssize_t n;
            while ((n = TEMP_FAILURE_RETRY(recv(m_fd.get(), buf, sizeof(buf), 0))) > 0) {
                m_bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            }
        });
    }
    ~Drain() {
        shutdown(m_fd.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    uint64_t Bytes() const { return m_bytes.load(std::memory_order_acquire); }
    void PinTo(int core) {
        while (m_tid.load() == 0) {
        }
        Pin(m_tid.load(), core);
    }
    void WaitFor(uint64_t bytes) const {
        while (Bytes() < bytes) {
        }
    }

private:
    unique_fd m_fd;
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<pid_t> m_tid{0};
    std::thread m_thread;
};

// --- The two writers ----------------------------------------------------------

struct Frame {
    int msgId;
    std::vector<unsigned char> body;
    std::string name;
};

Frame UtcFrame() {
    Frame f{0x1234, std::vector<unsigned char>(8 + sizeof(bspserv::UtcModel), 0), "UtcModel"};
    f.body[0] = bspserv::EPH_CMD_UTC_MODEL;
    f.body[4] = 1;
    const bspserv::UtcModel utc{-12, 345, 10, 20, -3, 40, 5, -6};
    std::memcpy(f.body.data() + 8, &utc, sizeof(utc));
    return f;
}

Frame RsmcBdsFrame() {
    Frame f{0x1235, std::vector<unsigned char>(8 + sizeof(bspserv::RsmcBdsEphemerisList), 0),
            "RsmcBdsEphemerisList(6)"};
    f.body[0] = bspserv::EPH_CMD_RSMC_BDS_EPHEMERIS_LIST;
    f.body[4] = 1;
    bspserv::RsmcBdsEphemerisList list{};
    list.num = 6;
    for (unsigned i = 0; i < 6; ++i) {
        list.list[i].svid = static_cast<uint8_t>(i + 1);
        list.list[i].toe = 1000 * i;
        list.list[i].seedTime = 1700000000000LL + i;
    }
    std::memcpy(f.body.data() + 8, &list, sizeof(list));
    return f;
}

class BareWriter {
public:
    BareWriter(const std::string& path, const Frame& frame) {
        sockaddr_un addr;
        m_listen.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        unlink(path.c_str());
        if (!Address(path, &addr) ||
            bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listen.get(), 5) != 0) {
            return;
        }
        unique_fd client = ConnectTo(path);
        m_conn.reset(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.ok() || !m_conn.ok()) return;
        m_drain = std::make_unique<Drain>(std::move(client));
        bspserv::EphMsgHeader h{bspserv::kEphSrcId, bspserv::kEphDstId,
                                static_cast<uint32_t>(frame.msgId),
                                static_cast<uint32_t>(frame.body.size())};
        m_bytes.assign(reinterpret_cast<const char*>(&h), sizeof(h));
        m_bytes.append(reinterpret_cast<const char*>(frame.body.data()), frame.body.size());
    }
    bool ok() const { return m_drain != nullptr; }
    size_t FrameBytes() const { return m_bytes.size(); }
    void PinReader(int core) { m_drain->PinTo(core); }
    bool Batch() {
        for (int i = 0; i < kFramesPerBatch; ++i) {
            if (send(m_conn.get(), m_bytes.data(), m_bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(m_bytes.size())) {
                return false;
            }
        }
        m_sent += static_cast<uint64_t>(kFramesPerBatch) * m_bytes.size();
        m_drain->WaitFor(m_sent);
        return true;
    }

private:
    unique_fd m_listen;
    unique_fd m_conn;
    std::unique_ptr<Drain> m_drain;
    std::string m_bytes;
    uint64_t m_sent = 0;
};

class AdapterWriter {
public:
    AdapterWriter(bspserv::BDAdaptee* bd, const Frame& frame) : m_bd(bd), m_frame(frame) {
        unique_fd client = ConnectTo(bsp::platform::MapDevicePath(kEphSocket));
        if (!client.ok()) return;
        m_drain = std::make_unique<Drain>(std::move(client));
        // The accept thread publishes the client; a frame tells when.
        const uint64_t one = 16 + m_frame.body.size();
        for (int tries = 0; tries < 500 && m_drain->Bytes() < one; ++tries) {
            m_bd->EphHandleData(m_frame.msgId, static_cast<int>(m_frame.body.size()), m_frame.body);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_sent = m_drain->Bytes();
        m_ok = m_sent >= one && m_sent % one == 0;
    }
    bool ok() const { return m_ok; }
    void PinReader(int core) { m_drain->PinTo(core); }
    bool Batch() {
        const int len = static_cast<int>(m_frame.body.size());
        bspbench::CountAllocsInto(&g_allocs);
        const uint64_t linesBefore = t_lines;
        for (int i = 0; i < kFramesPerBatch; ++i) {
            if (m_bd->EphHandleData(m_frame.msgId, len, m_frame.body) != 0) {
                bspbench::CountAllocsInto(nullptr);
                return false;
            }
        }
        bspbench::CountAllocsInto(nullptr);
        m_lines += t_lines - linesBefore;
        m_sent += static_cast<uint64_t>(kFramesPerBatch) * (16 + m_frame.body.size());
        m_frames += kFramesPerBatch;
        m_drain->WaitFor(m_sent);
        return true;
    }
    uint64_t Frames() const { return m_frames; }
    uint64_t Lines() const { return m_lines; }

private:
    bspserv::BDAdaptee* m_bd;
    const Frame& m_frame;
    std::unique_ptr<Drain> m_drain;
    uint64_t m_sent = 0;
    uint64_t m_frames = 0;
    uint64_t m_lines = 0;
    bool m_ok = false;
};

template <typename W>
double NsPerBatch(W& w) {
    const auto start = Clock::now();
    if (!w.Batch()) return -1;
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))];
}

constexpr double kTarget = 0.95;

// The three runs: what they measure, and how the child is told. The first
// is the headline, the one the target is for.
struct Mode {
    const char* arg;    // the child's argument
    const char* title;  // shown above the child's figures
    bool debugOn;
    bool formatLines;
};
constexpr Mode kModes[] = {
    {"--mode=own", "debug lines off, log lines taken unformatted (the adapter's own cost)", false,
     false},
    {"--mode=formatted", "debug lines off, log lines formatted", false, true},
    {"--mode=debug", "debug lines on, log lines formatted", true, true},
};
constexpr const Mode& kHeadline = kModes[0];

// One frame kind: paired rounds; prints the rates, the ratio, log lines and
// allocations, and a "ratio NAME X" line for the parent run.
bool RunCase(bspserv::BDAdaptee* bd, const std::string& root, const Frame& frame, int index,
             const Mode& mode) {
    BareWriter bare(root + "/bare" + std::to_string(index), frame);
    AdapterWriter adapter(bd, frame);
    if (!bare.ok() || !adapter.ok()) {
        std::fprintf(stderr, "bench_bd_eph: set-up failed for %s\n", frame.name.c_str());
        return false;
    }
    // One unrecorded batch each to warm up.
    if (NsPerBatch(bare) < 0 || NsPerBatch(adapter) < 0) return false;
    const uint64_t allocsBefore = g_allocs.load();
    const uint64_t framesBefore = adapter.Frames();
    const uint64_t linesBefore = adapter.Lines();
    std::vector<double> bareNs;
    std::vector<double> adapterNs;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
        Pin(gettid(), r);
        bare.PinReader(r + 1);
        adapter.PinReader(r + 1);
        double b;
        double a;
        if (r % 2 == 0) {
            b = NsPerBatch(bare);
            a = NsPerBatch(adapter);
        } else {
            a = NsPerBatch(adapter);
            b = NsPerBatch(bare);
        }
        if (a < 0 || b < 0) return false;
        bareNs.push_back(b);
        adapterNs.push_back(a);
        ratios.push_back(b / a);  // adapter frames/s over bare frames/s
    }
    const double frames = static_cast<double>(adapter.Frames() - framesBefore);
    const double allocs = static_cast<double>(g_allocs.load() - allocsBefore);
    const double lines = static_cast<double>(adapter.Lines() - linesBefore);
    auto fps = [](double ns) { return 1e9 * kFramesPerBatch / ns; };
    std::printf(
        "%-26s %4zu bytes  bare %8.0f frames/s  adapter %8.0f frames/s  ratio %.3f "
        "[%.3f-%.3f]",
        frame.name.c_str(), bare.FrameBytes(), fps(Median(bareNs)), fps(Median(adapterNs)),
        Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    if (&mode == &kHeadline) std::printf(" (target >= %.2f)", kTarget);
    std::printf("\n");
    std::printf("%-26s log lines per frame: %.2f\n", "", lines / frames);
    if (bspbench::AllocsCounted()) {
        std::printf("%-26s heap allocations per frame: %.4f (target 0)\n", "", allocs / frames);
    }
    std::printf("ratio %s %.3f\n", frame.name.c_str(), Median(ratios));
    return true;
}

// One run in this process, with the thresholds the environment gives.
int RunMode(const Mode& mode) {
    g_formatLines = mode.formatLines;
    TakeCores();
    char root[] = "/tmp/bspbdbenchXXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    setenv(bsp::platform::kRootEnv, root, 1);
    std::error_code ec;
    std::filesystem::create_directories(std::string(root) + "/data/vendor/gnss", ec);

    bspserv::BDAdaptee* bd = bspserv::BDAdaptee::GetInstance();
    std::thread accept([bd] { bd->EphThread(); });
    accept.detach();

    const Frame frames[] = {UtcFrame(), RsmcBdsFrame()};
    bool ok = true;
    int index = 0;
    std::printf(
        "\nEphHandleData to a connected client against a bare send() of the same "
        "bytes;\nmedians of %d alternating rounds of %d frames (quartiles of the "
        "rounds' ratios),\n%s:\n",
        kRounds, kFramesPerBatch, mode.title);
    for (const Frame& f : frames) ok = RunCase(bd, root, f, index++, mode) && ok;
    std::filesystem::remove_all(root, ec);
    // The accept thread and the instance live until the process ends.
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
}

using Ratios = std::vector<std::pair<std::string, double>>;

// Runs this program again for one mode, passing its output on and keeping
// its "ratio" lines.
bool RunChild(const char* self, const Mode& mode, Ratios* out) {
    if (mode.debugOn) {
        setenv("ANDROID_LOG_TAGS", "CHIP-SERV-SAT-BDAPT:d", 1);
    } else {
        unsetenv("ANDROID_LOG_TAGS");
    }
    const std::string command = std::string("'") + self + "' " + mode.arg;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    char line[512];
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        char name[128];
        double ratio = 0;
        if (std::sscanf(line, "ratio %127s %lf", name, &ratio) == 2) {
            out->emplace_back(name, ratio);
        } else {
            std::fputs(line, stdout);
        }
    }
    return pclose(child) == 0;
}

// A run's ratio for one frame kind, or "missing" when that run gave none.
std::string RatioOf(const Ratios& ratios, const std::string& name) {
    for (const auto& [n, r] : ratios) {
        if (n == name) {
            char text[16];
            std::snprintf(text, sizeof(text), "%.3f", r);
            return text;
        }
    }
    return "missing";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        for (const Mode& m : kModes) {
            if (std::strcmp(argv[1], m.arg) == 0) return RunMode(m);
        }
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--mode=own|--mode=formatted|--mode=debug]\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return 1;
    Ratios ratios[std::size(kModes)];
    bool ok = true;
    for (size_t i = 0; i < std::size(kModes); ++i) {
        ok = RunChild(self.c_str(), kModes[i], &ratios[i]) && ok;
    }
    std::printf(
        "\nadapter over bare: debug lines off, the adapter's own cost (target >= %.2f); with "
        "its log\nlines formatted; debug lines on:\n",
        kTarget);
    for (const auto& [name, own] : ratios[&kHeadline - kModes]) {
        std::printf("%-26s own %.3f%s  formatted %s  debug on %s\n", name.c_str(), own,
                    own >= kTarget ? "" : " (below target)", RatioOf(ratios[1], name).c_str(),
                    RatioOf(ratios[2], name).c_str());
    }
    std::fflush(stdout);
    // The figures are the result; a ratio below target is shown, not fatal.
    return ok ? 0 : 1;
}
