// The host hardware service's side of the Sirocco adapter, against the
// simulated chip host libraries: it lays out the device root (SPI node,
// settings file, chip description, libraries, their control file), then
// constructs the adapter, starts it up, drives work modes, a self-test and
// the callback registrations, and takes it down. Each library call the
// adapter makes shows in the step that caused it.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "bspadaptee.h"
#include "common/bsp_mutex.h"
#include "sim/thicket/thicket_api_standin.h"
#include "tools/host-sim/file_tail.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/session.h"
#include "tools/host-sim/sirocco_description.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;

// Keep this a whole number of seconds: WaitCallback divides it by 1000 for the text of its check,
// so 5000 reads as "5 s".
constexpr int kCallbackTimeoutMs = 5000;
// Also a file name: WorkModes reads the property back from the file of this name under /properties
// in the device root.
constexpr char kWorkModeProp[] = "vendor.sirocco_status_prop.wmode";
// Must equal the text that kControl gives for SiroccoTestAsyn, because SelfTest compares the two
// byte for byte.
constexpr char kSelfTestText[] = "PASS spi:ok rf:ok clock:ok";
// OnDump answers with this state and also puts it in the text that Callbacks waits for, so both
// sides use the constant.
constexpr int kDumpState = 3;

// The product's settings: four attempts, its own directories, work mode 2
// for a user that is not commercial.
constexpr char kSettings[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Settings name="BSP" version="1">
  <Platform module="Sirocco" version="1">
    <key name="mLogPath" fullpathname="/data/vendor/log/sirocco_sim/"/>
    <key name="mDumpPath" fullpathname="/data/vendor/ramdump/sirocco_sim/"/>
    <key name="mRetryTimes" fullpathname="4"/>
    <key name="mBetaWorkMode" fullpathname="2"/>
  </Platform>
</Settings>
)";

// The chip: not running, so it is downloaded; the first download fails;
// the work mode takes three attempts; each registration is answered with a
// callback from the library's own thread, and the asynchronous self-test
// reports its end through the status callback.
constexpr char kControl[] = R"(answer ThicketDownload 5 0
answer SetWorkMode 2 2 0
text SiroccoTestAsyn PASS spi:ok rf:ok clock:ok
text GetSiroccoInfo sirocco-sim fw 3.1.4
fire SetStatusCallback status 1
fire SetAPRCallback apr 17
fire SetFTRCallback ftr 5
fire SetDumpStatusQueryCallback dump 0
fire SiroccoTestAsyn status 2
)";

