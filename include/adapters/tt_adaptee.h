#ifndef BSPADAPTEE_TT_ADAPTEE_H
#define BSPADAPTEE_TT_ADAPTEE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bsp_export.h"
#include "chip_adaptee.h"
#include "tt_types.h"

namespace bspserv {

// Reports a radio state to the host through its internal-message callback.
BSP_EXPORT void TTSendRadioStateToAidl(TTHandleInternalMsgFn callback, SatRadioState state);

// Adapter of the TT satellite modem. One instance per process; the host
// obtains it with GetInstance() and drives it from its own threads.
//
// The synchronous exchanges (HandleSendAtMsg, the RF tests, the CP
// self-test, SndCommAtCmdMsg, RtTestCommSetMsg, RtTestCommQueryMsg) and the
// wait of WaitTTProtocalStackOffSync take their answer from the receive
// loop. Called on the receive thread (from a host callback) they are refused
// at once, with an error line and their timeout result: 1029, 1031 for the
// power-off wait; nothing is sent.
class BSP_EXPORT TTAdaptee : public ChipAdaptee {
public:
    static TTAdaptee* GetInstance();
    // Destroys the instance. A receive loop still running is retired (its
    // number advanced, its connection shut down) and Release waits up to 5
    // seconds for it to leave, the host callback it may be in included. A
    // loop not gone by then, or a Release from a callback on the receive
    // thread, keeps the instance alive: the last loop to leave destroys it.
    // Calls of the host on other threads must have returned.
    static void Release();

    ~TTAdaptee() override;
    int PreInit() override;
    int Init() override;
    int PostInit() override;

    // The first callbacks given stay; a later call replaces neither.
    int SetFsmHandleMsgFn(TTHandleMsgFn handleMsgFn, TTHandleInternalMsgFn handleInternalMsgFn);

    // State holders.
    void SetSlotId(int slotId);
    int GetSlotId();
    void SetState(TTSmStateEnum state);
    TTSmStateEnum GetState();
    void SetPowerSyncState(bool state);
    bool GetPowerSyncState();
    int SetRadioState(SatRadioState state);
    SatRadioState GetRadioState();

    bool HasTtChipDriver();
    static void TTChipPowerOnSigHandler(int signo);
    int WaitTTProtocalStackOnSync();
    int WaitTTProtocalStackOffSync();

    char* GetSocketRecvBuf();
    char* GetSyncRecvBuf();
    int GetRcvThreadSeqNum();
    int RequestRcvThreadSeqNum();
    int ResetRcvThreadSeqNum();

    // Link to the protocol stack. A send that cannot finish within 20 s (a
    // stack that stopped reading) fails with 1028; when part of its frame
    // went out, the connection is dropped and the receive loop makes a new
    // one. CommunicationTerm shuts the connection down before it waits for
    // a send in progress, which then returns at once.
    int CommandConstruct(int slotId, unsigned int msgType, unsigned int length, const char* payload,
                         char* out);
    int GetCommandLen(char* frame);
    int EncodeGenFrameAndSend(int slotId, unsigned int msgType, unsigned int length,
                              const char* payload);
    int Send(char* frame);
    int CommunicationInit();
    int CommunicationTerm();
    int ReadFrameRecord(int unused, char* buf, int length);
    // The receive loop, run by the host on a thread of its own with a number
    // from RequestRcvThreadSeqNum(); it returns once that number is retired
    // (ResetRcvThreadSeqNum(), then CommunicationTerm() to end its read).
    // It connects the link itself. The rest of a frame begun is due within
    // 20 s, else the connection is dropped and made again; silence between
    // frames may last as long as it does.
    int TTRecvThreadHandler(int seqNum);
    bool ResumeSocketConn(int seqNum);
    void SetSyncRecvData(const char* data, int length);
    void MsgDispatch(char* frame, int length);

    // Modem requests; each sends one frame and returns at once.
    int HandleDial(int slotId, const std::string& number);
    int HandleAcceptCall(int slotId);
    int HandleHangupCall(int slotId);
    int HandleGetCurrentCalls(int slotId);
    int HandleGetVoiceCallRelCauseReq(int slotId);
    int HandleStartDtmf(int slotId, const std::string& dtmf);
    int HandleStopDtmf(int slotId);
    int HandleSendSms(int slotId, const std::string& pdu);
    int HandleSendSmscAddress(const std::string& address);
    int HandleSetRadioPower(int slotId, int mode);
    int HandleSetIndFilter(int slotId, int filter);
    int GetSignalIndFilter(int filter);
    int GetSrvStateIndFilter(int filter);
    int HandleGetSignalStrength(int slotId);
    int HandleConfigSignalInfo(int slotId, int mode, const std::vector<int>& thresholds);
    int HandleGetRegistrationState(int slotId);
    int HandleGetStackVer(int slotId);
    int HandleSendUplinkVoiceStream(int length, const std::vector<unsigned char>& voice);
    int HandleSetGpsInfo(const double& first, const double& second);
    int HandleSendSimAuthInfoRsp(int slotId, int length, const std::vector<unsigned char>& data);
    int HandleSendDcxo(int value);
    int HandleSetString(int msgType, int slotId, int length, const std::string& text);
    int HandleSendAtMsg(const std::string& command, std::string& answer);

    // Protocol-stack process and CP power.
    int RegSigHandler(void (*handler)(int));
    int StartProtocolStackProc();
    int StopProtocolStackProc();
    int CpPowerOff(int slotId);

    // RF tests.
    int TxPowerOn();
    int RxPowerOn();
    int TxRxPowerOff();
    int GetTxPower(float* out);
    int GetRssi(int* out);
    std::string CovertRtTestResult(int result);

    // CP self-test.
    int StartCpTest(std::string* result);
    int StopCpTest(std::string* result);
    int GetCpTestResult(std::string* result);
    std::string CovertCpTestResult(CpTestResult result);

    // Synchronous test and AT exchange: one at a time, each waiting up to
    // 20 s for the answer to its own request. A wait whose connection goes
    // down ends at once with 1029 (the power-off wait with 1031). An answer
    // that comes after its exchange gave up is dropped, never handed to a
    // later exchange; a request the stack never answers can cost the
    // exchange right after it its answer too, but no more.
    int SndCommAtCmdMsg(unsigned int msgType, const char* text, bool wantAnswer,
                        std::string& answer);
    int RtTestCommSetMsg(const char* text);
    int RtTestCommQueryMsg(const char* text, char* out);

    TTAdaptee(const TTAdaptee&) = delete;
    TTAdaptee& operator=(const TTAdaptee&) = delete;

private:
    struct Impl;

    BSP_HIDDEN TTAdaptee();

    std::unique_ptr<Impl> m_impl;
};

}  // namespace bspserv

#endif  // BSPADAPTEE_TT_ADAPTEE_H
