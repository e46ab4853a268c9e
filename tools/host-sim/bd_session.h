#ifndef BSPADAPTEE_TOOLS_HOST_SIM_BD_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_BD_SESSION_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "common/bsp_mutex.h"
#include "sim/bd-driver-sim/driver_sim.h"
#include "sim/sim-common/peer_process.h"
#include "tools/host-sim/file_tail.h"
#include "tools/host-sim/session.h"

namespace hostsim {

// One line of the driver simulator's log:
// "request 0xC004620A result 0 error 0 arg 39300000...".
struct BdDriverRequest {
    uint32_t number = 0;
    int32_t result = 0;
    int32_t error = 0;
    std::vector<uint8_t> arg;  // as the adapter sent it

    int32_t Word(size_t index) const;
};

// What the message callback received.
struct BdHostMessage {
    int code = 0;
    std::string text;
    pid_t tid = 0;
};

// What the ephemeris callback received.
struct BdEphMessage {
    int msgId = 0;
    int msgLen = 0;
    std::string body;  // msgLen + 1 bytes, at most the 32 of a client's body
    pid_t tid = 0;
};

// The host hardware service's side of the BD adapter, in factory mode. Its
// peers: the chip-service simulator and the driver simulator as processes
// of their own for the whole session, the factory tool (one process per
// command) and the ephemeris client simulator, and the stub chip service
// library under the device root. Each step checks what its peers saw: the
// sentences on the pipes, the driver's requests, the files, the callbacks,
// the client's frames and the event records. By feature:
//   bd_session.cpp      the callbacks, the command table, the registration
//   bd_peers.cpp        the simulators' processes and their logs
//   bd_startup.cpp      the device root, the start-up and the calibration record
//   bd_power.cpp        power on and off, disable, the shut-down
//   bd_relay.cpp        host data through the service library, the ephemeris relay
//   bd_factory_steps.cpp  the factory tool's commands on the factory socket
//   bd_rf_tests.cpp     the transmit, receive and CP tests
//   bd_front_end.cpp    the driver's RF front-end signal and its event record
class BdSession : public Session {
public:
    explicit BdSession(SessionContext& context);
    ~BdSession() override;

    // The commands.
    void Relay(const std::string& text);
    void PowerOn();
    void PowerOff();
    void Disable();
    // "<tool command> [argument] [= answer]": one bd-factory command.
    void Factory(const std::string& line);
    void TxOn(const std::string& value);
    void TxResult();
    void RxPower();
    void CpTest();
    void Ephemeris();
    void FrontEnd(int status);

protected:
    bool StartUp() override;
    bool SimCommand(const std::string& line, std::string* why) override;
    void Flush() override;
    bool Stalled() override;
    void ShutDown() override;

private:
    using Clock = std::chrono::steady_clock;

    static int OnMessage(int code, const char* text);
    static int OnEphMessage(int msgId, int msgLen, const char* body);
    static int OnPowerdown();
    static int OnRffeStatus(int status);

    // Start-up.
    bool LayOutRoot();
    void BlockSigusr2();
    void PreInitStep();
    void Calibration();

    // The peers.
    bool StartDriver();
    bool StartService();
    void OnServiceLine(const std::string& line);
    void OnDriverLine(const std::string& line);
    void PeerEnded(simcommon::PeerProcess& peer, const std::string& why);
    bool TellDriver(const std::string& command, std::string* why);
    void SyncService();
    void SyncDriver();
    // Whether the library logged `line` in this step, within kLibraryLineMs.
    bool WaitLibraryLine(const std::string& line);

    // The step of a host call that may wait for the chip service: opened
    // (expecting m_expect), the call run while the step waits for `waiting`
    // (the adapter bounds that wait), its result, and what it caused brought
    // in.
    long ChipStep(const std::string& call, std::vector<std::string> args,
                  const std::string& waiting, const std::function<long()>& invoke);

    // What the open step brought so far (Settle() first for all of it).
    void Settle() { m_transcript.Flush(); }
    void MarkStep();
    std::vector<BdDriverRequest> StepDriver();
    bool StepWireHas(const std::string& line);
    // The texts the chip service wrote on the answer pipe in this step, one
    // per answer, in their order.
    std::vector<std::string> StepAnswers();

