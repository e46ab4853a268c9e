/*
 * Runs a benchmark of the adapter over local sockets in a temporary directory tree, next to a bare
 * socket ping-pong that serves as the yardstick. RunTtBenchmarks makes the tree, sets up the
 * cores, readies the adapter, runs the registered cases and hands the collected counters to a
 * print function. A mutex-guarded registry maps threads to roles, so each round can move them to
 * other cores together. An AdapterLink starts its peer, the simulator or the bare responder,
 * before the receive thread that connects to it, and takes them down in the reverse order.
 */
#include "bench/tt/bench_support.h"

#include <android-base/file.h>
#include <android/log.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>

#include "platform/device_path.h"

// --- Log sink of the benchmark binary --------------------------------------

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
    // The text is formatted in full and then dropped, so a log call still costs its formatting but
    // no output. DoNotOptimize keeps the compiler from removing the work.
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    benchmark::DoNotOptimize(line);
    return n;
}

namespace ttbench {

// --- Files, cores, sockets ----------------------------------------------------

BenchRoot::BenchRoot() {
    char root[] = "/tmp/bspbenchXXXXXX";
    if (mkdtemp(root) == nullptr) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::string(root) + "/dev/socket", ec);
    if (ec) {
        std::filesystem::remove_all(root, ec);
        return;
    }
    // The variable is set only once the tree exists. RunTtBenchmarks builds this object before it
    // asks for the adapter instance, so the redirected root is in place by then.
    setenv(bsp::platform::kRootEnv, root, 1);
    m_path = root;
}

BenchRoot::~BenchRoot() {
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

namespace {

// The role's integer value indexes Placement::roleCore, so it must stay within 0 to 2. A core of
// -1 there means that the role is not pinned.
struct RoleThread {
    pid_t tid;
    Role role;
};

// The registry of threads by role and the cores the roles are on.
struct Placement {
    std::mutex mu;
    std::vector<int> cores;  // the cores this process may use
    int roleCore[3] = {-1, -1, -1};
    std::vector<RoleThread> threads;
};

Placement& Roles() {
    static Placement p;
    return p;
}

void Pin(pid_t tid, int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(tid, sizeof(set), &set);  // a thread just gone is no loss
}

// Listing and pinning happen under one lock. A thread that registers while PlaceRoles runs is
// therefore either in the list it walks or reads the new core here; it cannot be left on the old
// round's core.
void Register(pid_t tid, Role role) {
    Placement& p = Roles();
    std::lock_guard<std::mutex> lock(p.mu);
    p.threads.push_back({tid, role});
    Pin(tid, p.roleCore[static_cast<int>(role)]);
}

// Thread ids can be reused by the kernel, so a finished thread must leave the list before
// PlaceRoles could pin a stranger under its id.
void Forget(pid_t tid) {
    Placement& p = Roles();
    std::lock_guard<std::mutex> lock(p.mu);
    p.threads.erase(std::remove_if(p.threads.begin(), p.threads.end(),
                                   [tid](const RoleThread& t) { return t.tid == tid; }),
                    p.threads.end());
}

}  // namespace

void SetUpRoles() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    Placement& p = Roles();
    {
        // The lock ends with this block because PlaceRoles takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(p.mu);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                p.cores.push_back(cpu);
            }
        }
        if (p.cores.size() < 3) {
            std::printf("not pinned: fewer than 3 cores\n");
            // With the list empty, PlaceRoles returns early, the role cores stay at -1 and Pin
            // does nothing.
            p.cores.clear();
        }
    }
    PlaceRoles(0);
    TakeRole(Role::kHost);
    std::printf("roles on 3 of %zu cores, moving from round to round\n", p.cores.size());
}

void PlaceRoles(int round) {
    Placement& p = Roles();
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.cores.empty()) {
        return;
    }
    // Three distinct cores drawn afresh each round, the same draw in every run.
    std::vector<int> cores = p.cores;
    // The seed is round + 1 because this generator turns a seed of 0 into 1, which would give
    // rounds 0 and 1 the same draw.
    std::minstd_rand draw(static_cast<unsigned>(round) + 1);
    for (size_t i = 0; i < 3; ++i) {
        // A partial shuffle: step i picks only from positions i and up, so a core already taken
        // cannot come again. With cores 0 1 2 3, a first pick of position 2 gives 2 1 0 3, and the
        // next pick is among 1 0 3.
        std::uniform_int_distribution<size_t> pick(i, cores.size() - 1);
        std::swap(cores[i], cores[pick(draw)]);
        p.roleCore[i] = cores[i];
    }
    for (const RoleThread& t : p.threads) {
        Pin(t.tid, p.roleCore[static_cast<int>(t.role)]);
    }
}

void TakeRole(Role role) {
    Register(gettid(), role);
}

void LeaveRole() {
    Forget(gettid());
}

std::vector<int> AdoptedThreads::Snapshot() {
    std::vector<int> tids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        tids.push_back(std::atoi(entry.path().filename().c_str()));
    }
    // Adopt looks ids up with a binary search, which needs this order.
    std::sort(tids.begin(), tids.end());
    return tids;
}

