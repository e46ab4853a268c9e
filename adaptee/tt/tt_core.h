#ifndef BSPADAPTEE_ADAPTEE_TT_TT_CORE_H
#define BSPADAPTEE_ADAPTEE_TT_TT_CORE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

#include "adaptee/tt/tt_dispatch.h"
#include "adaptee/tt/tt_link.h"
#include "adaptee/tt/tt_sync.h"
#include "common/bsp_mutex.h"
#include "tt_types.h"

namespace bspserv::tt {

// The adapter's parts: the link, the exchange and the power-off answer the
// dispatcher fills, and the state the host sets and reads. The adapter
// hooks the socket record and the radio-state report onto the link's
// events, so the link never calls up into them. The facade's instance holds
// one; the parts' operations take it.
struct Core : LinkEvents {
    Core();
    virtual ~Core() = default;

    void OnSendFailed(int result, int err) override;
    void OnLinkDown() override;
    void OnLinkUp() override;
    void OnConnectionLost() override;

    // The receive loops running on the instance. Release retires them and
    // waits for them to leave, at most kReleaseWait; RetireLoops is true
    // when the instance may go now, else the last loop to leave deletes it
    // (LeaveLoop true).
    static constexpr std::chrono::seconds kReleaseWait{5};
    void EnterLoop() EXCLUDES(loopsLock);
    bool LeaveLoop() EXCLUDES(loopsLock);
    bool RetireLoops() EXCLUDES(loopsLock);

    int SetRadioState(SatRadioState state) EXCLUDES(radioLock);
    SatRadioState GetRadioState() EXCLUDES(radioLock);
    void ReportRadioState(SatRadioState state);

    // Atomic words: the host writes them, the receive thread and the
    // requests read them.
    std::atomic<bool> powerSyncState{false};
    std::atomic<int> slotId{0};
    HostCallbacks host;

    Link link;
    SyncExchange exchange;
    // The power-off answer keeps a buffer of its own: it may come, as the
    // answer to radio power mode 4, while an exchange waits for its answer.
    AnswerSlot powerOffAnswer;
    Dispatcher dispatcher;

    bsp::Mutex loopsLock;
    std::condition_variable loopsCond;
    int loops GUARDED_BY(loopsLock) = 0;
    bool released GUARDED_BY(loopsLock) = false;

    bsp::SharedMutex radioLock;
    SatRadioState radioState GUARDED_BY(radioLock) = SAT_RADIO_STATE_OFF;
};

// The operations of the adapter's interface, each on the parts of one
// instance; the facade's members forward to them, with the same results
// and log lines.

// The link: a frame built and sent.
int EncodeGenFrameAndSend(Core& core, int slotId, unsigned int msgType, unsigned int length,
                          const char* payload);

// The synchronous test and AT exchange.
int SndCommAtCmdMsg(Core& core, unsigned int msgType, const char* text, bool wantAnswer,
                    std::string& answer);
int RtTestCommSetMsg(Core& core, const char* text);
int RtTestCommQueryMsg(Core& core, const char* text, char* out);

// The modem requests.
int HandleDial(Core& core, int slotId, const std::string& number);
int HandleGetCurrentCalls(Core& core, int slotId);
int HandleAcceptCall(Core& core, int slotId);
int HandleHangupCall(Core& core, int slotId);
int HandleGetVoiceCallRelCauseReq(Core& core, int slotId);
int HandleStartDtmf(Core& core, int slotId, const std::string& dtmf);
int HandleStopDtmf(Core& core, int slotId);
int HandleSendSms(Core& core, int slotId, const std::string& pdu);
int HandleSendSmscAddress(Core& core, const std::string& address);
int HandleSetRadioPower(Core& core, int slotId, int mode);
int GetSignalIndFilter(int filter);
int GetSrvStateIndFilter(int filter);
int HandleSetIndFilter(Core& core, int slotId, int filter);
int HandleGetSignalStrength(Core& core, int slotId);
int HandleConfigSignalInfo(Core& core, int slotId, int mode, const std::vector<int>& thresholds);
int HandleGetRegistrationState(Core& core, int slotId);
int HandleGetStackVer(Core& core, int slotId);
int HandleSendUplinkVoiceStream(Core& core, int length, const std::vector<unsigned char>& voice);
int HandleSetGpsInfo(Core& core, const double& first, const double& second);
int HandleSendSimAuthInfoRsp(Core& core, int slotId, int length,
                             const std::vector<unsigned char>& data);
int HandleSendDcxo(Core& core, int value);
int HandleSetString(Core& core, int msgType, int slotId, int length, const std::string& text);
int HandleSendAtMsg(Core& core, const std::string& command, std::string& answer);

// The protocol-stack process and CP power.
int RegSigHandler(void (*handler)(int));
int StartProtocolStackProc();
int StopProtocolStackProc();
int CpPowerOff(Core& core, int slotId);

// The RF tests.
int TxPowerOn(Core& core);
int RxPowerOn(Core& core);
int TxRxPowerOff(Core& core);
int GetTxPower(Core& core, float* out);
int GetRssi(Core& core, int* out);
std::string CovertRtTestResult(int result);

// The CP self-test.
int StartCpTest(Core& core, std::string* result);
int StopCpTest(Core& core, std::string* result);
int GetCpTestResult(Core& core, std::string* result);
std::string CovertCpTestResult(CpTestResult result);

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_CORE_H
