// The BD session's start-up, as a host does it: the device root laid out
// (the library link, the calibration folder, factory mode, the battery and
// thermal files), the two simulators started, SIGUSR2 blocked in every
// thread, the instance, the callbacks, PreInit, Init, the calibration record
// written and read back, PostInit and the first power-on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bsp_properties.h"
#include "platform/device_path.h"
#include "tools/host-sim/bd_session.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/poll_until.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;
using bspserv::BDAdaptee;

// A host blocks SIGUSR2 before it starts any thread, so that every thread,
// the library's too, inherits the mask and only the adapter's signal thread
// takes the signal (with sigwait). Sessions are set up before main() runs,
// on the one thread there is then.
const bool g_sigusr2Blocked = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    // The call returns 0 or an error number, and BlockSigusr2 later puts the outcome into the
    // transcript.
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

// This is the name below the device root. LayOutRoot makes it a symbolic link to the host library
// that LibraryPath finds under kServiceLibName.
constexpr char kServiceLib[] = "/odm/lib64/libsmc-service.so";
constexpr char kServiceLibName[] = "libsmc-service-main.so";
constexpr char kNvFolder[] = "/mnt/vendor/persist/oryx_sat";
constexpr char kFactory[] = "factory";
constexpr char kFactorySocket[] = "/dev/socket/bd_factory";
constexpr char kEphSocket[] = "/data/vendor/gnss/ctrl2adapter_eph";
// Each socket gets this wait to itself, so two missing servers cost about 10 s. PreInitStep prints
// it divided by 1000 in whole numbers: 5000 reads "5 s", and 5500 would too.
constexpr int kServerListenMs = 5000;

// Contents are raw sysfs text: the battery temperature in tenths of a degree (312 is 31.2) and the
// zones in thousandths (41500 is 41.5). LayOutRoot's setup line repeats the battery and zone 1
// figures by hand, so change both together.
const std::pair<const char*, const char*> kSysfs[] = {
    {"/sys/class/power_supply/battery/capacity", "87\n"},
    {"/sys/class/power_supply/battery/temp", "312\n"},
    {"/sys/class/thermal/thermal_zone0/type", "cpu\n"},
    {"/sys/class/thermal/thermal_zone0/temp", "55000\n"},
    {"/sys/class/thermal/thermal_zone1/type", "dcxo_0\n"},
    {"/sys/class/thermal/thermal_zone1/temp", "41500\n"},
};

// The calibration record the start-up stores: vaild 1, upc1 -5, upc 20,
// foVaild 1, initFo -300, voc 7; the writer sets the parity.
constexpr OryxRsmcNvme kCalibration = {1, -5, 20, 1, -300, 7, 0, {0, 0, 0}};

// The parity is left out because kCalibration holds 0 there while a stored record holds the
// computed one. The wanted and the read-back text can then be equal.
std::string NvText(const OryxRsmcNvme& r) {
    return "vaild " + std::to_string(r.vaild) + ", upc1 " + std::to_string(r.upc1) + ", upc " +
           std::to_string(r.upc) + ", foVaild " + std::to_string(r.foVaild) + ", initFo " +
           std::to_string(r.initFo) + ", voc " + std::to_string(r.voc);
}

// Parity is not compared here, for kCalibration never has the real one. Calibration compares it
// separately, against the record it wrote.
bool SameNv(const OryxRsmcNvme& a, const OryxRsmcNvme& b) {
    return a.vaild == b.vaild && a.upc1 == b.upc1 && a.upc == b.upc && a.foVaild == b.foVaild &&
           a.initFo == b.initFo && a.voc == b.voc;
}

// --- the threads' signal masks --------------------------------------------

struct ThreadMasks {
    // Counts just the threads whose mask could be read, so a thread that ended during the scan is
    // in neither figure.
    size_t threads = 0;
    std::vector<std::string> open;  // tids of threads that do not block it
    bool visible = true;            // false: /proc shows an emulator's masks
};

// Returns false when the file cannot be opened or has no SigBlk line, and then leaves *mask as it
// was.
bool ReadSigBlk(const fs::path& status, uint64_t* mask) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line. The
        // hexadecimal mask follows the seven characters of the label, and strtoull skips the tab
        // between them.
        if (line.rfind("SigBlk:", 0) == 0) {
            *mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return true;
        }
    }
    return false;
}

ThreadMasks ReadThreadMasks(int sig) {
    ThreadMasks out;
    // The kernel numbers signals from 1 but mask bits from 0. Where SIGUSR2 is 12, the bit is 11,
    // or 0x800 in the SigBlk text.
    const uint64_t bit = 1ULL << (sig - 1);
    // Under an emulator /proc describes the emulator's own threads, whose
    // masks are not the program's: this thread's entry tells.
    sigset_t mine;
    // With a null new set the call changes nothing and just reports the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    uint64_t own = 0;
    const fs::path self = "/proc/self/task/" + std::to_string(gettid()) + "/status";
    // The mask from /proc must agree with the one pthread_sigmask gave. If the signal is blocked
    // here but its bit is clear in the file, the file describes some other thread, and the scan
    // would prove nothing.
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
            // The directories under task are named by thread id.
            out.open.push_back(entry.path().filename().string());
        }
    }
    return out;
}

