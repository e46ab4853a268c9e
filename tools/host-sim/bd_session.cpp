// The host hardware service's side of the BD adapter. The chip-service
// simulator (bd-service-sim) plays the chip service behind the three named
// pipes and the driver simulator (bd-driver-sim) plays "/dev/bd_chip", each
// as a process of its own; the stub chip service library is installed under
// the device root. The session starts the adapter as a host does (SIGUSR2
// blocked in every thread, the callbacks, PreInit, Init, the calibration
// record, PostInit, power on), relays host data through the service library
// and back, and takes the chip and the adapter down (power off, disable,
// Release). The factory tool, RF test, ephemeris and front-end commands are
// in bd_session_factory.cpp. Each sentence on the pipes, each driver request
// and each callback shows in the step that caused it.
#include "tools/host-sim/bd_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "common/bsp_mutex.h"
#include "platform/bsp_properties.h"
#include "platform/chip_driver.h"
#include "platform/device_path.h"
#include "sim/bd-service-sim/script.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/record_watcher.h"
#include "tools/host-sim/session.h"

// Set by the build; a tree without them finds the programs on the PATH.
#ifndef BD_SERVICE_SIM_PATH
#define BD_SERVICE_SIM_PATH "bd-service-sim"
#endif
#ifndef BD_DRIVER_SIM_PATH
#define BD_DRIVER_SIM_PATH "bd-driver-sim"
#endif
#ifndef SMC_SERVICE_LIB_PATH
#define SMC_SERVICE_LIB_PATH "libsmc-service-main.so"
#endif
#ifndef BD_FACTORY_PATH
#define BD_FACTORY_PATH "bd-factory"
#endif
#ifndef EPH_CLIENT_SIM_PATH
#define EPH_CLIENT_SIM_PATH "eph-client-sim"
#endif

namespace hostsim {

namespace bd {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

int Int(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::string HexBytes(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%s%02x", i == 0 ? "" : " ", data[i]);
        out += hex;
    }
    return out;
}

}  // namespace bd

int32_t BdDriverRequest::Word(size_t index) const {
    int32_t w = 0;
    if (arg.size() >= (index + 1) * sizeof(w)) {
        std::memcpy(&w, arg.data() + index * sizeof(w), sizeof(w));
    }
    return w;
}

namespace {

namespace fs = std::filesystem;
using bspserv::BDAdaptee;
using Clock = std::chrono::steady_clock;

// A host blocks SIGUSR2 before it starts any thread, so that every thread,
// the library's too, inherits the mask and only the adapter's signal thread
// takes the signal (with sigwait). Sessions are set up before main() runs,
// on the one thread there is then.
const bool g_sigusr2Blocked = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

constexpr char kServiceLib[] = "/odm/lib64/libsmc-service.so";
constexpr char kServiceLibName[] = "libsmc-service-main.so";
constexpr char kNvFolder[] = "/mnt/vendor/persist/oryx_sat";
constexpr char kDriverNode[] = "/dev/bd_chip";
constexpr const char* kPipes[] = {"/data/vendor/gnss/rsmc/fengeo_cmd",
                                  "/data/vendor/gnss/rsmc/lark_smc_wr",
                                  "/data/vendor/gnss/rsmc/lark_smc_rd"};
constexpr size_t kAnswerPipe = 2;  // the one the adapter reads
// The stub service library's account of its calls, under the device root.
constexpr char kLibraryLog[] = "/smc-service.log";

constexpr int kPeerStartMs = 10000;
constexpr int kCallbackMs = 5000;
constexpr int kSyncMs = 5000;
constexpr int kLibraryLineMs = 1000;
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);
// A request no driver knows: its line in the driver simulator's log comes
// after those of every request answered before it.
constexpr uint32_t kDriverProbe = 0xC00462FF;
constexpr char kSyncMark[] = "host-sim sync ";
constexpr int kEphBodyMax = 32;

constexpr char kDefaultRelayText[] = "$CCICA,0,00*7B";

constexpr char kRunmodeProp[] = "ro.runmode";
constexpr char kFactory[] = "factory";
constexpr char kFactorySocket[] = "/dev/socket/bd_factory";
constexpr char kEphSocket[] = "/data/vendor/gnss/ctrl2adapter_eph";
constexpr int kServerListenMs = 5000;

const std::pair<const char*, const char*> kSysfs[] = {
    {"/sys/class/power_supply/battery/capacity", "87\n"},
    {"/sys/class/power_supply/battery/temp", "312\n"},
    {"/sys/class/thermal/thermal_zone0/type", "cpu\n"},
    {"/sys/class/thermal/thermal_zone0/temp", "55000\n"},
    {"/sys/class/thermal/thermal_zone1/type", "dcxo_0\n"},
    {"/sys/class/thermal/thermal_zone1/temp", "41500\n"},
};

// The driver's GPIO line for the factory tool, and the power-off counters:
// vdet, lrx max, min, sum, count, srx max, min, sum, count.
constexpr char kDriverGpio[] = "gpio 5 1 0";
constexpr char kDriverCounters[] = "counters 3 1200 -250 990 4 800 100 1500 3";

// The calibration record the start-up stores: vaild 1, upc1 -5, upc 20,
// foVaild 1, initFo -300, voc 7; the writer sets the parity.
constexpr OryxRsmcNvme kCalibration = {1, -5, 20, 1, -300, 7, 0, {0, 0, 0}};

std::string Hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", value);
    return buf;
}

std::string NvText(const OryxRsmcNvme& r) {
    return "vaild " + std::to_string(r.vaild) + ", upc1 " + std::to_string(r.upc1) + ", upc " +
           std::to_string(r.upc) + ", foVaild " + std::to_string(r.foVaild) + ", initFo " +
           std::to_string(r.initFo) + ", voc " + std::to_string(r.voc);
}

bool SameNv(const OryxRsmcNvme& a, const OryxRsmcNvme& b) {
    return a.vaild == b.vaild && a.upc1 == b.upc1 && a.upc == b.upc && a.foVaild == b.foVaild &&
           a.initFo == b.initFo && a.voc == b.voc;
}

// --- the driver simulator's log -------------------------------------------

// Takes `word` and then a number in `base` from *at; false when either is
// not there.
bool TakeNumber(const char** at, const char* word, int base, long long* value) {
    const size_t n = std::strlen(word);
    if (std::strncmp(*at, word, n) != 0) {
        return false;
    }
    const char* start = *at + n;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(start, &end, base);
    if (end == start || errno != 0) {
        return false;
    }
    *at = end;
    return true;
}

