#include "tools/host-sim/sirocco_session.h"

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
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "sim/thicket/thicket_api.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;

constexpr int kCallbackTimeoutMs = 5000;
constexpr char kWorkModeProp[] = "vendor.sirocco_status_prop.wmode";
constexpr char kSelfTestText[] = "PASS spi:ok rf:ok clock:ok";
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

constexpr const char* kListed[] = {
    "ThicketCheckAlive",
    "SetDumpStoragePath",
    "SetLogStoragePath",
    "SetStatusCallback",
    "SetReporterCallback",
    "SetAPRCallback",
    "SetFTRCallback",
    "SetDumpStatusQueryCallback",
    "SendBTStatus",
    "SiroccoTest",
    "SiroccoTestAsyn",
    "StopSiroccoTest",
    "GetSiroccoTestResult",
    "ThicketDeInit",
    "GetLog",
    "SetWorkMode",
    "SetWorkModeByItem",
    "GetSiroccoInfo",
    "CheckBSPCrc",
    "RequestMessage",
};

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

std::string DefaultThicketDir() {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& dir : {self.parent_path(), self.parent_path() / ".." / "lib"}) {
            if (fs::exists(dir / "libthicket.so", ec)) {
                return dir.string();
            }
        }
    }
    return THICKET_STUB_DIR;
}

uint32_t Crc32(const unsigned char* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

class SiroccoSession {
public:
    SiroccoSession(Transcript& transcript, std::string root, std::string thicketDir)
        : m_transcript(transcript), m_root(std::move(root)), m_thicketDir(std::move(thicketDir)) {
        s_session = this;
    }
    ~SiroccoSession() { s_session = nullptr; }

    bool Run();

private:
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
    // Prints the library calls made since the last look.
    void ShowLibraryCalls();
    size_t CountCalls(const std::string& prefix);
    bool WaitCallback(const std::string& what);
    bool Step(const std::string& call, int result, int expected) {
        const bool ok = m_transcript.Step(call, result, expected);
        ShowLibraryCalls();
        return ok;
    }

    void StartUp();
    void WorkModes();
    void Callbacks();
    void SelfTest();
    void Queries();
    void TakeDown();

    static SiroccoSession* s_session;
    Transcript& m_transcript;
    const std::string m_root;
    const std::string m_thicketDir;
    std::unique_ptr<bspserv::SiroccoAdaptee> m_adaptee;
    std::streamoff m_callsSeen = 0;
    std::vector<std::string> m_calls;

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<std::string> m_callbacks;  // m_lock
};

SiroccoSession* SiroccoSession::s_session = nullptr;

int SiroccoSession::Seen(const std::string& what) {
    SiroccoSession* self = s_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Line("callback", what);
    self->m_transcript.CountCallback();
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_callbacks.push_back(what);
    }
    self->m_cond.notify_all();
    return 0;
}

bool SiroccoSession::WaitCallback(const std::string& what) {
    bool found = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait_for(lock, std::chrono::milliseconds(kCallbackTimeoutMs), [&] {
            for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
                if (*it == what) {
                    m_callbacks.erase(it);
                    found = true;
                    return true;
                }
            }
            return false;
        });
    }
    const bool ok = m_transcript.Check("the library called back: " + what, found);
    ShowLibraryCalls();
    return ok;
}

void SiroccoSession::Write(const std::string& devicePath, const std::string& content) {
    std::error_code ec;
    fs::create_directories(fs::path(m_root + devicePath).parent_path(), ec);
    std::ofstream out(m_root + devicePath, std::ios::binary | std::ios::trunc);
    out << content;
}