// The folder of the simulated libraries: the one given (--sim), else the
// stand-ins'.
std::string ThicketDir(const std::string& given) {
    return given.empty() ? StandinDir() : given;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, a start value of all ones and a final
// inversion. It is worked out here, apart from the adapter, so that Queries has its own value to
// hold against GetCrcValue.
uint32_t Crc32(const unsigned char* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so
            // the polynomial is applied without a branch: crc 2 becomes 1, while crc 1 becomes
            // 0xEDB88320.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Drives one adapter on the host's thread while callbacks arrive on the library's thread. The
// registered handlers are plain static functions without a context argument, so they reach the
// object through s_session, which allows one live session at a time. Handlers queue their text in
// m_callbacks, and the host's thread waits there for the text it expects.
class SiroccoSession : public Session {
public:
    explicit SiroccoSession(SessionContext& context);
    ~SiroccoSession() override { s_session = nullptr; }

    void WorkModes();
    void Callbacks();
    void SelfTest();
    void Queries();

protected:
    bool StartUp() override;
    bool SimCommand(const std::string& line, std::string* why) override;
    void Flush() override { m_calls.Show(); }
    void ShutDown() override;

private:
    // The handlers' texts are matched whole by WaitCallback, so a change of wording here needs the
    // same change in Callbacks and SelfTest.
    static int OnStatus(Status status) { return Seen("status " + std::to_string(status.code)); }
    static int OnApr(const ErrorInfo* info) {
        return Seen("apr " + std::to_string(info->errorId) + " \"" + info->text + "\"");
    }
    static int OnFtr(const ErrorInfo* info) {
        return Seen("ftr " + std::to_string(info->errorId) + " \"" + info->text + "\"");
    }
    static DumpStatus OnDump() {
        Seen("dump status query, answered " + std::to_string(kDumpState));
        return DumpStatus{kDumpState};
    }
    static int Seen(const std::string& what);

    bool LayOutRoot();
    void Write(const std::string& devicePath, const std::string& content);
    // Within the open step: the callback arrived from the library's thread.
    bool WaitCallback(const std::string& what);
    // Runs one adapter call as a step judged under m_expect. A call that should be refused passes
    // its error code as `expected`; the step then succeeds when exactly that code comes back.
    bool Step(const std::string& call, std::vector<std::string> args,
              const std::function<long()>& invoke, long expected = BSP_SUCCESS) {
        return m_transcript.Step(call, std::move(args), invoke, m_expect, expected);
    }
    // A registration whose answer is a callback from the library's thread;
    // the step ends once the library has logged the callback's answer
    // (`libraryLine`, e.g. "callback status 1").
    void Register(const std::string& call, const std::string& fn,
                  const std::function<long()>& invoke, const std::string& callback,
                  const std::string& libraryLine) {
        m_transcript.Begin(call, {fn}, m_expect);
        m_calls.Show();
        // The count is taken before the call, so only lines logged by this registration can end
        // the wait. ShutDown triggers "callback apr 17" a second time, and a search from the start
        // would find the line from Callbacks.
        const size_t before = m_calls.Size();
        const long rc = invoke();
        m_transcript.Result(rc);
        // Waits only after an accepted registration; a refused one would otherwise spend the full
        // five seconds on a callback nobody announced.
        if (rc == BSP_SUCCESS && WaitCallback(callback)) {
            WaitLibraryLine(libraryLine, before);
        }
        m_transcript.End();
    }
    // Up to a second for a library line that starts with `prefix`, from the
    // `from`-th line on.
    void WaitLibraryLine(const std::string& prefix, size_t from) {
        // rfind with position 0 can match only at the start of the line, which makes it a
        // starts-with test. This wait adds no check of its own; it keeps the step open so that the
        // library's line can still fall inside it.
        m_calls.WaitFrom(
            from, [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 1000);
    }

    static SiroccoSession* s_session;
    const std::string m_root;
    const std::string m_thicketDir;
    // Directives given at start; LayOutRoot appends them to kControl before the adapter exists.
    const std::vector<std::string> m_controlLines;
    // Created in StartUp and destroyed in ShutDown. It stays null when the device root could not
    // be laid out, which ShutDown tests for.
    std::unique_ptr<bspserv::SiroccoAdaptee> m_adaptee;
    CallLog m_calls;

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    // Texts of callbacks, in order of arrival. A callback may come before the host starts to wait
    // for it, so it is kept here instead of being signalled only.
    std::deque<std::string> m_callbacks GUARDED_BY(m_lock);
};

SiroccoSession* SiroccoSession::s_session = nullptr;

// Common end of all four handlers, entered on whichever thread calls back. With no session
// registered it records nothing and answers 0.
int SiroccoSession::Seen(const std::string& what) {
    SiroccoSession* self = s_session;
    if (self == nullptr) {
        return 0;
    }
    // The transcript gets the line before the queue does. In the other order the waiting host
    // could wake, end the step, and leave the callback's line outside it.
    self->m_transcript.Callback(what);
    {
        bsp::MutexGuard lock(self->m_lock);
        self->m_callbacks.push_back(what);
    }
    // Notifies after the lock is released, so the woken thread does not run straight into a held
    // lock.
    self->m_cond.notify_all();
    return 0;
}

// Waits for a callback with exactly this text and records the outcome as a check, so a callback
// that does not come counts against the step as well as returning false.
bool SiroccoSession::WaitCallback(const std::string& what) {
    m_transcript.Waiting("the callback " + what);
    bool found = false;
    {
        bsp::MutexGuard lock(m_lock);
        // wait_for tests the condition before it sleeps, so a callback that was queued during the
        // adapter call is found at once.
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kCallbackTimeoutMs), [&] {
            // The condition runs with the lock held, but the thread-safety analysis treats a
            // lambda as a function of its own and has to be told.
            m_lock.AssertHeld();
            std::string taken;
            found = TakeFirst(
                m_callbacks, [&what](const std::string& c) { return c == what; }, &taken);
            return found;
        });
    }
    m_transcript.Check("the library called back: " + what, found, found ? "called" : "no call",
                       "a call within " + std::to_string(kCallbackTimeoutMs / 1000) + " s");
    return found;
}

// Joins the root and the device path as strings on purpose: devicePath starts with a slash, and
// the path operator / would drop the root in front of an absolute path.
void SiroccoSession::Write(const std::string& devicePath, const std::string& content) {
    std::error_code ec;
    fs::create_directories(fs::path(m_root + devicePath).parent_path(), ec);
    std::ofstream out(m_root + devicePath, std::ios::binary | std::ios::trunc);
    out << content;
}

bool SiroccoSession::LayOutRoot() {
    m_transcript.Section("Sirocco device root");
    m_transcript.Begin("LayOutDeviceRoot", {m_root}, Expect::kSuccess);
    Write("/dev/sirocco_spi", "");
    Write("/vendor/etc/cellular_cloud/pavo/bsp_settings.xml", kSettings);
    Write("/odm/firmware/Sirocco.xml", SiroccoChipDescription());
    // The simulator commands (-c, a script's first sim lines) come last: a
    // later answer or text of a function replaces an earlier one.
    std::string control = kControl;
    for (const std::string& line : m_controlLines) {
        control += line + "\n";
    }
    Write("/thicket/control", control);
    for (const char* lib : {"libthicket.so", "libthicketdl.so"}) {
        std::error_code ec;
        const fs::path target = fs::path(m_thicketDir) / lib;
        // "odm/lib64" has no leading slash for that reason: an absolute right-hand side would
        // replace m_root and put the link outside the device root.
        const fs::path link = fs::path(m_root) / "odm/lib64" / lib;
        fs::create_directories(link.parent_path(), ec);
        // create_symlink fails when the name exists, so a link left by an earlier run in the same
        // root has to go first.
        fs::remove(link, ec);
        fs::create_symlink(target, link, ec);
        // Asks for the target as well, because a symbolic link can be created without error to a
        // file that does not exist.
        const bool there = !ec && fs::exists(target, ec);
        m_transcript.Check(std::string("/odm/lib64/") + lib + " from " + m_thicketDir, there,
                           there ? "linked" : "missing", "the simulated library");
    }
    m_transcript.Line("setup", "SPI node /dev/sirocco_spi, settings: 4 attempts, beta work mode 2");
    m_transcript.Line(
        "setup", "chip description lists " + std::to_string(SiroccoFunctionCount()) + " functions");
    std::istringstream lines(control);
    for (std::string line; std::getline(lines, line);) {
        m_transcript.Line("control", line);
    }
    // False when a library could not be linked, as each link is a check of this step; StartUp then
    // stops before it constructs the adapter.
    return m_transcript.End();
}

// Runs the adapter's start sequence in its required order, PreInit, Init, PostInit, with checks
// between them. The return value joins the verdicts of those three steps; the other steps are
// judged in the transcript alone.
bool SiroccoSession::StartUp() {
    if (!LayOutRoot()) {
        return false;
    }
    Transcript& t = m_transcript;
    t.Section("Sirocco start-up");
    t.Begin("new SiroccoAdaptee", {}, Expect::kSuccess);
    m_adaptee = std::make_unique<bspserv::SiroccoAdaptee>();
    t.Check("no SPI driver seen before PreInit", !m_adaptee->HasSiroccoDriver());
    t.End();
    t.Begin("PreInit", {}, Expect::kSuccess);
    t.Result(m_adaptee->PreInit());
    t.Check("SPI driver found", m_adaptee->HasSiroccoDriver() && m_adaptee->GetSiroccoSpiReady());
    t.Check("library interface complete", m_adaptee->GetSiroccoApiChkRsltOk());
    bool ok = t.End();
    // The expected 4 here and the 2 in the next step are mRetryTimes and mBetaWorkMode from
    // kSettings, so a change there has to be followed here.
    Step(
        "SiroccoRetryTimes", {}, [&] { return m_adaptee->SiroccoRetryTimes(); }, 4);
    Step(
        "GetWorkModeFromProp", {}, [&] { return m_adaptee->GetWorkModeFromProp(); }, 2);
    t.Begin("Init", {}, Expect::kSuccess);
    t.Result(m_adaptee->Init());
    // kControl answers the first download with 5 and the next with 0: one failure and one success
    // make two calls.
    t.Check("downloaded once more after one failure",
            m_calls.Count("ThicketDownload /odm/firmware/Sirocco.bin 0") == 2);
    // The answers to SetWorkMode are 2, 2 and 0, so the third call is the first to succeed. That
    // stays within the four attempts of the settings.
    t.Check("work mode 2 set on the third attempt", m_calls.Count("SetWorkMode 2") == 3);
    t.Check("the settings' directories handed on",
            m_calls.Count("SetDumpStoragePath /data/vendor/ramdump/sirocco_sim/") == 1 &&
                m_calls.Count("SetLogStoragePath /data/vendor/log/sirocco_sim/") == 1);
    // &= evaluates its right side in every case, so the step is closed, and PostInit below still
    // runs, even after an earlier failure.
    ok &= t.End();
    ok &= Step("PostInit", {}, [&] { return m_adaptee->PostInit(); });
    return ok;
}

// The order matters: the first step stores mode 5 in the property, and the second expects
// SetWorkMode to pick it up from there. The last steps cover a mode and an item that must be
// refused.
void SiroccoSession::WorkModes() {
    Transcript& t = m_transcript;
    t.Begin("SetWorkModeFromProp", {"5"}, m_expect);
    m_adaptee->SetWorkModeFromProp(5);
    std::string value;
    // If the file cannot be read, the value stays empty and the check below fails, showing "" as
    // what it got.
    std::ifstream(m_root + "/properties/" + kWorkModeProp) >> value;
    t.Check(std::string(kWorkModeProp) + " set", value == "5", Quoted(value), "\"5\"");
    t.End();
    t.Begin("SetWorkMode", {}, m_expect);
    t.Result(m_adaptee->SetWorkMode());
    // Exactly one call: mode 5 must be accepted at the first attempt, and no earlier step may have
    // sent it.
    t.Check("work mode 5 from the property", m_calls.Count("SetWorkMode 5") == 1);
    t.End();
    // The refusal is the expected result, so this step fails if mode 8 is accepted.
    Step(
        "SetWorkModeWith", {"8"}, [&] { return m_adaptee->SetWorkModeWith(8); }, BSP_ERR_FAILED);
    Step("SetWorkModeWithRetry", {"6"}, [&] { return m_adaptee->SetWorkModeWithRetry(6); });
    Step("SetWorkModeByItem", {"1", "true"}, [&] { return m_adaptee->SetWorkModeByItem(1, true); });
    Step(
        "SetWorkModeByItem", {"3", "true"}, [&] { return m_adaptee->SetWorkModeByItem(3, true); },
        BSP_ERR_INVALID_ARG);
}

// Registers the four handlers in turn. The numbers in the expected texts come from the fire lines
// in kControl (status 1, apr 17, ftr 5, dump 0) and have to change together with them.
void SiroccoSession::Callbacks() {
    Register(
        "RegisterCallback", "OnStatus", [&] { return m_adaptee->RegisterCallback(OnStatus); },
        "status 1", "callback status 1");
    Register(
        "RegisterAprCallback", "OnApr", [&] { return m_adaptee->RegisterAprCallback(OnApr); },
        "apr 17 \"thicket apr report 17\"", "callback apr 17");
    Register(
        "RegisterFtrCallback", "OnFtr", [&] { return m_adaptee->RegisterFtrCallback(OnFtr); },
        "ftr 5 \"thicket ftr report 5\"", "callback ftr 5");
    // Two numbers are in play here: 3 is the state OnDump answers with, and 0 is the value from
    // the fire line, which the library logs.
    Register(
        "RegisterDumpCallback", "OnDump", [&] { return m_adaptee->RegisterDumpCallback(OnDump); },
        "dump status query, answered " + std::to_string(kDumpState), "callback dump 0");
    // Uses Step instead of Register, since a null handler must be refused and no callback will
    // follow.
    Step(
        "RegisterCallback", {"nullptr"}, [&] { return m_adaptee->RegisterCallback(nullptr); },
        BSP_ERR_NULL_PTR);
}

// Relies on Callbacks having run first: that is where OnStatus is registered, and without it
// "status 2" does not reach this session.
void SiroccoSession::SelfTest() {
    Transcript& t = m_transcript;
    char result[64] = {};
    t.Begin("SiroccoTestAsyn", {"buffer", "64"}, m_expect);
    const int rc = m_adaptee->SiroccoTestAsyn(result, sizeof(result));
    t.Result(rc);
    // The buffer is compared only after success; after a failure its content says nothing, and the
    // wrong result already fails the step.
    if (rc == BSP_SUCCESS) {
        t.Check("self-test text", std::strcmp(result, kSelfTestText) == 0,
                ShortText(result, std::strlen(result)), Quoted(kSelfTestText));
        m_calls.Show();
        const size_t before = m_calls.Size();
        // Waits for "status 2", the end of the self-test, and not for the "status 1" that answers
        // the registration.
        if (WaitCallback("status 2")) {
            WaitLibraryLine("callback status 2", before);
        }
    }
    t.End();
    Step("SiroccoTest", {}, [&] { return m_adaptee->SiroccoTest(); });
    Step("GetSiroccoTestResult", {}, [&] { return m_adaptee->GetSiroccoTestResult(); });
    Step("StopSiroccoTest", {}, [&] { return m_adaptee->StopSiroccoTest(); });
}

void SiroccoSession::Queries() {
    Transcript& t = m_transcript;
    char info[64] = {};
    t.Begin("GetSiroccoInfo", {"buffer", "64"}, m_expect);
    const int infoRc = m_adaptee->GetSiroccoInfo(info, sizeof(info));
    t.Result(infoRc);
    if (infoRc == BSP_SUCCESS) {
        t.Check("chip information", std::strcmp(info, "sirocco-sim fw 3.1.4") == 0,
                ShortText(info, std::strlen(info)), "\"sirocco-sim fw 3.1.4\"");
    }
    t.End();
    // The array holds 19 bytes with its terminating null; the length 18 passed below leaves the
    // null out of the CRC.
    unsigned char data[] = "bsp settings block";
    int crc = 0;
    t.Begin("GetCrcValue", {"data", "18", "&crc"}, m_expect);
    const int crcRc = m_adaptee->GetCrcValue(data, 18, &crc);
    t.Result(crcRc);
    if (crcRc == BSP_SUCCESS) {
        // The adapter returns the CRC as an int, which is negative when the top bit is set, so it
        // is converted to unsigned before the comparison.
        t.Check("crc of the block", static_cast<uint32_t>(crc) == Crc32(data, 18));
    }
    t.End();
    ProtoSendMessage request{};
    request.msgId = 0x21;
    ProtoReceiveMessage response{};
    t.Begin("SetRequestMessage", {"0x21", "&response"}, m_expect);
    const int reqRc = m_adaptee->SetRequestMessage(&request, &response);
    t.Result(reqRc);
    if (reqRc == BSP_SUCCESS) {
        // The simulated library is expected to answer request 0x21 with the next higher id, 0x22.
        t.Check("response to the request", response.msgId == 0x22);
    }
    t.End();
    Step("SendBTStatus", {"true"}, [&] { return m_adaptee->SendBTStatus(true); });
    Step("GetLog", {}, [&] { return m_adaptee->GetLog(); });
}

// Takes the adapter down and also checks how it behaves between DePreInit and its destruction.
void SiroccoSession::ShutDown() {
    Transcript& t = m_transcript;
    t.Section("Sirocco shut-down");
    if (!m_adaptee) {
        return;
    }
    // The steps below are judged as successes, whatever expectation was in force for the last
    // command.
    m_expect = Expect::kSuccess;
    // Call wants a text to show; the empty string leaves the step without a value.
    t.Call("DePreInit", {}, [&] {
        m_adaptee->DePreInit();
        return std::string();
    });
    // After DePreInit the adapter must report a null pointer error for a library call instead of
    // making it.
    Step(
        "GetLog", {}, [&] { return m_adaptee->GetLog(); }, BSP_ERR_NULL_PTR);
    // This registration is still expected to work after DePreInit and to bring its callback, so
    // the adapter must not be destroyed before it.
    Register(
        "SetAprCallback", "OnApr", [&] { return m_adaptee->SetAprCallback(OnApr); },
        "apr 17 \"thicket apr report 17\"", "callback apr 17");
    t.Begin("delete SiroccoAdaptee", {}, Expect::kSuccess);
    // Destroyed inside the step, so that calls made by the destructor belong to this step and come
    // before the count below.
    m_adaptee.reset();
    t.Check("libraries closed, nothing called after DePreInit", m_calls.Count("ThicketDeInit") == 0);
    t.End();
}

// The host commands: what the script checker and --help see, and their steps.
const HostCommand<SiroccoSession> kCommands[] = {
    {{"workmodes", "", ArgUse::kNone, "work modes: from the property, with retries, by item"},
     [](SiroccoSession& s, const std::string&) { s.WorkModes(); }},
    {{"callbacks", "", ArgUse::kNone,
      "the four callback registrations, each answered from the library's thread"},
     [](SiroccoSession& s, const std::string&) { s.Callbacks(); }},
    {{"selftest", "", ArgUse::kNone, "the self-test, asynchronous and synchronous"},
     [](SiroccoSession& s, const std::string&) { s.SelfTest(); }},
    {{"queries", "", ArgUse::kNone, "chip information, CRC, a request, BT status, the log"},
     [](SiroccoSession& s, const std::string&) { s.Queries(); }},
};

SiroccoSession::SiroccoSession(SessionContext& context)
    : Session(context),
      m_root(context.root),
      m_thicketDir(ThicketDir(context.simPath)),
      m_controlLines(context.simCommands),
      m_calls(context.transcript, context.root + "/thicket/calls") {
    UseCommands(this, kCommands);
    // From here on the static handlers can find this session; it happens before StartUp, and so
    // before any registration.
    s_session = this;
}

// The control file is read afresh on every library call, so a directive
// added while the session runs applies from the next call on.
bool SiroccoSession::SimCommand(const std::string& line, std::string* why) {
    // Append mode keeps the directives that LayOutRoot wrote and adds the new one after them.
    std::ofstream out(m_root + "/thicket/control", std::ios::app);
    out << line << '\n';
    // A write error may show only when the buffer goes out to the file, so the stream is flushed
    // before its state is tested.
    out.flush();
    if (!out) {
        *why = "the control file cannot be written";
        return false;
    }
    return true;
}

// answer <function> <value>..., text <function> <text>, fire <function> <kind> <value>
bool CheckControlLine(const std::string& line, std::string* why) {
    // Checks the shape of a directive only; a function name that the library does not offer
    // passes.
    std::istringstream in(line);
    std::string verb;
    std::string function;
    std::string rest;
    in >> verb >> function;
    // Skipping blanks first makes "answer SetWorkMode" followed only by spaces leave an empty
    // rest, which is refused below. "answer SetWorkMode 2 2 0" leaves "2 2 0".
    std::getline(in >> std::ws, rest);
    if (verb != "answer" && verb != "text" && verb != "fire") {
        *why = "unknown directive '" + verb + "' (answer, text or fire)";
        return false;
    }
    if (function.empty() || rest.empty()) {
        *why = verb + " needs a function and " + (verb == "fire" ? "a callback" : "a value");
        return false;
    }
    return true;
}

// Keep callbacks before selftest: the self-test waits for a status callback through the handler
// registered there.
constexpr char kDefaultScript[] = R"(== work modes
workmodes
== callback registrations
callbacks
== self-test
selftest
== queries and requests
queries
)";

// Resolves the folder in the same way as the constructor, so the files asked for here are the ones
// LayOutRoot links.
std::vector<Need> SiroccoNeeds(const std::string& simPath) {
    const std::string dir = ThicketDir(simPath);
    return {{dir + "/libthicket.so", "thicket"}, {dir + "/libthicketdl.so", "thicketdl"}};
}

const SessionType kSiroccoSession = {
    "sirocco",
    30,
    "the Sirocco adapter against the simulated chip host libraries (sim/thicket)",
    SpecsFor<kCommands>,
    kDefaultScript,
    "a control-file directive: answer, text or fire (sim/thicket/README.md)",
    CheckControlLine,
    SiroccoNeeds,
    Create<SiroccoSession>,
};

}  // namespace
}  // namespace hostsim

// Stands outside the namespaces and therefore names the session in full; members of the unnamed
// namespace can be reached through hostsim within this file.
HOSTSIM_REGISTER_SESSION(hostsim::kSiroccoSession)