bool ParseDriverRequest(const std::string& line, BdDriverRequest* out) {
    const char* at = line.c_str();
    long long number = 0;
    long long result = 0;
    long long error = 0;
    if (!TakeNumber(&at, "request 0x", 16, &number) || !TakeNumber(&at, " result ", 10, &result) ||
        !TakeNumber(&at, " error ", 10, &error) || std::strncmp(at, " arg", 4) != 0) {
        return false;
    }
    out->number = static_cast<uint32_t>(number);
    out->result = static_cast<int32_t>(result);
    out->error = static_cast<int32_t>(error);
    out->arg.clear();
    std::string hex(at + 4);
    hex.erase(0, hex.find_first_not_of(' '));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return false;
        }
        out->arg.push_back(
            static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string NoArgument(const BdDriverRequest&) {
    return "";
}
std::string PdetArgument(const BdDriverRequest& r) {
    int16_t voc = 0;
    if (r.arg.size() >= sizeof(voc)) {
        std::memcpy(&voc, r.arg.data(), sizeof(voc));  // little-endian, as on the phone
    }
    return "voc " + std::to_string(voc);
}
std::string PidTidArgument(const BdDriverRequest& r) {
    return "pid " + std::to_string(r.Word(0)) + ", tid " + std::to_string(r.Word(1));
}
std::string GpioReadArgument(const BdDriverRequest& r) {
    return "line " + std::to_string(r.Word(0));
}
std::string GpioWriteArgument(const BdDriverRequest& r) {
    return "line " + std::to_string(r.Word(0)) + " to " + std::to_string(r.Word(1));
}

// The driver's requests: what each asks, and what it hands over.
struct DriverRequestKind {
    uint32_t number;
    const char* what;
    std::string (*argument)(const BdDriverRequest&);
};
const DriverRequestKind kDriverRequests[] = {
    {0xC0046201, "read the RF front-end status", NoArgument},
    {0xC0046207, "read a GPIO", GpioReadArgument},
    {0xC0046208, "write a GPIO", GpioWriteArgument},
    {0xC0046209, "hand over mNvPdet", PdetArgument},
    {0xC004620A, "register for SIGUSR2", PidTidArgument},
    {0xC004620B, "read the power-off counters", NoArgument},
    {0xC004620C, "disable the chip", NoArgument},
};
using bd::kReqDisable;
using bd::kReqNvPdet;
using bd::kReqPidTid;
using bd::Quoted;

// "0xC0046209 hand over mNvPdet: voc 7 -> 0"
std::string DescribeDriverRequest(const BdDriverRequest& r) {
    std::string text = Hex32(r.number) + " ";
    std::string argument;
    const DriverRequestKind* kind = nullptr;
    for (const DriverRequestKind& k : kDriverRequests) {
        if (k.number == r.number) {
            kind = &k;
        }
    }
    if (kind != nullptr) {
        text += kind->what;
        argument = kind->argument(r);
    } else {
        text += "unknown request";
        argument = bd::HexBytes(r.arg.data(), r.arg.size());
    }
    if (!argument.empty()) {
        text += ": " + argument;
    }
    text += " -> " + std::to_string(r.result);
    if (r.result < 0) {
        text += " (" + std::string(std::strerror(r.error)) + ")";
    }
    return text;
}

// --- the threads' signal masks --------------------------------------------

struct ThreadMasks {
    size_t threads = 0;
    std::vector<std::string> open;  // tids of threads that do not block it
    bool visible = true;            // false: /proc shows an emulator's masks
};

bool ReadSigBlk(const fs::path& status, uint64_t* mask) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            *mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return true;
        }
    }
    return false;
}

ThreadMasks ReadThreadMasks(int sig) {
    ThreadMasks out;
    const uint64_t bit = 1ULL << (sig - 1);
    // Under an emulator /proc describes the emulator's own threads, whose
    // masks are not the program's: this thread's entry tells.
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    uint64_t own = 0;
    const fs::path self = "/proc/self/task/" + std::to_string(gettid()) + "/status";
    if (!ReadSigBlk(self, &own) || ((own & bit) != 0) != (sigismember(&mine, sig) == 1)) {
        out.visible = false;
        return out;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        uint64_t mask = 0;
        if (!ReadSigBlk(entry.path() / "status", &mask)) {
            continue;  // a thread that has just ended
        }
        ++out.threads;
        if ((mask & bit) == 0) {
            out.open.push_back(entry.path().filename().string());
        }
    }
    return out;
}

size_t ThreadCount() {
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        ++count;
    }
    return count;
}

// --- the simulator commands -----------------------------------------------

constexpr char kDriverPrefix[] = "driver ";

bool IsDriverCommand(const std::string& line) {
    return line.rfind(kDriverPrefix, 0) == 0;
}

bool IsInt(const std::string& word) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    (void)std::strtoll(word.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// "driver <command>" goes to the driver simulator (status, gpio, counters,
// disable, fail, raise); everything else is a chip-service script command.
bool CheckBdSimCommand(const std::string& line, std::string* why) {
    if (!IsDriverCommand(line)) {
        bdsim::ScriptCommand command;
        return bdsim::ParseCommand(line, &command, why);
    }
    std::istringstream in(line.substr(sizeof(kDriverPrefix) - 1));
    std::string verb;
    in >> verb;
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    const struct {
        const char* verb;
        size_t numbers;
        const char* usage;
    } kVerbs[] = {
        {"status", 1, "status N"},
        {"gpio", 3, "gpio INDEX STATUS EXTRA"},
        {"counters", 9, "counters W0 ... W8"},
        {"disable", 1, "disable N"},
        {"fail", 2, "fail 0xNUMBER ERRNO"},
    };
    if (verb == "raise") {
        if (words.size() == 1 && (words[0] == "process" || words[0] == "thread")) {
            return true;
        }
        *why = "driver raise needs process or thread";
        return false;
    }
    for (const auto& v : kVerbs) {
        if (verb != v.verb) {
            continue;
        }
        bool numbers = words.size() == v.numbers;
        for (const std::string& w : words) {
            numbers = numbers && IsInt(w);
        }
        if (!numbers) {
            *why = std::string("driver ") + v.verb + " needs " + v.usage;
        }
        return numbers;
    }
    *why = "unknown driver command '" + verb + "' (status, gpio, counters, disable, fail, raise)";
    return false;
}

// --- the session ----------------------------------------------------------

// Held by a callback for as long as it uses the session, and by the session
// as it leaves: a callback the library makes on one of its own threads during
// the shut-down finds the whole session or none.
bsp::Mutex g_sessionLock;
BdSession* g_session GUARDED_BY(g_sessionLock) = nullptr;

std::string LibraryPath() {
    const std::string dir = ProgramDir();
    std::error_code ec;
    for (const std::string& d : {dir, dir + "/../lib"}) {
        if (!dir.empty() && fs::exists(d + "/" + kServiceLibName, ec)) {
            return d + "/" + kServiceLibName;
        }
    }
    return SMC_SERVICE_LIB_PATH;
}

}  // namespace