bool SiroccoSession::LayOutRoot() {
    m_transcript.Section("Sirocco device root");
    Write("/dev/sirocco_spi", "");
    Write("/vendor/etc/cellular_cloud/pavo/bsp_settings.xml", kSettings);
    std::string description = "<?xml version=\"1.0\"?>\n<Settings name=\"apilist\">\n";
    for (const char* name : kListed) {
        description += std::string("  <key name=\"") + name + "\"/>\n";
    }
    Write("/odm/firmware/Sirocco.xml", description + "</Settings>\n");
    Write("/thicket/control", kControl);
    bool ok = true;
    for (const char* lib : {"libthicket.so", "libthicketdl.so"}) {
        std::error_code ec;
        const fs::path target = fs::path(m_thicketDir) / lib;
        const fs::path link = fs::path(m_root) / "odm/lib64" / lib;
        fs::create_directories(link.parent_path(), ec);
        fs::remove(link, ec);
        fs::create_symlink(target, link, ec);
        ok &= m_transcript.Check(std::string("/odm/lib64/") + lib + " from " + m_thicketDir,
                                 !ec && fs::exists(target, ec));
    }
    m_transcript.Line("setup", "SPI node /dev/sirocco_spi, settings: 4 attempts, beta work mode 2");
    m_transcript.Line(
        "setup", "chip description lists " + std::to_string(std::size(kListed)) + " functions");
    std::istringstream control(kControl);
    for (std::string line; std::getline(control, line);) {
        m_transcript.Line("control", line);
    }
    return ok;
}

void SiroccoSession::ShowLibraryCalls() {
    std::ifstream in(m_root + "/thicket/calls");
    if (!in) {
        return;
    }
    in.seekg(m_callsSeen);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) {
            break;  // a line still being written; read it next time
        }
        m_callsSeen = in.tellg();
        m_transcript.Line("library", line);
        m_calls.push_back(line);
    }
}

size_t SiroccoSession::CountCalls(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : m_calls) {
        count += line.rfind(prefix, 0) == 0;
    }
    return count;
}

void SiroccoSession::StartUp() {
    m_transcript.Section("Sirocco start-up");
    m_adaptee = std::make_unique<bspserv::SiroccoAdaptee>();
    m_transcript.Call("new SiroccoAdaptee()", "");
    m_transcript.Check("no SPI driver seen before PreInit", !m_adaptee->HasSiroccoDriver());
    Step("PreInit()", m_adaptee->PreInit(), BSP_SUCCESS);
    m_transcript.Check("SPI driver found",
                       m_adaptee->HasSiroccoDriver() && m_adaptee->GetSiroccoSpiReady());
    m_transcript.Check("library interface complete", m_adaptee->GetSiroccoApiChkRsltOk());
    Step("SiroccoRetryTimes()", m_adaptee->SiroccoRetryTimes(), 4);
    Step("GetWorkModeFromProp()", m_adaptee->GetWorkModeFromProp(), 2);
    Step("Init()", m_adaptee->Init(), BSP_SUCCESS);
    m_transcript.Check("downloaded once more after one failure",
                       CountCalls("ThicketDownload /odm/firmware/Sirocco.bin 0") == 2);
    m_transcript.Check("work mode 2 set on the third attempt", CountCalls("SetWorkMode 2") == 3);
    m_transcript.Check("the settings' directories handed on",
                       CountCalls("SetDumpStoragePath /data/vendor/ramdump/sirocco_sim/") == 1 &&
                           CountCalls("SetLogStoragePath /data/vendor/log/sirocco_sim/") == 1);
    Step("PostInit()", m_adaptee->PostInit(), BSP_SUCCESS);
}

void SiroccoSession::WorkModes() {
    m_transcript.Section("work modes");
    m_adaptee->SetWorkModeFromProp(5);
    m_transcript.Call("SetWorkModeFromProp(5)", "");
    std::string value;
    std::ifstream(m_root + "/properties/" + kWorkModeProp) >> value;
    m_transcript.Check(std::string(kWorkModeProp) + " set", value == "5", value);
    Step("SetWorkMode()", m_adaptee->SetWorkMode(), BSP_SUCCESS);
    m_transcript.Check("work mode 5 from the property", CountCalls("SetWorkMode 5") == 1);
    Step("SetWorkModeWith(8)", m_adaptee->SetWorkModeWith(8), BSP_ERR_FAILED);
    Step("SetWorkModeWithRetry(6)", m_adaptee->SetWorkModeWithRetry(6), BSP_SUCCESS);
    Step("SetWorkModeByItem(1, true)", m_adaptee->SetWorkModeByItem(1, true), BSP_SUCCESS);
    Step("SetWorkModeByItem(3, true)", m_adaptee->SetWorkModeByItem(3, true), BSP_ERR_INVALID_ARG);
}

