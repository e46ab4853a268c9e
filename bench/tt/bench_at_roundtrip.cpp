// The AT pass-through round trip (HandleSendAtMsg: frame out, the receive
// thread's dispatch, the condition-variable wake-up of the waiting caller)
// against a bare socket ping-pong of the same frames with the same peer.
//
// The peer is a minimal responder on a real local stream socket: it reads a
// frame (header, then body) and answers with type + 1 and "\r\nOK\r\n".
// Bare and adapter runs alternate and the process is pinned to the same few
// cores, so the machine's drift falls on both alike; the ratio compares the
// medians. Log lines are formatted into a stack buffer and dropped: the cost
// of building every line stays in, the I/O of a log daemon does not.
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tt_adaptee.h"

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

constexpr size_t kHeader = 12;
constexpr uint32_t kAtReq = 0x80001;
constexpr char kCommand[] = "AT+CGMR";
constexpr char kRequestText[] = "AT+CGMR\r\n";
constexpr char kAnswerText[] = "\r\nOK\r\n";

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = TEMP_FAILURE_RETRY(send(fd, data, size, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = TEMP_FAILURE_RETRY(recv(fd, data, size, 0));
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Frame(uint32_t type, int32_t slot, const std::string& payload) {
    std::string out(kHeader, '\0');
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(&out[0], &type, 4);
    std::memcpy(&out[4], &length, 4);
    std::memcpy(&out[8], &slot, 4);
    return out + payload;
}

// Reads one frame; false when the peer left or the header is not a frame.
bool ReadFrame(int fd, uint32_t* type, int32_t* slot, std::string* payload) {
    char header[kHeader];
    if (!ReadAll(fd, header, sizeof(header))) {
        return false;
    }
    uint32_t length = 0;
    std::memcpy(type, header, 4);
    std::memcpy(&length, header + 4, 4);
    std::memcpy(slot, header + 8, 4);
    if (length > 1012) {
        return false;
    }
    payload->resize(length);
    return length == 0 || ReadAll(fd, &(*payload)[0], length);
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    return addr;
}

// Answers every frame with type + 1, the request's slot and "\r\nOK\r\n";
// one thread per connection.
class Responder {
public:
    bool Start(const std::string& path) {
        m_listen.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address(path);
        unlink(path.c_str());
        if (m_listen.get() < 0 ||
            bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listen.get(), 4) != 0) {
            return false;
        }
        m_path = path;
        m_acceptor = std::thread([this] { AcceptLoop(); });
        return true;
    }

    ~Responder() {
        m_stopping = true;
        shutdown(m_listen.get(), SHUT_RDWR);
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& fd : m_clients) {
                shutdown(fd->get(), SHUT_RDWR);
            }
        }
        for (std::thread& t : m_serving) {
            t.join();
        }
        unlink(m_path.c_str());
    }

private:
    void AcceptLoop() {
        while (!m_stopping) {
            const int fd =
                TEMP_FAILURE_RETRY(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd < 0) {
                return;
            }
            auto client = std::make_shared<android::base::unique_fd>(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clients.push_back(client);
            m_serving.emplace_back([client] { Serve(client->get()); });
        }
    }

    static void Serve(int fd) {
        uint32_t type = 0;
        int32_t slot = 0;
        std::string payload;
        const std::string answerPayload = kAnswerText;
        while (ReadFrame(fd, &type, &slot, &payload)) {
            const std::string answer = Frame(type + 1, slot, answerPayload);
            if (!WriteAll(fd, answer.data(), answer.size())) {
                return;
            }
        }
    }

    android::base::unique_fd m_listen;
    std::string m_path;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<android::base::unique_fd>> m_clients;
    std::vector<std::thread> m_serving;
};

struct Setup {
    std::string root;
    std::string socketPath;
    std::unique_ptr<Responder> peer;
};

Setup& Env() {
    static Setup s;
    return s;
}

bool Prepare() {
    char dir[] = "/tmp/bspbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return false;
    }
    Setup& s = Env();
    s.root = dir;
    setenv("BSPADAPTEE_ROOT", dir, 1);
    mkdir((s.root + "/dev").c_str(), 0755);
    mkdir((s.root + "/dev/socket").c_str(), 0755);
    s.socketPath = s.root + "/dev/socket/tt_normal";
    s.peer = std::make_unique<Responder>();
    return s.peer->Start(s.socketPath);
}