std::string LibraryPath() {
    return StandinPath(kServiceLibName);
}

// A socket path that a server has bound, within timeoutMs.
bool WaitSocket(const std::string& path, int timeoutMs) {
    return PollUntil(
        [&path] {
            // lstat does not follow links, so the path itself has to be a socket. A missing path
            // or an ordinary file keeps the poll going.
            struct stat st {};
            return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        },
        timeoutMs, std::chrono::milliseconds(5));
}

}  // namespace

// --- start-up --------------------------------------------------------------

bool BdSession::LayOutRoot() {
    Transcript& t = m_transcript;
    t.Begin("LayOutDeviceRoot", {m_root}, Expect::kSuccess);
    std::error_code ec;
    for (const char* dir :
         {"/odm/lib64", kNvFolder, "/dev/socket", "/data/vendor/gnss", "/data/vendor/bdchipset"}) {
        // The paths are joined as strings on purpose: all of these are absolute, and the path
        // operator / would drop m_root and create them on the host itself.
        fs::create_directories(m_root + dir, ec);
    }
    // What the power-off record reads: the battery, and the crystal's
    // thermal zone behind one of another type.
    for (const auto& [path, text] : kSysfs) {
        fs::create_directories(fs::path(m_root + path).parent_path(), ec);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before anything reads it.
        std::ofstream(m_root + path, std::ios::trunc) << text;
    }
    // The factory server runs only in factory mode.
    m_runmode = bsp::platform::GetProperty(bd::kRunmodeProp, "");
    // Both this and the old value must be taken before SetProperty overwrites the property. An
    // empty m_runmode alone could not tell an empty property from an absent one.
    m_hadRunmode = fs::exists(m_root + "/properties/" + bd::kRunmodeProp, ec);
    bsp::platform::SetProperty(bd::kRunmodeProp, kFactory);
    const bool factory = IsFactoryMode();
    t.Check(std::string(bd::kRunmodeProp) + " = \"" + kFactory + "\"", factory,
            factory ? "factory mode" : "not factory mode", "factory mode");
    const std::string library = LibraryPath();
    const fs::path link = m_root + kServiceLib;
    // create_symlink fails if the name exists, so a link from an earlier run goes first. Removing
    // it leaves its target alone.
    fs::remove(link, ec);
    fs::create_symlink(library, link, ec);
    // A link can be created to a target that is not there, so the library is looked up as well. ec
    // is tested first because exists overwrites it.
    const bool linked = !ec && fs::exists(library, ec);
    t.Check(std::string(kServiceLib) + " from " + library, linked, linked ? "linked" : "missing",
            "the stub chip service library");
    const bool nvFolder = fs::is_directory(m_root + kNvFolder, ec);
    t.Check(std::string("the calibration folder ") + kNvFolder, nvFolder,
            nvFolder ? "made" : "missing", "a folder");
    // Earlier runs under the same root left their lines.
    m_library.SkipToEnd();
    t.Line("setup",
           "service library: SmcMain and NativeRecvHidlData; it echoes the host's "
           "data through NotifyMsg");
    t.Line("setup", "battery 87 %, 31.2 degrees; thermal zone 1 is dcxo_0 at 41.5 degrees");
    return t.End();
}

void BdSession::PreInitStep() {
    Transcript& t = m_transcript;
    t.Begin("PreInit", {}, Expect::kSuccess);
    MarkStep();
    t.Result(m_bd->PreInit());
    // The line expected in the library's log: the entry point, its first argument and the
    // configuration path.
    const std::string started = "start SmcMain 1 odm/etc/rsmc/smc_cfg.json";
    t.Check("the service library started", WaitLibraryLine(started), bd::Quoted(started),
            "SmcMain(1, NotifyMsg, \"odm/etc/rsmc/smc_cfg.json\")");
    // Both servers run on threads of their own; their sockets appear soon.
    for (const char* socket : {kFactorySocket, kEphSocket}) {
        // The server binds at the mapped host path, while the transcript shows the device path.
        const bool listening = WaitSocket(bsp::platform::MapDevicePath(socket), kServerListenMs);
        t.Check(std::string("a server listens at ") + socket, listening,
                listening ? "listening" : "no socket",
                "a socket within " + std::to_string(kServerListenMs / 1000) + " s");
    }
    t.End();
}

