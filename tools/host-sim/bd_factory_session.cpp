// The factory tool's side of the BD adapter: the phone in factory mode, the
// chip-service simulator (bd-service-sim) making its pipes under the device
// root, the adapter started with PreInit so that its factory server listens,
// and one bd-factory process per step, each on a connection of its own.
// A step passes when the tool got its answer and it was not "ERROR" or
// "NV_VALUE_INVAILD"; the answer is the step's value.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bspadaptee.h"
#include "platform/bsp_properties.h"
#include "sim/sim-common/peer_process.h"
#include "tools/host-sim/factory_tool.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/poll_until.h"
#include "tools/host-sim/session.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;

constexpr char kFactorySocket[] = "/dev/socket/bd_factory";
constexpr char kAnswerPipe[] = "/data/vendor/gnss/rsmc/lark_smc_rd";

bool WaitForPath(const std::string& path, int timeoutMs) {
    return PollUntil(
        [&path] {
            std::error_code ec;
            return fs::exists(path, ec);
        },
        timeoutMs, std::chrono::milliseconds(10));
}

class BdFactorySession : public Session {
public:
    explicit BdFactorySession(SessionContext& context)
        : Session(context),
          m_root(context.root),
          m_servicePath(context.simPath.empty() ? PeerPath("bd-service-sim") : context.simPath),
          m_toolPath(PeerPath("bd-factory")),
          m_simCommands(context.simCommands) {
        UseStep([this](const std::string& command, const std::string& arg) { Tool(command, arg); });
    }

protected:
    bool StartUp() override {
        Transcript& t = m_transcript;
        t.Section("BD factory start-up");
        std::error_code ec;
        for (const char* dir :
             {"/dev/socket", "/mnt/vendor/persist/oryx_sat", "/data/vendor/gnss"}) {
            fs::create_directories(m_root + dir, ec);
        }
        bsp::platform::SetProperty("ro.runmode", "factory");
        t.Begin("bd-service-sim", {}, Expect::kSuccess);
        std::vector<std::string> args = {"--root", m_root, "--stdin"};
        for (const std::string& c : m_simCommands) args.insert(args.end(), {"-c", c});
        m_service.OnStderr([this](const std::string& line) { m_transcript.Line("service", line); });
        m_service.OnEnded([this](const std::string& cause) {
            m_transcript.PeerFailed("the chip-service simulator " + cause);
        });
        std::string why;
        const bool started = m_service.Start(m_servicePath, args, &why);
        if (!started) {
            t.PeerFailed(why);
        }
        t.Check("chip service simulator started", started, why, "started");
        t.Check("chip pipes made", started && WaitForPath(m_root + kAnswerPipe, 10000));
        bool ok = t.End();
        t.Begin("PreInit", {}, Expect::kSuccess);
        m_bd = bspserv::BDAdaptee::GetInstance();
        t.Result(m_bd != nullptr ? m_bd->PreInit() : BSP_ERR_NULL_PTR);
        t.Check("factory socket listening", WaitForPath(m_root + kFactorySocket, 5000));
        ok &= t.End();
        return ok;
    }

    bool SimCommand(const std::string& line, std::string* why) override {
        if (!m_service.Tell(line)) {
            *why = "the chip service simulator does not take commands";
            return false;
        }
        return true;
    }

    void ShutDown() override {
        m_transcript.Section("BD factory shut-down");
        m_service.Stop();
        // The factory server thread runs until the process ends; it holds no
        // instance.
        if (m_bd != nullptr) m_bd->Release();
    }

private:
    // One tool command as one step: the answer is the step's value, the
    // tool's exit status its result (0: answered, and not a failure; 1: no
    // answer, or ERROR).
    void Tool(const std::string& command, const std::string& arg) {
        Transcript& t = m_transcript;
        t.Begin("bd-factory " + command,
                arg.empty() ? std::vector<std::string>{} : std::vector<std::string>{arg}, m_expect);
        t.Waiting("the factory tool's answer");
        std::string out;
        const int status = RunFactoryTool(t, m_toolPath, m_root, command, arg, &out);
        t.Line("answer", out.empty() ? "(none)" : out);
        t.Result(status);
        t.End();
    }

    const std::string m_root;
    const std::string m_servicePath;
    const std::string m_toolPath;
    const std::vector<std::string> m_simCommands;
    simcommon::PeerProcess m_service{"chip-service simulator"};
    bspserv::BDAdaptee* m_bd = nullptr;
};

// The tool's commands, as the session's steps.
const std::vector<CommandSpec>& BdFactoryCommands() {
    static const std::vector<CommandSpec> specs = {
        {"start", "", ArgUse::kNone, "start the chip for diagnostics (\"A,2\")"},
        {"stop", "", ArgUse::kNone, "stop the chip (\"A,3\"); the server closes the connection"},
        {"diag", "<sentence>", ArgUse::kRequired, "a diagnostic sentence, e.g. $SMSRX,1,2"},
        {"query", "", ArgUse::kNone, "the chip's answer to the latest start"},
        {"rx-times", "<number>", ArgUse::kNumber, "receive rounds after \"$SMSRX,1\""},
        {"nv-write", "<fields>", ArgUse::kRequired,
         "the calibration record: item,name,length,vaild,upc1,upc,foVaild,initFo,voc"},
        {"nv-read", "<fields>", ArgUse::kRequired, "read it back: item,name"},
        {"nv-check", "", ArgUse::kNone, "the record's parity"},
        {"gpio-read", "<index>", ArgUse::kRequired, "a GPIO line (needs a driver)"},
        {"gpio-write", "<index,level>", ArgUse::kRequired, "set a GPIO line (needs a driver)"},
        {"raw", "<code> [text]", ArgUse::kRequired, "any command code with a text"},
    };
    return specs;
}

constexpr char kDefaultScript[] = R"(== start for diagnostics
!query
start
query
== calibration record
nv-write 0,RSMC,140,1,-5,20,1,-300,7
nv-read 0,RSMC
nv-check
!nv-write 0,RSMC,140,1,-5,120,1,0,0
!nv-write 0,RSMC,140,1,-5,20,1,-300
== receive test
rx-times 2
diag $SMSRX,1,2
diag $SMSRX,0,2
== stop
stop
query
)";

// The simulator's script commands (sim/bd-service-sim/README.md), by their
// first word; the simulator itself reports a bad line on its stderr.
bool CheckServiceCommand(const std::string& line, std::string* why) {
    static const char* const kVerbs[] = {"answer", "send", "delay", "chip-pipes", "close",
                                         "remove", "log",  "mark",  "reset"};
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    for (const char* v : kVerbs) {
        if (verb == v) return true;
    }
    *why = "unknown bd-service-sim command '" + verb + "'";
    return false;
}

std::vector<Need> BdFactoryNeeds(const std::string& simPath) {
    return {{simPath.empty() ? PeerPath("bd-service-sim") : simPath, "bd-service-sim"},
            {PeerPath("bd-factory"), "bd-factory"}};
}

const SessionType kBdFactorySession = {
    "bd-factory",
    40,
    "the BD factory socket through the factory tool, against the chip-service simulator",
    BdFactoryCommands,
    kDefaultScript,
    "a bd-service-sim script command (sim/bd-service-sim/README.md)",
    CheckServiceCommand,
    BdFactoryNeeds,
    Create<BdFactorySession>,
};

}  // namespace
}  // namespace hostsim

HOSTSIM_REGISTER_SESSION(hostsim::kBdFactorySession)