void CleanUp() {
    Setup& s = Env();
    s.peer.reset();
    rmdir((s.root + "/dev/socket").c_str());
    rmdir((s.root + "/dev").c_str());
    rmdir(s.root.c_str());
}

// The bare round trip: write the request frame, read the answer frame.
void BM_BareRoundTrip(benchmark::State& state) {
    android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = Address(Env().socketPath);
    if (fd.get() < 0 ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        state.SkipWithError("cannot connect to the responder");
        return;
    }
    const std::string request = Frame(kAtReq, -1, kRequestText);
    uint32_t type = 0;
    int32_t slot = 0;
    std::string payload;
    for (auto _ : state) {
        if (!WriteAll(fd.get(), request.data(), request.size()) ||
            !ReadFrame(fd.get(), &type, &slot, &payload)) {
            state.SkipWithError("bare round trip failed");
            return;
        }
        benchmark::DoNotOptimize(payload.data());
    }
}

int IgnoreMsg(bool, unsigned int, char*) {
    return 0;
}
int IgnoreInternal(BSP_Payload&) {
    return 0;
}

// The adapter connected and its receive loop running, as the host runs it.
class LinkedAdapter {
public:
    bool Start() {
        m_tt = bspserv::TTAdaptee::GetInstance();
        if (m_tt->PostInit() != 0) {
            return false;
        }
        m_tt->SetFsmHandleMsgFn(&IgnoreMsg, &IgnoreInternal);
        const int seq = m_tt->RequestRcvThreadSeqNum();
        m_receiver = std::thread([this, seq] { m_tt->TTRecvThreadHandler(seq); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_tt->GetRadioState() != SAT_RADIO_STATE_ON) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    ~LinkedAdapter() {
        if (m_receiver.joinable()) {
            m_tt->ResetRcvThreadSeqNum();
            m_tt->CommunicationTerm();
            m_receiver.join();
        }
        bspserv::TTAdaptee::Release();
    }
    bspserv::TTAdaptee& Adapter() { return *m_tt; }

private:
    bspserv::TTAdaptee* m_tt = nullptr;
    std::thread m_receiver;
};

void BM_AtRoundTrip(benchmark::State& state) {
    LinkedAdapter linked;
    if (!linked.Start()) {
        state.SkipWithError("the adapter did not connect");
        return;
    }
    bspserv::TTAdaptee& tt = linked.Adapter();
    std::string answer;
    for (auto _ : state) {
        if (tt.HandleSendAtMsg(kCommand, answer) != 0) {
            state.SkipWithError("HandleSendAtMsg failed");
            return;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    if (answer != kAnswerText) {
        state.SkipWithError("unexpected answer text");
    }
}

constexpr int kPairs = 5;

// Keeps the console output and each case's real time per run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                const std::string name = r.run_name.function_name;
                m_real[name.substr(0, name.find('/'))].push_back(r.GetAdjustedRealTime());
            }
        }
    }
    double Median(const std::string& group) const {
        const auto it = m_real.find(group);
        if (it == m_real.end() || it->second.empty()) {
            return 0.0;
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_real;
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
    if (!Prepare()) {
        std::fprintf(stderr, "cannot start the responder\n");
        return 1;
    }
    PinProcess();
    for (int i = 0; i < kPairs; ++i) {
        const std::string rep = "/" + std::to_string(i);
        benchmark::RegisterBenchmark(("BareRoundTrip" + rep).c_str(), BM_BareRoundTrip)
            ->UseRealTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(("AtRoundTrip" + rep).c_str(), BM_AtRoundTrip)
            ->UseRealTime()
            ->MinTime(0.3);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        CleanUp();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CleanUp();

    const double bare = reporter.Median("BareRoundTrip");
    const double at = reporter.Median("AtRoundTrip");
    if (bare > 0 && at > 0) {
        std::printf("\nMedians of %d alternating runs each:\n", kPairs);
        std::printf("bare socket ping-pong:        %.2f us\n", bare / 1000.0);
        std::printf("HandleSendAtMsg round trip:   %.2f us\n", at / 1000.0);
        std::printf("AT round trip / bare:         %.3f (target <= 1.25)\n", at / bare);
    }
    return 0;
}