// Registers the threads that exist now but not in the earlier snapshot: with 100 and 101 before
// and 100, 101 and 105 now, 105 takes the role. Any thread started in between is taken too, so
// nothing else should start threads meanwhile.
void AdoptedThreads::Adopt(Role role, const std::vector<int>& before) {
    for (int tid : Snapshot()) {
        if (!std::binary_search(before.begin(), before.end(), tid)) {
            Register(tid, role);
            m_tids.push_back(tid);
        }
    }
}

AdoptedThreads::~AdoptedThreads() {
    for (int tid : m_tids) {
        Forget(tid);
    }
}

std::string SocketPath() {
    return bsp::platform::MapDevicePath("/dev/socket/tt_normal");
}

std::string BarePath() {
    return bsp::platform::MapDevicePath("/dev/socket/bare");
}

bool WriteFull(int fd, const char* buf, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = TEMP_FAILURE_RETRY(send(fd, buf + sent, len - sent, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The buffer must hold kHeaderSize + kMaxPayload bytes. The length at offset 4 is checked before
// the payload is read, so an oversized frame fails without overrunning the buffer.
bool ReadFrame(int fd, char* buf) {
    if (!android::base::ReadFully(fd, buf, ttsim::kHeaderSize)) {
        return false;
    }
    uint32_t len;
    std::memcpy(&len, buf + 4, sizeof(len));
    return len <= ttsim::kMaxPayload && android::base::ReadFully(fd, buf + ttsim::kHeaderSize, len);
}

namespace {
sockaddr_un Address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    return addr;
}
}  // namespace

BareStack::BareStack(std::string path) : m_path(std::move(path)) {}

BareStack::~BareStack() {
    if (m_listener.ok()) {
        unlink(m_path.c_str());
    }
}

bool BareStack::Listen() {
    // A socket file left at this path would make bind fail with "address in use".
    unlink(m_path.c_str());
    m_listener.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = Address(m_path);
    return m_listener.ok() &&
           bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
           listen(m_listener.get(), 4) == 0;
}

unique_fd BareStack::Accept() {
    return unique_fd(TEMP_FAILURE_RETRY(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
}

unique_fd BareStack::Connect() {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = Address(m_path);
    if (fd.ok() && TEMP_FAILURE_RETRY(connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr),
                                              sizeof(addr))) != 0) {
        fd.reset();
    }
    return fd;
}

void BareResponder(int fd) {
    char buf[1025];
    // Built once; each answer only takes the request's type + 1 and slot.
    std::string answer = ttsim::EncodeFrame(0, 0, kAnswerText);
    while (ReadFrame(fd, buf)) {
        uint32_t type;
        std::memcpy(&type, buf, sizeof(type));
        ++type;
        // Only bytes 0-3 and 8-11 change; the length at offset 4 stays as EncodeFrame wrote it. A
        // request of type 0x80001 is answered with 0x80002.
        std::memcpy(&answer[0], &type, sizeof(type));
        std::memcpy(&answer[8], buf + 8, sizeof(int32_t));
        if (!WriteFull(fd, answer.data(), answer.size())) {
            break;
        }
    }
}

// --- Round trips ----------------------------------------------------------------

BarePingPong::BarePingPong()
    : m_stack(BarePath()), m_request(ttsim::EncodeFrame(kRequestType, 0, kRequestText)) {
    if (m_stack.Listen()) {
        // Connecting before accepting works on one thread, since a Unix stream connect completes
        // once it is queued in the listener's backlog.
        m_client = m_stack.Connect();
        m_server = m_stack.Accept();
        if (ok()) {
            m_responder = StartInRole(Role::kPeer, [fd = m_server.get()] { BareResponder(fd); });
        }
    }
}

BarePingPong::~BarePingPong() {
    // The shutdown makes the responder's blocked read see the end of the stream, so its loop ends
    // and the join can return. The responder borrows m_server's descriptor, which is why the join
    // must come before the members are destroyed.
    shutdown(m_client.get(), SHUT_RDWR);
    if (m_responder.joinable()) {
        m_responder.join();
    }
}

bool BarePingPong::RoundTrip() {
    return WriteFull(m_client.get(), m_request.data(), m_request.size()) &&
           ReadFrame(m_client.get(), m_buf);
}

Receiver::Receiver(bspserv::TTAdaptee* tt, std::atomic<uint64_t>* allocs) : m_tt(tt) {
    // The state is set to off before the thread starts, so that WaitConnected cannot take an ON
    // left by an earlier link for this one.
    tt->SetRadioState(SAT_RADIO_STATE_OFF);
    const int seq = tt->RequestRcvThreadSeqNum();
    m_thread = StartInRole(Role::kReader, [tt, seq, allocs] {
        CountAllocsInto(allocs);
        tt->TTRecvThreadHandler(seq);
        CountAllocsInto(nullptr);
    });
}

Receiver::~Receiver() {
    m_tt->ResetRcvThreadSeqNum();
    m_tt->CommunicationTerm();
    m_thread.join();
}

bool Receiver::WaitConnected() {
    // Polls up to 5000 times with a sleep of 1 ms, so it gives up after at least 5 seconds.
    for (int i = 0; i < 5000; ++i) {
        if (m_tt->GetRadioState() == SAT_RADIO_STATE_ON) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

AdapterLink::AdapterLink(bspserv::TTAdaptee* tt, Peer peer,
                         const std::vector<std::string>& simCommands,
                         std::atomic<uint64_t>* receiveAllocs)
    : m_stack(SocketPath()) {
    if (peer == Peer::kBareStack) {
        m_ok = m_stack.Listen();
    } else {
        // Taken before the simulator starts, so that Adopt can tell its threads from those already
        // running.
        const std::vector<int> before = AdoptedThreads::Snapshot();
        m_ok = m_sim.Start(SocketPath());
        m_simThreads.Adopt(Role::kPeer, before);
        m_ok = m_ok && m_sim.Command("keep-received off") && m_sim.Command("log off");
        for (const std::string& command : simCommands) {
            m_ok = m_ok && m_sim.Command(command);
        }
    }
    if (!m_ok) {
        return;
    }
    m_receiver = std::make_unique<Receiver>(tt, receiveAllocs);
    if (peer == Peer::kBareStack) {
        // Accept blocks until a client connects, so the receive thread has to be running by now.
        m_server = m_stack.Accept();
        if (m_server.ok()) {
            m_responder = StartInRole(Role::kPeer, [fd = m_server.get()] { BareResponder(fd); });
        }
    }
    m_ok = m_receiver->WaitConnected();
}

AdapterLink::~AdapterLink() {
    // The receive thread is joined first, while its peer is still up. The responder is then woken
    // by a shutdown, which leaves its descriptor valid until the join is done.
    m_receiver.reset();
    if (m_responder.joinable()) {
        shutdown(m_server.get(), SHUT_RDWR);
        m_responder.join();
    }
    m_sim.Stop();
}

void WaitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
    // Spins without sleeping or a time limit: the caller must be sure that the counter reaches the
    // target.
    while (counter.load(std::memory_order_acquire) < target) {
    }
}

// --- Paired rounds --------------------------------------------------------------

double Quantile(std::vector<double> v, double share) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    // Takes the nearest rank and does not interpolate. For five values and a share of 0.25, 0.25 *
    // 4 + 0.5 = 1.5 gives index 1, the second smallest; the median of four values is the third.
    const size_t at = static_cast<size_t>(share * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

double Median(std::vector<double> v) {
    return Quantile(std::move(v), 0.5);
}

void SetRoundTripCounters(benchmark::State& state, const PairedTimes& t) {
    state.counters["bare_ns"] = Median(t.bareNs);
    state.counters["adapter_ns"] = Median(t.adapterNs);
    // The median of the rounds' ratios, not the ratio of the two medians above. Bare times 100,
    // 200, 300 against 110, 260, 300 give ratios 1.1, 1.3 and 1.0, so 1.1, whereas the medians
    // would give 260 / 200 = 1.3.
    state.counters["ratio"] = Median(t.ratios);
    state.counters["ratio_q1"] = Quantile(t.ratios, 0.25);
    state.counters["ratio_q3"] = Quantile(t.ratios, 0.75);
}

// --- Reporting --------------------------------------------------------------------

void CounterReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        if (r.error_occurred) {
            continue;
        }
        // The function name is the name given at registration, without suffixes such as the
        // iteration count, so Get can look a case up by it.
        const std::string name = r.run_name.function_name;
        for (const auto& c : r.counters) {
            m_counters[name + " " + c.first] = c.second.value;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double CounterReporter::Get(const std::string& caseName, const std::string& counter) const {
    const auto it = m_counters.find(caseName + " " + counter);
    // A case that failed or was filtered out has no entry and shows up as -1 in the printed lines.
    return it == m_counters.end() ? -1.0 : it->second;
}

void CounterReporter::PrintRoundTrip(const std::string& caseName, const char* label,
                                     const char* target) const {
    std::printf("%-24s bare %.0f ns, adapter %.0f ns: ratio %.3f [%.3f-%.3f]%s\n", label,
                Get(caseName, "bare_ns"), Get(caseName, "adapter_ns"), Get(caseName, "ratio"),
                Get(caseName, "ratio_q1"), Get(caseName, "ratio_q3"), target);
}

int RunTtBenchmarks(int argc, char** argv, bspserv::TTHandleMsgFn onMsg,
                    bspserv::TTHandleInternalMsgFn onInternal,
                    const std::function<void(bspserv::TTAdaptee*)>& registerCases,
                    void (*print)(const CounterReporter& reporter)) {
    // Declared first, so the tree is removed last, after the adapter has been released.
    BenchRoot root;
    if (!root.ok()) {
        return 1;
    }
    SetUpRoles();

    bspserv::TTAdaptee* tt = bspserv::TTAdaptee::GetInstance();
    tt->PostInit();
    tt->SetFsmHandleMsgFn(onMsg, onInternal);
    registerCases(tt);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print(reporter);
    bspserv::TTAdaptee::Release();
    return 0;
}

}  // namespace ttbench