BdSession::BdSession(SessionContext& context)
    : m_transcript(context.transcript),
      m_root(context.root),
      m_servicePath(context.simPath.empty() ? PeerPath("bd-service-sim", BD_SERVICE_SIM_PATH)
                                            : context.simPath),
      m_driverPath(PeerPath("bd-driver-sim", BD_DRIVER_SIM_PATH)),
      m_toolPath(PeerPath("bd-factory", BD_FACTORY_PATH)),
      m_ephClientPath(PeerPath("eph-client-sim", EPH_CLIENT_SIM_PATH)),
      m_libraryPath(LibraryPath()) {
    for (const std::string& c : context.simCommands) {
        if (IsDriverCommand(c)) {
            m_driverCommands.push_back(c.substr(sizeof(kDriverPrefix) - 1));
        } else {
            m_serviceCommands.push_back(c);
        }
    }
    const bsp::MutexGuard session(g_sessionLock);
    g_session = this;
}

BdSession::~BdSession() {
    {
        // Waits for a callback in flight; later ones find no session.
        const bsp::MutexGuard session(g_sessionLock);
        g_session = nullptr;
    }
    {
        bsp::MutexGuard lock(m_watchLock);
        m_stopWatch = true;
    }
    m_watchCond.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    m_ephClient.Stop();
    m_service.Stop();
    m_driver.Stop();
}

// --- callbacks: the library calls them on its threads ----------------------

int BdSession::OnMessage(int code, const char* text) {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    // The text is valid during the call only.
    BdHostMessage msg{code, text != nullptr ? text : "", static_cast<pid_t>(gettid())};
    self->m_transcript.Callback("message " + std::to_string(code) + " " +
                                ShortText(msg.text.data(), msg.text.size()));
    {
        bsp::MutexGuard lock(self->m_lock);
        self->m_messages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnEphMessage(int msgId, int msgLen, const char* body) {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    // The body holds msgLen + 1 bytes, at most 32, valid during the call only.
    BdEphMessage msg{msgId, msgLen, "", static_cast<pid_t>(gettid())};
    if (body != nullptr && msgLen >= 0 && msgLen < kEphBodyMax) {
        msg.body.assign(body, static_cast<size_t>(msgLen) + 1);
    }
    self->m_transcript.Callback(
        "ephemeris msgId " + std::to_string(msgId) + " msgLen " + std::to_string(msgLen) +
        " body " + bd::HexBytes(reinterpret_cast<const uint8_t*>(msg.body.data()), msg.body.size()));
    {
        bsp::MutexGuard lock(self->m_lock);
        self->m_ephMessages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnPowerdown() {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Callback("power down");
    {
        bsp::MutexGuard lock(self->m_lock);
        ++self->m_powerdowns;
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnRffeStatus(int status) {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Callback("rf front-end status " + std::to_string(status));
    {
        bsp::MutexGuard lock(self->m_lock);
        self->m_rffe.emplace_back(status, static_cast<pid_t>(gettid()));
    }
    self->m_cond.notify_all();
    return 0;
}

// --- the peers -------------------------------------------------------------

void BdSession::OnServiceLine(const std::string& line) {
    if (line.rfind(std::string("mark ") + kSyncMark, 0) == 0) {
        const uint64_t n = std::strtoull(line.c_str() + 5 + sizeof(kSyncMark) - 1, nullptr, 10);
        {
            bsp::MutexGuard lock(m_lock);
            m_marksSeen = std::max(m_marksSeen, n);
        }
        m_cond.notify_all();
        return;
    }
    m_transcript.Wire(line);
}

void BdSession::OnDriverLine(const std::string& line) {
    BdDriverRequest request;
    if (ParseDriverRequest(line, &request)) {
        if (request.number == kDriverProbe) {
            bsp::MutexGuard lock(m_lock);
            ++m_probesSeen;
        } else {
            m_transcript.Line("driver", DescribeDriverRequest(request));
            bsp::MutexGuard lock(m_lock);
            m_driverRequests.push_back(std::move(request));
        }
    } else if (line.rfind("listening ", 0) == 0) {
        bsp::MutexGuard lock(m_lock);
        m_driverListening = true;
    } else {
        bsp::MutexGuard lock(m_lock);
        m_driverReplies.push_back(line);
    }
    m_cond.notify_all();
}

void BdSession::PeerEnded(simcommon::PeerProcess& peer, const std::string& why) {
    m_transcript.PeerFailed("the " + peer.Name() + " " + why);
    { bsp::MutexGuard lock(m_lock); }
    m_cond.notify_all();
    m_watchCond.notify_all();
}

bool BdSession::TellDriver(const std::string& command, std::string* why) {
    {
        bsp::MutexGuard lock(m_lock);
        m_driverReplies.clear();
    }
    if (!m_driver.Tell(command)) {
        *why = "the driver simulator is not running";
        return false;
    }
    std::string reply;
    {
        bsp::MutexGuard lock(m_lock);
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
            m_lock.AssertHeld();
            return !m_driverReplies.empty() || !m_driver.Running();
        });
        if (!m_driverReplies.empty()) {
            reply = m_driverReplies.front();
        }
    }
    if (reply == "ok" || reply == "raised") {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "disable") {
            in >> m_disableAnswer;
        }
        if (verb == "counters") {
            m_driverCounters.clear();
            for (long long w; in >> w;) {
                m_driverCounters.push_back(static_cast<int32_t>(w));
            }
        }
        return true;
    }
    *why = reply.empty() ? "the driver simulator did not answer" : reply;
    return false;
}

// A mark in the wire log comes after every line the simulator wrote for
// what it had read before it.
void BdSession::SyncService() {
    if (!m_service.Running()) {
        return;
    }
    const uint64_t n = ++m_marksSent;
    if (!m_service.Tell("mark \"" + std::string(kSyncMark) + std::to_string(n) + "\"")) {
        return;
    }
    bsp::MutexGuard lock(m_lock);
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
        m_lock.AssertHeld();
        return m_marksSeen >= n || !m_service.Running();
    });
}

// The driver simulator serves one request at a time and logs each before it
// reads the next: once the probe's line is in, so are all before it.
void BdSession::SyncDriver() {
    if (!m_driver.Running()) {
        return;
    }
    bsp::platform::ChipDriverNode node = bsp::platform::ChipDriverNode::Open(kDriverNode);
    if (!node.Valid()) {
        return;
    }
    int32_t word = 0;
    (void)node.Request(kDriverProbe, &word, sizeof(word));
    const uint64_t n = ++m_probesSent;
    bsp::MutexGuard lock(m_lock);
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
        m_lock.AssertHeld();
        return m_probesSeen >= n || !m_driver.Running();
    });
}