void SiroccoSession::Callbacks() {
    m_transcript.Section("callback registrations");
    Step("RegisterCallback(OnStatus)", m_adaptee->RegisterCallback(OnStatus), BSP_SUCCESS);
    WaitCallback("status 1");
    Step("RegisterAprCallback(OnApr)", m_adaptee->RegisterAprCallback(OnApr), BSP_SUCCESS);
    WaitCallback("apr 17 \"thicket apr report 17\"");
    Step("RegisterFtrCallback(OnFtr)", m_adaptee->RegisterFtrCallback(OnFtr), BSP_SUCCESS);
    WaitCallback("ftr 5 \"thicket ftr report 5\"");
    Step("RegisterDumpCallback(OnDump)", m_adaptee->RegisterDumpCallback(OnDump), BSP_SUCCESS);
    WaitCallback("dump status query, answered " + std::to_string(kDumpState));
    Step("RegisterCallback(nullptr)", m_adaptee->RegisterCallback(nullptr), BSP_ERR_NULL_PTR);
}

void SiroccoSession::SelfTest() {
    m_transcript.Section("self-test");
    char result[64] = {};
    Step("SiroccoTestAsyn(buffer, 64)", m_adaptee->SiroccoTestAsyn(result, sizeof(result)),
         BSP_SUCCESS);
    m_transcript.Check("self-test text", std::strcmp(result, kSelfTestText) == 0,
                       ShortText(result, std::strlen(result)));
    WaitCallback("status 2");
    Step("SiroccoTest()", m_adaptee->SiroccoTest(), BSP_SUCCESS);
    Step("GetSiroccoTestResult()", m_adaptee->GetSiroccoTestResult(), BSP_SUCCESS);
    Step("StopSiroccoTest()", m_adaptee->StopSiroccoTest(), BSP_SUCCESS);
}

void SiroccoSession::Queries() {
    m_transcript.Section("queries and requests");
    char info[64] = {};
    if (Step("GetSiroccoInfo(buffer, 64)", m_adaptee->GetSiroccoInfo(info, sizeof(info)),
             BSP_SUCCESS)) {
        m_transcript.Check("chip information", std::strcmp(info, "sirocco-sim fw 3.1.4") == 0,
                           ShortText(info, std::strlen(info)));
    }
    unsigned char data[] = "bsp settings block";
    int crc = 0;
    if (Step("GetCrcValue(data, 18, &crc)", m_adaptee->GetCrcValue(data, 18, &crc), BSP_SUCCESS)) {
        m_transcript.Check("crc of the block", static_cast<uint32_t>(crc) == Crc32(data, 18));
    }
    ProtoSendMessage request{};
    request.msgId = 0x21;
    ProtoReceiveMessage response{};
    if (Step("SetRequestMessage(0x21, &response)",
             m_adaptee->SetRequestMessage(&request, &response), BSP_SUCCESS)) {
        m_transcript.Check("response to the request", response.msgId == 0x22);
    }
    Step("SendBTStatus(true)", m_adaptee->SendBTStatus(true), BSP_SUCCESS);
    Step("GetLog()", m_adaptee->GetLog(), BSP_SUCCESS);
}

void SiroccoSession::TakeDown() {
    m_transcript.Section("Sirocco shut-down");
    m_adaptee->DePreInit();
    m_transcript.Call("DePreInit()", "");
    Step("GetLog()", m_adaptee->GetLog(), BSP_ERR_NULL_PTR);
    Step("SetAprCallback(OnApr)", m_adaptee->SetAprCallback(OnApr), BSP_SUCCESS);
    WaitCallback("apr 17 \"thicket apr report 17\"");
    m_adaptee.reset();
    m_transcript.Call("delete SiroccoAdaptee", "");
    ShowLibraryCalls();
    m_transcript.Check("libraries closed, nothing called after DePreInit",
                       CountCalls("ThicketDeInit") == 0);
}

bool SiroccoSession::Run() {
    if (!LayOutRoot()) {
        return false;
    }
    StartUp();
    WorkModes();
    Callbacks();
    SelfTest();
    Queries();
    TakeDown();
    return m_transcript.AllPassed();
}

}  // namespace

bool RunSiroccoSession(Transcript& transcript, const std::string& root,
                       const std::string& thicketDir) {
    SiroccoSession session(transcript, root, thicketDir.empty() ? DefaultThicketDir() : thicketDir);
    return session.Run();
}

}  // namespace hostsim