    bool WaitMessage(const std::string& text, BdHostMessage* out);
    bool WaitEphMessage(BdEphMessage* out);
    bool WaitRffeStatus(int status, pid_t* tid);
    void FactoryChecks(const std::string& command, const std::string& arg,
                       const std::string& answer, const std::string& nvBefore);
    bool StartEphClient(const std::vector<std::string>& requests);

    const std::string m_root;
    const std::string m_servicePath;
    const std::string m_driverPath;
    const std::string m_toolPath;
    const std::string m_ephClientPath;
    std::vector<std::string> m_serviceCommands;
    std::vector<std::string> m_driverCommands;
    simcommon::PeerProcess m_service{"chip-service simulator"};
    simcommon::PeerProcess m_driver{"driver simulator"};
    simcommon::PeerProcess m_ephClient{"ephemeris client simulator"};
    bspserv::BDAdaptee* m_bd = nullptr;
    pid_t m_hostTid = 0;
    bool m_poweredOn = false;
    // A power-on or a factory start may have left the chip's pipes open,
    // which only a power-off closes.
    bool m_chipOpened = false;
    int m_disableAnswer = 0;  // what the driver answers the disable with
    std::string m_runmode;    // "ro.runmode" before the session
    bool m_hadRunmode = false;
    bool m_stalled = false;  // host thread only
    // The adapter's deadline for an answer (the current second plus 20 s).
    static constexpr std::chrono::seconds kAnswerDeadline{19};
    CallLog m_library;
    size_t m_stepLibrary = 0;  // the library's lines before the open step

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    std::deque<BdHostMessage> m_messages GUARDED_BY(m_lock);
    std::deque<BdEphMessage> m_ephMessages GUARDED_BY(m_lock);
    std::deque<std::pair<int, pid_t>> m_rffe GUARDED_BY(m_lock);
    int m_powerdowns GUARDED_BY(m_lock) = 0;
    std::deque<std::string> m_driverReplies GUARDED_BY(m_lock);
    std::vector<BdDriverRequest> m_driverRequests GUARDED_BY(m_lock);
    size_t m_stepDriver GUARDED_BY(m_lock) = 0;
    uint64_t m_marksSeen GUARDED_BY(m_lock) = 0;
    uint64_t m_probesSeen GUARDED_BY(m_lock) = 0;
    // The chip's answer to the burst, for GetResult; to the latest
    // diagnostic start, for the factory tool's query.
    std::string m_burstAnswer;  // host thread only
    std::string m_startAnswer;  // host thread only
    uint64_t m_marksSent = 0;   // host thread only
    uint64_t m_probesSent = 0;  // host thread only
};

// What the BD session's files share.
namespace bd {

// The driver's requests, by number, as the driver simulator logs them.
using bdsim::kReqDisable;
using bdsim::kReqDmdRecord;
using bdsim::kReqGpioRead;
using bdsim::kReqGpioWrite;
using bdsim::kReqNvPdet;
using bdsim::kReqPidTid;
using bdsim::kReqRffeStatus;

inline constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
inline constexpr char kAccessCount[] = "/data/vendor/bdchipset/accessinfo.txt";
inline constexpr char kDriverNode[] = "/dev/bd_chip";
inline constexpr const char* kPipes[] = {"/data/vendor/gnss/rsmc/fengeo_cmd",
                                         "/data/vendor/gnss/rsmc/lark_smc_wr",
                                         "/data/vendor/gnss/rsmc/lark_smc_rd"};
inline constexpr size_t kAnswerPipe = 2;  // the one the adapter reads
// The stub service library's account of its calls, under the device root.
inline constexpr char kLibraryLog[] = "/smc-service.log";
inline constexpr char kRunmodeProp[] = "ro.runmode";
// How long a callback may take to come.
inline constexpr int kCallbackMs = 5000;

std::string Quoted(const std::string& text);
std::string HexBytes(const uint8_t* data, size_t size);
// A decimal number at the start of text; 0 when there is none (the steps'
// arguments were checked as numbers before they run).
int Int(const std::string& text);
// The wire line of `text` written by the adapter to `pipe`.
std::string Wire(const char* pipe, const std::string& text);
// Comma-separated fields, empty ones skipped, at most `keep`.
std::vector<std::string> Fields(const std::string& text, size_t keep);
// How many of the lines start with `prefix`.
size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix);
// A request's argument as the driver reads it: "voc 7", "pid 12, tid 13".
std::string PdetArgument(const BdDriverRequest& r);
std::string PidTidArgument(const BdDriverRequest& r);

}  // namespace bd

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_BD_SESSION_H