// Runs before GetInstance, so threads started from here on inherit the mask. Blocking again is
// harmless if the start-up block already took effect.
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
    // The error comes back as the return value, not in errno, hence strerror(rc) below.
    const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    t.Value(rc == 0 ? "0" : std::strerror(rc));
    t.Check("blocked in this thread", rc == 0);
    const ThreadMasks masks = ReadThreadMasks(SIGUSR2);
    if (masks.visible) {
        // With threads 101 and 102 open out of 7, the text becomes "thread 101, 102 of 7".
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

// Writes the record, compares the file byte for byte, reads the record back through the same call,
// then has the parity checked. The first argument of OryxOperaNV picks the direction: 0 writes, 1
// reads.
void BdSession::Calibration() {
    Transcript& t = m_transcript;
    // A changeable copy is needed, since the write fills in the parity and the later comparisons
    // use it.
    OryxRsmcNvme record = kCalibration;
    t.Begin("OryxOperaNV", {"0", "0", "\"RSMC\"", "140", "{" + NvText(record) + "}"},
            Expect::kSuccess);
    const int32_t written = OryxOperaNV(0, 0, "RSMC", 140, &record);
    t.Result(written);
    // After a failed write the file could still hold an earlier run's record, so it is not
    // compared.
    if (written == 0) {
        // Copied after the write, so the expected bytes include the parity.
        uint8_t bytes[sizeof(record)];
        std::memcpy(bytes, &record, sizeof(bytes));
        std::ifstream in(m_root + bd::kNvFile, std::ios::binary);
        // The buffer must stay larger than the record. A file with extra bytes then yields a
        // larger count and fails the size test.
        uint8_t stored[32] = {};
        in.read(reinterpret_cast<char*>(stored), sizeof(stored));
        // A short read sets the stream's fail bit, but gcount still gives the bytes that arrived,
        // and 0 for a missing file.
        const size_t size = static_cast<size_t>(in.gcount());
        t.Check(std::string("the record in ") + bd::kNvFile,
                size == sizeof(record) && std::memcmp(stored, bytes, sizeof(bytes)) == 0,
                bd::HexBytes(stored, size), bd::HexBytes(bytes, sizeof(bytes)));
    }
    t.End();

    // Zeroed so that a read which fills nothing cannot pass: vaild would be 0, not 1.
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

// Failed steps are collected in ok and the run goes on, so the transcript shows the later steps
// too. Only a null instance or a missing chip service ends it early.
bool BdSession::StartUp() {
    Transcript& t = m_transcript;
    // Must be the thread that later calls PostInit, because the driver's pid and tid request is
    // compared with it.
    m_hostTid = static_cast<pid_t>(gettid());
    t.Section("BD device root and peers");
    bool ok = LayOutRoot();
    // &= does not short-circuit, so the driver is started even if the layout failed.
    ok &= StartDriver();
    // Kept apart from ok, since it alone decides whether power-on is tried.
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

    // The callbacks are registered before PreInit, after which the servers' threads are running.
    t.Begin("BDSetCB", {"OnMessage", "OnEphMessage", "OnPowerdown"}, Expect::kSuccess);
    t.Result(m_bd->BDSetCB(OnMessage, OnEphMessage, OnPowerdown));
    ok &= t.End();
    t.Begin("SetRffeCallback", {"OnRffeStatus"}, Expect::kSuccess);
    t.Result(m_bd->SetRffeCallback(OnRffeStatus));
    ok &= t.End();

    PreInitStep();

    ok &= t.Step("Init", {}, [&] { return m_bd->Init(); });

    Calibration();

    t.Begin("PostInit", {}, Expect::kSuccess);
    MarkStep();
    t.Result(m_bd->PostInit());
    Settle();
    bool pdet = false;
    // This text survives if the request never comes, which tells that case from a wrong argument.
    std::string pdetGot = "no request";
    bool pidTid = false;
    std::string pidTidGot = "no request";
    // If a request number occurs more than once, the last one decides the check.
    for (const BdDriverRequest& r : StepDriver()) {
        if (r.number == bd::kReqNvPdet) {
            pdetGot = bd::PdetArgument(r);
            pdet = r.result >= 0 && pdetGot == "voc " + std::to_string(kCalibration.voc);
        }
        if (r.number == bd::kReqPidTid) {
            // A request the driver refused, with a negative result, fails even when both ids are
            // right.
            pidTid = r.result >= 0 && r.Word(0) == getpid() && r.Word(1) == m_hostTid;
            pidTidGot = bd::PidTidArgument(r);
        }
    }
    t.Check("the driver got the calibration value", pdet, pdetGot,
            "voc " + std::to_string(kCalibration.voc));
    t.Check("the driver signals this process and the host's thread", pidTid, pidTidGot,
            "pid " + std::to_string(getpid()) + ", tid " + std::to_string(m_hostTid));
    ok &= t.End();

    t.Begin("HasBdChipDriver", {}, Expect::kSuccess);
    const bool driver = m_bd->HasBdChipDriver();
    t.Value(driver ? "true" : "false");
    t.Check(std::string(bd::kDriverNode) + " there", driver);
    ok &= t.End();

    if (!service) {
        t.Line("host", "no chip service: SendPowerOn not tried");
        return false;
    }
    PowerOn();
    return ok && m_poweredOn;
}

}  // namespace hostsim