void BdSession::ShowLibraryCalls() {
    std::ifstream in(m_root + kLibraryLog);
    if (!in) {
        return;
    }
    in.seekg(m_librarySeen);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) {
            break;  // a line still being written; read it next time
        }
        m_librarySeen = in.tellg();
        m_transcript.Line("library", line);
        m_libraryLines.push_back(line);
    }
}

bool BdSession::WaitLibraryLine(const std::string& line) {
    const auto end = Clock::now() + std::chrono::milliseconds(kLibraryLineMs);
    for (;;) {
        ShowLibraryCalls();
        for (size_t i = m_stepLibrary; i < m_libraryLines.size(); ++i) {
            if (m_libraryLines[i] == line) {
                return true;
            }
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BdSession::Flush() {
    SyncService();
    SyncDriver();
    ShowLibraryCalls();
}

bool BdSession::Stalled() {
    return m_stalled || m_service.Failed();
}

void BdSession::MarkStep() {
    m_stepLibrary = m_libraryLines.size();
    std::error_code ec;
    const auto events = fs::file_size(bsp::platform::MapDevicePath(bd::kEventsLog), ec);
    m_stepEvents = ec ? 0 : static_cast<std::streamoff>(events);
    bsp::MutexGuard lock(m_lock);
    m_stepDriver = m_driverRequests.size();
}

std::vector<BdDriverRequest> BdSession::StepDriver() {
    bsp::MutexGuard lock(m_lock);
    return std::vector<BdDriverRequest>(
        m_driverRequests.begin() + static_cast<std::ptrdiff_t>(m_stepDriver),
        m_driverRequests.end());
}

bool BdSession::StepWireHas(const std::string& line) {
    for (const std::string& l : m_transcript.StepWire()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// --- the watchdog ----------------------------------------------------------

long BdSession::Guarded(const std::function<long()>& call, int limitMs) {
    {
        bsp::MutexGuard lock(m_watchLock);
        m_guarded = true;
        m_guardFired = false;
        m_guardDeadline = Clock::now() + std::chrono::milliseconds(limitMs);
    }
    m_watchCond.notify_all();
    const long rc = call();
    bool fired;
    {
        bsp::MutexGuard lock(m_watchLock);
        m_guarded = false;
        fired = m_guardFired;
    }
    if (fired) {
        m_transcript.Note("the chip service stopped answering; its simulator was stopped after " +
                          std::to_string(limitMs / 1000) + " s to free the host call");
        m_transcript.Check(
            "the chip service answered within " + std::to_string(limitMs / 1000) + " s", false,
            "no answer; the chip-service simulator was stopped to free the call", "an answer");
    }
    return rc;
}

void BdSession::Watch() {
    BlockStartSignalOnThisThread();
    bsp::MutexGuard lock(m_watchLock);
    while (!m_stopWatch) {
        m_watchCond.wait_for(lock.Native(), kWatchPeriod);
        if (!m_guarded) {
            continue;
        }
        if (!m_guardFired && Clock::now() >= m_guardDeadline && m_service.Running()) {
            m_guardFired = true;
            m_stalled = true;
            m_transcript.Line("platform",
                              "the chip service has not answered in time: the chip-service "
                              "simulator is stopped");
            m_service.Kill();
        }
        // Nobody is left at the pipes' other ends: an open that waits for
        // one, or a read, must not wait for ever.
        if (!m_service.Running()) {
            ReleasePipes();
        }
    }
}

void BdSession::ReleasePipes() {
    for (size_t i = 0; i < std::size(kPipes); ++i) {
        const std::string path = bsp::platform::MapDevicePath(kPipes[i]);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            continue;
        }
        // An end opened and closed at once: the adapter's open returns, its
        // read finds the end of the pipe and its write fails.
        const int flags = (i == kAnswerPipe ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
        android::base::unique_fd end(TEMP_FAILURE_RETRY(open(path.c_str(), flags)));
    }
}

bool BdSession::PipesOpen() const {
    return BDAdaptee::mPipeWriteCmd >= 0 && BDAdaptee::mPipeWriteRsmc >= 0 &&
           BDAdaptee::mPipeReadRsmc >= 0;
}

bool BdSession::PipesClosed() const {
    return BDAdaptee::mPipeWriteCmd < 0 && BDAdaptee::mPipeWriteRsmc < 0 &&
           BDAdaptee::mPipeReadRsmc < 0;
}

bool BdSession::WaitMessage(const std::string& text, BdHostMessage* out) {
    bsp::MutexGuard lock(m_lock);
    bool found = false;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kCallbackMs), [&] {
        m_lock.AssertHeld();
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            if (it->text == text) {
                *out = *it;
                m_messages.erase(it);
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

// --- start-up --------------------------------------------------------------

bool BdSession::LayOutRoot() {
    Transcript& t = m_transcript;
    t.Begin("LayOutDeviceRoot", {m_root}, Expect::kSuccess);
    std::error_code ec;
    for (const char* dir :
         {"/odm/lib64", kNvFolder, "/dev/socket", "/data/vendor/gnss", "/data/vendor/bdchipset"}) {
        fs::create_directories(m_root + dir, ec);
    }
    // What the power-off record reads: the battery, and the crystal's
    // thermal zone behind one of another type.
    for (const auto& [path, text] : kSysfs) {
        fs::create_directories(fs::path(m_root + path).parent_path(), ec);
        std::ofstream(m_root + path, std::ios::trunc) << text;
    }
    // The factory server runs only in factory mode.
    m_runmode = bsp::platform::GetProperty(kRunmodeProp, "");
    m_hadRunmode = fs::exists(m_root + "/properties/" + kRunmodeProp, ec);
    bsp::platform::SetProperty(kRunmodeProp, kFactory);
    const bool factory = IsFactoryMode();
    t.Check(std::string(kRunmodeProp) + " = \"" + kFactory + "\"", factory,
            factory ? "factory mode" : "not factory mode", "factory mode");
    const fs::path link = m_root + kServiceLib;
    fs::remove(link, ec);
    fs::create_symlink(m_libraryPath, link, ec);
    const bool linked = !ec && fs::exists(m_libraryPath, ec);
    t.Check(std::string(kServiceLib) + " from " + m_libraryPath, linked,
            linked ? "linked" : "missing", "the stub chip service library");
    const bool nvFolder = fs::is_directory(m_root + kNvFolder, ec);
    t.Check(std::string("the calibration folder ") + kNvFolder, nvFolder,
            nvFolder ? "made" : "missing", "a folder");
    // Earlier runs under the same root left their lines.
    m_librarySeen = static_cast<std::streamoff>(fs::file_size(m_root + kLibraryLog, ec));
    if (ec) {
        m_librarySeen = 0;
    }
    t.Line("setup",
           "service library: SmcMain and NativeRecvHidlData; it echoes the host's "
           "data through NotifyMsg");
    t.Line("setup", "battery 87 %, 31.2 degrees; thermal zone 1 is dcxo_0 at 41.5 degrees");
    return t.End();
}

bool BdSession::StartDriver() {
    Transcript& t = m_transcript;
    t.Begin("bd-driver-sim", {"--socket", kDriverNode}, Expect::kSuccess);
    t.Waiting("the driver simulator to listen");
    std::string why;
    m_driver.OnStdout([this](const std::string& line) { OnDriverLine(line); });
    m_driver.OnStderr([this](const std::string& line) { m_transcript.Line("driver", line); });
    m_driver.OnEnded([this](const std::string& w) { PeerEnded(m_driver, w); });
    const bool started =
        m_driver.Start(m_driverPath, {"--socket", bsp::platform::MapDevicePath(kDriverNode)}, &why);
    if (!started) {
        t.PeerFailed(why);
    }
    const bool listening = started && WaitPeerReady(m_driver, [this] {
                               m_lock.AssertHeld();
                               return m_driverListening;
                           });
    t.Check(std::string("listening at ") + kDriverNode, listening,
            listening ? "listening" : "not listening", "the driver simulator's socket");
    // The driver's own lines first; the commands given may change them.
    std::vector<std::string> commands = {kDriverGpio, kDriverCounters};
    commands.insert(commands.end(), m_driverCommands.begin(), m_driverCommands.end());
    for (const std::string& command : commands) {
        std::string refused;
        const bool ok = listening && TellDriver(command, &refused);
        t.Check("driver " + command, ok, ok ? "" : refused, ok ? "" : "ok");
    }
    return t.End();
}

bool BdSession::WaitPeerReady(simcommon::PeerProcess& peer, const std::function<bool()>& ready) {
    bsp::MutexGuard lock(m_lock);
    return m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kPeerStartMs), [&] {
        return ready() || !peer.Running();
    }) && ready();
}

bool BdSession::StartService() {
    Transcript& t = m_transcript;
    std::vector<std::string> args = {"--root", m_root, "--log", "--stdin"};
    for (const std::string& c : m_serviceCommands) {
        args.insert(args.end(), {"-c", c});
    }
    t.Begin("bd-service-sim", {"--root", "--log", "--stdin"}, Expect::kSuccess);
    t.Waiting("the chip-service simulator's pipes");
    for (const std::string& c : m_serviceCommands) {
        t.Line("setup", "chip service: " + c);
    }
    std::string why;
    m_service.OnStdout([this](const std::string& line) { OnServiceLine(line); });
    m_service.OnStderr([this](const std::string& line) {
        if (line.rfind("bd-service-sim: pipes ready in ", 0) == 0) {
            {
                bsp::MutexGuard lock(m_lock);
                m_pipesReady = true;
            }
            m_cond.notify_all();
        }
        m_transcript.Line("service", line);
    });
    m_service.OnEnded([this](const std::string& w) { PeerEnded(m_service, w); });
    const bool started = m_service.Start(m_servicePath, args, &why);
    if (!started) {
        t.PeerFailed(why);
    }
    const bool ready = started && WaitPeerReady(m_service, [this] {
                           m_lock.AssertHeld();
                           return m_pipesReady;
                       });
    t.Check("the chip service holds its ends of the three pipes", ready,
            ready ? "pipes ready" : "no pipes", "pipes ready");
    return t.End();
}

// A socket path that a server has bound, within timeoutMs.
bool WaitSocket(const std::string& path, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BdSession::PreInitStep() {
    Transcript& t = m_transcript;
    t.Begin("PreInit", {}, Expect::kSuccess);
    MarkStep();
    t.Result(Guarded([&] { return m_bd->PreInit(); }));
    const std::string started = "start SmcMain 1 odm/etc/rsmc/smc_cfg.json";
    t.Check("the service library started", WaitLibraryLine(started), Quoted(started),
            "SmcMain(1, NotifyMsg, \"odm/etc/rsmc/smc_cfg.json\")");
    t.Check("its receive function bound", BDAdaptee::g_recv.load() != nullptr);
    // Both servers run on threads of their own; their sockets appear soon.
    for (const char* socket : {kFactorySocket, kEphSocket}) {
        const bool listening = WaitSocket(bsp::platform::MapDevicePath(socket), kServerListenMs);
        t.Check(std::string("a server listens at ") + socket, listening,
                listening ? "listening" : "no socket",
                "a socket within " + std::to_string(kServerListenMs / 1000) + " s");
    }
    t.End();
}

void BdSession::BlockSigusr2() {
    Transcript& t = m_transcript;
    t.Begin("pthread_sigmask", {"SIG_BLOCK", "{SIGUSR2}"}, Expect::kSuccess);
    t.Line("host", std::string("SIGUSR2 ") +
                       (g_sigusr2Blocked ? "was blocked at program start, before any thread"
                                         : "could not be blocked at program start") +
                       "; threads inherit the mask");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    t.Value(rc == 0 ? "0" : std::strerror(rc));
    t.Check("blocked in this thread", rc == 0);
    const ThreadMasks masks = ReadThreadMasks(SIGUSR2);
    if (masks.visible) {
        std::string open;
        for (const std::string& tid : masks.open) {
            open += (open.empty() ? "thread " : ", ") + tid;
        }
        t.Check("SIGUSR2 blocked in every thread of the process", masks.open.empty(),
                masks.open.empty() ? std::to_string(masks.threads) + " threads"
                                   : open + " of " + std::to_string(masks.threads),
                "every thread");
    } else {
        sigset_t mine;
        pthread_sigmask(SIG_BLOCK, nullptr, &mine);
        t.Line("host", "the threads' masks are not visible here (an emulator's /proc)");
        t.Check("SIGUSR2 blocked in this thread", sigismember(&mine, SIGUSR2) == 1);
    }
    t.End();
}

void BdSession::Calibration() {
    Transcript& t = m_transcript;
    OryxRsmcNvme record = kCalibration;
    t.Begin("OryxOperaNV", {"0", "0", "\"RSMC\"", "140", "{" + NvText(record) + "}"},
            Expect::kSuccess);
    const int32_t written = OryxOperaNV(0, 0, "RSMC", 140, &record);
    t.Result(written);
    if (written == 0) {
        uint8_t bytes[sizeof(record)];
        std::memcpy(bytes, &record, sizeof(bytes));
        uint8_t parity = 0;
        for (size_t i = 0; i < offsetof(OryxRsmcNvme, parity); ++i) {
            parity ^= bytes[i];
        }
        char want[8];
        std::snprintf(want, sizeof(want), "0x%02x", parity);
        char got[8];
        std::snprintf(got, sizeof(got), "0x%02x", record.parity);
        t.Check("the writer set the parity byte (XOR of bytes 0 to 7)", record.parity == parity,
                got, want);
        std::ifstream in(m_root + bd::kNvFile, std::ios::binary);
        uint8_t stored[32] = {};
        in.read(reinterpret_cast<char*>(stored), sizeof(stored));
        const size_t size = static_cast<size_t>(in.gcount());
        t.Check(std::string("the record in ") + bd::kNvFile,
                size == sizeof(record) && std::memcmp(stored, bytes, sizeof(bytes)) == 0,
                bd::HexBytes(stored, size), bd::HexBytes(bytes, sizeof(bytes)));
    }
    t.End();

    OryxRsmcNvme back{};
    t.Begin("OryxOperaNV", {"1", "0", "\"RSMC\"", "140", "&record"}, Expect::kSuccess);
    t.Result(OryxOperaNV(1, 0, "RSMC", 140, &back));
    t.Check("read back as written", SameNv(back, kCalibration) && back.parity == record.parity,
            NvText(back), NvText(kCalibration));
    t.End();

    t.Begin("OryxNVParityCheck", {}, Expect::kSuccess);
    const bool parity = OryxNVParityCheck();
    t.Value(parity ? "true" : "false");
    t.Check("the stored parity matches the stored record", parity, parity ? "true" : "false",
            "true");
    t.End();
}

bool BdSession::StartUp() {
    Transcript& t = m_transcript;
    m_hostTid = static_cast<pid_t>(gettid());
    m_watcher = std::thread([this] { Watch(); });
    t.Section("BD device root and peers");
    bool ok = LayOutRoot();
    ok &= StartDriver();
    const bool service = StartService();

    t.Section("BD start-up");
    BlockSigusr2();
    t.Begin("BDAdaptee::GetInstance", {}, Expect::kSuccess);
    m_bd = BDAdaptee::GetInstance();
    t.Check("an instance", m_bd != nullptr, m_bd != nullptr ? "one" : "null", "an instance");
    ok &= t.End();
    if (m_bd == nullptr) {
        return false;
    }

    t.Begin("BDSetCB", {"OnMessage", "OnEphMessage", "OnPowerdown"}, Expect::kSuccess);
    t.Result(m_bd->BDSetCB(OnMessage, OnEphMessage, OnPowerdown));
    t.Check("the three callbacks stored", BDAdaptee::m_HandleMsgFn.load() == &OnMessage &&
                                              BDAdaptee::m_EphHandleMsgFn.load() == &OnEphMessage &&
                                              BDAdaptee::m_BdPowerdownFn.load() == &OnPowerdown);
    ok &= t.End();
    t.Begin("SetRffeCallback", {"OnRffeStatus"}, Expect::kSuccess);
    t.Result(m_bd->SetRffeCallback(OnRffeStatus));
    t.Check("GetRffeStatusCb() gives it back", m_bd->GetRffeStatusCb() == &OnRffeStatus);
    ok &= t.End();

    PreInitStep();

    t.Begin("Init", {}, Expect::kSuccess);
    const size_t before = ThreadCount();
    t.Result(m_bd->Init());
    const size_t after = ThreadCount();
    t.Check("the signal thread started", after > before,
            std::to_string(before) + " threads, then " + std::to_string(after), "one more");
    ok &= t.End();

    Calibration();

    t.Begin("PostInit", {}, Expect::kSuccess);
    MarkStep();
    t.Result(Guarded([&] { return m_bd->PostInit(); }));
    Settle();
    bool pdet = false;
    bool pidTid = false;
    std::string pidTidGot = "no request";
    for (const BdDriverRequest& r : StepDriver()) {
        if (r.number == kReqNvPdet) {
            pdet = r.result >= 0 && PdetArgument(r) == "voc " + std::to_string(kCalibration.voc);
        }
        if (r.number == kReqPidTid) {
            pidTid = r.result >= 0 && r.Word(0) == getpid() && r.Word(1) == m_hostTid;
            pidTidGot = PidTidArgument(r);
        }
    }
    t.Check("the driver got the calibration value", pdet && BDAdaptee::mNvPdet == kCalibration.voc,
            "mNvPdet " + std::to_string(BDAdaptee::mNvPdet.load()),
            "voc " + std::to_string(kCalibration.voc));
    t.Check("the driver signals this process and the host's thread", pidTid, pidTidGot,
            "pid " + std::to_string(getpid()) + ", tid " + std::to_string(m_hostTid));
    ok &= t.End();

    t.Begin("HasBdChipDriver", {}, Expect::kSuccess);
    const bool driver = m_bd->HasBdChipDriver();
    t.Value(driver ? "true" : "false");
    t.Check(std::string(kDriverNode) + " there", driver);
    ok &= t.End();

    if (!service) {
        t.Line("host", "no chip service: SendPowerOn not tried");
        return false;
    }
    PowerOn();
    return ok && m_poweredOn;
}

// --- the commands ----------------------------------------------------------

void BdSession::PowerOn() {
    Transcript& t = m_transcript;
    t.Begin("SendPowerOn", {}, m_expect);
    MarkStep();
    t.Waiting("the chip's \"$SMENB,OK,0\"");
    const long rc = Guarded([this] { return m_bd->SendPowerOn(); });
    t.Result(rc);
    m_poweredOn = rc == BSP_SUCCESS;
    Settle();
    // What the chip answered, as the service simulator wrote it.
    std::string answers;
    bool confirmed = false;
    for (const std::string& l : t.StepWire()) {
        if (l.rfind("out lark_smc_rd ", 0) == 0) {
            answers += (answers.empty() ? "" : ", ") + l.substr(16);
            confirmed |= l.find("\"$SMENB,OK,0\"") != std::string::npos;
        }
    }
    if (rc == BSP_SUCCESS || rc == BSP_ERR_POWER_ON) {
        t.Check("the chip confirmed", confirmed, answers.empty() ? "no answer" : answers,
                "\"$SMENB,OK,0\"");
    }
    if (rc == BSP_SUCCESS) {
        const std::string start = "in  fengeo_cmd \"A,2\"";
        t.Check("the start command reached the service", StepWireHas(start), "", start);
        t.Check("the three pipes open", PipesOpen());
        const int16_t stored = StoredVoc();
        t.Check("the calibration value reloaded", BDAdaptee::mNvPdet == stored,
                "mNvPdet " + std::to_string(BDAdaptee::mNvPdet.load()),
                "the stored voc " + std::to_string(stored));
    }
    t.End();
}

void BdSession::PowerOff() {
    Transcript& t = m_transcript;
    t.Begin("SendPowerOff", {}, m_expect);
    MarkStep();
    t.Waiting("the chip's \"$SMENB,OK\"");
    const long rc = Guarded([this] { return m_bd->SendPowerOff(); });
    t.Result(rc);
    m_poweredOn = false;
    t.Check("the three pipes closed", PipesClosed());
    t.Check("mNvPdet reset", BDAdaptee::mNvPdet == 0,
            "mNvPdet " + std::to_string(BDAdaptee::mNvPdet.load()), "0");
    if (rc == BSP_SUCCESS) {
        Settle();
        const std::string stop = "in  lark_smc_wr \"A,3\"";
        t.Check("the stop command followed the confirmation", StepWireHas(stop), "", stop);
    }
    t.End();
}

void BdSession::Disable() {
    Transcript& t = m_transcript;
    int before;
    {
        bsp::MutexGuard lock(m_lock);
        before = m_powerdowns;
    }
    t.Begin("DisableBdChip", {}, m_expect);
    MarkStep();
    const long rc = Guarded([this] { return m_bd->DisableBdChip(); });
    t.Result(rc);
    Settle();
    bool asked = false;
    for (const BdDriverRequest& r : StepDriver()) {
        asked |= r.number == kReqDisable;
    }
    t.Check("the driver was asked to disable the chip", asked);
    if (rc == BSP_SUCCESS) {
        int calls;
        {
            bsp::MutexGuard lock(m_lock);
            calls = m_powerdowns - before;
        }
        // The driver's answer 0 is "disabled now": the host is told; 1 is
        // "was already off": it is not.
        const int want = m_disableAnswer == 0 ? 1 : 0;
        const auto times = [](int n) { return std::to_string(n) + (n == 1 ? " call" : " calls"); };
        t.Check("the power-down callback", calls == want, times(calls), times(want));
    }
    t.End();
}

void BdSession::Relay(const std::string& text) {
    Transcript& t = m_transcript;
    {
        bsp::MutexGuard lock(m_lock);
        m_messages.clear();
    }
    const std::vector<unsigned char> data(text.begin(), text.end());
    t.Begin("HandleData", {"0", "0", ShortText(text.data(), text.size())}, m_expect);
    MarkStep();
    const long rc = Guarded([&] { return m_bd->HandleData(0, 0, data); });
    t.Result(rc);
    if (rc == BSP_SUCCESS) {
        const std::string received = "recv NativeRecvHidlData " + text;
        t.Check("the service library received the data", WaitLibraryLine(received), "",
                Quoted(received));
        t.Waiting("the service library's message on the message callback");
        BdHostMessage msg;
        const bool came = WaitMessage(text, &msg);
        t.Check("its answer reached the message callback", came,
                came ? "message " + std::to_string(msg.code) : "none within 5 s",
                "message " + std::to_string(text.size()) + " " + Quoted(text));
        if (came) {
            t.Check("from the service library's thread", msg.tid != m_hostTid,
                    "thread " + std::to_string(msg.tid),
                    "not the host's thread " + std::to_string(m_hostTid));
            const std::string notified =
                "notify " + std::to_string(text.size()) + " " + text + " -> 0";
            t.Check("NotifyMsg answered the library with 0", WaitLibraryLine(notified), "",
                    Quoted(notified));
        }
    }
    t.End();
}

namespace {

// One host command: what the script checker and --help see, and the step.
struct BdCommand {
    CommandSpec spec;
    void (*run)(BdSession& s, const std::string& arg);
};

const BdCommand kCommands[] = {
    {{"relay", "[text]", ArgUse::kOptional,
      "HandleData: host data to the service library, its answer back through NotifyMsg"},
     [](BdSession& s, const std::string& arg) { s.Relay(arg.empty() ? kDefaultRelayText : arg); }},
    {{"poweron", "", ArgUse::kNone, "SendPowerOn: \"A,2\", the pipes, the chip's \"$SMENB,OK,0\""},
     [](BdSession& s, const std::string&) { s.PowerOn(); }},
    {{"poweroff", "", ArgUse::kNone, "SendPowerOff: \"$SMENB,0,1\", \"A,3\", the pipes closed"},
     [](BdSession& s, const std::string&) { s.PowerOff(); }},
    {{"disable", "", ArgUse::kNone, "DisableBdChip: the driver's disable, the power-down callback"},
     [](BdSession& s, const std::string&) { s.Disable(); }},
    {{"factory", "<command> [arg] [= answer]", ArgUse::kRequired,
      "bd-factory: one command on the factory socket (start, stop, diag, query, rx-times, "
      "nv-write, nv-read, nv-check, gpio-read, gpio-write, raw), its answer checked"},
     [](BdSession& s, const std::string& arg) { s.Factory(arg); }},
    {{"txon", "[value]", ArgUse::kOptional,
      "TxPowerOn, or TxPowerOnWithValue: \"$SMTXE\", then the burst"},
     [](BdSession& s, const std::string& arg) { s.TxOn(arg); }},
    {{"txresult", "", ArgUse::kNone,
      "GetResult: the burst's answer, sum / count - mNvPdet, read back"},
     [](BdSession& s, const std::string&) { s.TxResult(); }},
    {{"rxpower", "", ArgUse::kNone,
      "RxPowerOn: the receiver on, its C/N0 read back, the receiver off"},
     [](BdSession& s, const std::string&) { s.RxPower(); }},
    {{"cptest", "", ArgUse::kNone,
      "StartCpTest, GetCpTestResult, RestoreCpTest: eight off-on cycles (about 90 s)"},
     [](BdSession& s, const std::string&) { s.CpTest(); }},
    {{"eph", "", ArgUse::kNone,
      "the ephemeris client's request to the host callback, a frame back to the client"},
     [](BdSession& s, const std::string&) { s.Ephemeris(); }},
    {{"rffe", "[status]", ArgUse::kOptional,
      "SIGUSR2 from the driver with this front-end status (1: powered off, the event record)"},
     [](BdSession& s, const std::string& arg) { s.FrontEnd(arg.empty() ? 1 : bd::Int(arg)); }},
};

const std::vector<CommandSpec>& BdCommandSpecs() {
    static const std::vector<CommandSpec> specs = SpecsOf(kCommands);
    return specs;
}

}  // namespace

void BdSession::Run(const std::string& command, const std::string& arg, Expect expect) {
    const BdCommand* c = FindCommand(kCommands, command);
    if (c == nullptr) {
        m_transcript.Line("host", "unknown command '" + command + "'");
        return;
    }
    m_expect = expect;
    c->run(*this, arg);
    m_expect = Expect::kSuccess;
}

bool BdSession::SimCommand(const std::string& line, std::string* why) {
    if (IsDriverCommand(line)) {
        return TellDriver(line.substr(sizeof(kDriverPrefix) - 1), why);
    }
    if (!m_service.Tell(line)) {
        *why = "the chip-service simulator is not running";
        return false;
    }
    return true;
}

// --- shut-down -------------------------------------------------------------

void BdSession::ShutDown() {
    Transcript& t = m_transcript;
    t.Section("BD shut-down");
    m_expect = Expect::kSuccess;
    if (m_bd != nullptr) {
        // A failed power-on leaves what it opened open; the power-off closes it.
        if (m_poweredOn || !PipesClosed()) {
            const Expect expect = m_poweredOn && !m_stalled ? Expect::kSuccess : Expect::kNothing;
            m_expect = expect;
            PowerOff();
            m_expect = Expect::kSuccess;
        }
        Disable();
        t.Call("BDAdaptee::Release", {}, [this] {
            m_bd->Release();
            return std::string();
        });
        m_bd = nullptr;
    }
    {
        bsp::MutexGuard lock(m_watchLock);
        m_stopWatch = true;
    }
    m_watchCond.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    const bool serviceUp = m_service.Running();
    t.Begin("StopPeers", {}, serviceUp ? Expect::kSuccess : Expect::kNothing);
    m_ephClient.Stop();
    m_service.Stop();
    m_driver.Stop();
    // The device leaves factory mode for the sessions after this one.
    if (m_hadRunmode) {
        bsp::platform::SetProperty(kRunmodeProp, m_runmode);
    } else {
        std::error_code ec;
        fs::remove(m_root + "/properties/" + kRunmodeProp, ec);
    }
    if (serviceUp) {
        const std::string how = m_service.How();
        t.Check("the chip-service simulator stopped cleanly", how == "stopped", how, "stopped");
    }
    // A simulator that was killed leaves its pipes behind.
    bool left = false;
    for (const char* pipe : kPipes) {
        const std::string path = bsp::platform::MapDevicePath(pipe);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            left = true;
            unlink(path.c_str());
        }
    }
    if (left) {
        t.Line("platform", "removed the pipes the chip-service simulator left");
    }
    t.End();
}

namespace {

constexpr char kDefaultScript[] = R"(== host data through the service library
relay
relay $CCTXA,0000001,1,2,A4B0C8*6E
poweroff
== factory diagnostics through the factory tool
!factory query = ERROR
factory start = OK
factory query = $SMENB,OK,0\0
factory rx-times 2 = OK
sim answer "$SMSRX,1*" default pause 500 text "$SMSRX,OK,1,40.5,0,0" once
factory diag $SMSRX,1,2 = $SMSRX,OK,1,41.5,0,0\0$SMSRX,OK,1,40.5,0,0\0
factory diag $SMSRX,0,2 = $SMSRX,OK,1\0
factory nv-write 0,RSMC,140,1,-5,20,1,-300,9 = OK
factory nv-read 0,RSMC = 1,-5,20,1,-300,9
factory nv-check = OK
!factory nv-write 0,RSMC,140,1,-5,120,1,0,0 = NV_VALUE_INVAILD
!factory nv-write 0,RSMC,140,1,-5,20,1,-300 = ERROR
factory gpio-read 5 = 5,1,0
factory gpio-write 5,0 = OK
factory gpio-read 5 = 5,0,0
factory stop = OK
== RF tests
poweron
txon
txresult
txon -40
txresult
rxpower
== ephemeris relay
eph
== RF front-end
rffe 2
rffe 1
== power off
poweroff
)";

std::unique_ptr<Session> CreateBdSession(SessionContext& context) {
    return std::make_unique<BdSession>(context);
}

const SessionType kBdSession = {
    "bd",
    20,
    "the BD adapter against the chip-service and driver simulators (bd-service-sim, "
    "bd-driver-sim), the stub service library, the factory tool (bd-factory) and the "
    "ephemeris client simulator (eph-client-sim)",
    BdCommandSpecs,
    kDefaultScript,
    "a bd-service-sim script command (sim/bd-service-sim/README.md), or 'driver <command>' "
    "for bd-driver-sim (status, gpio, counters, disable, fail, raise)",
    CheckBdSimCommand,
    CreateBdSession,
};

}  // namespace
}  // namespace hostsim

HOSTSIM_REGISTER_SESSION(hostsim::kBdSession)
