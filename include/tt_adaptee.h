#ifndef BSPADAPTEE_TT_ADAPTEE_H
#define BSPADAPTEE_TT_ADAPTEE_H

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bsp_export.h"
#include "chip_adaptee.h"
#include "tt_types.h"

namespace bspserv {

// Result record of the CP self-test, the first 8 bytes of its answer payload.
struct CpTestResult {
    uint8_t result;       // 0 when every item passed
    uint8_t isCompleted;  // non-zero when the test ran to its end
    uint8_t uartPath;
    uint8_t hardReset;
    uint8_t sleepMode;
    uint8_t powerMode;
    uint8_t reserved[2];
};
static_assert(sizeof(CpTestResult) == 8, "CpTestResult is 8 bytes on the wire");

// Runs on the receive thread with the whole frame: 12-byte little-endian
// header (type, payload length, slot id), payload, a NUL. The frame is valid
// only during the call; a callback must not start a synchronous exchange,
// whose answer would need this very thread (docs/HOST.md).
using TTHandleMsgFn = int (*)(bool isInd, unsigned int msgType, char* frame);
using TTHandleInternalMsgFn = int (*)(BSP_Payload& payload);

// Reports a radio state to the host through its internal-message callback.
BSP_EXPORT void TTSendRadioStateToAidl(TTHandleInternalMsgFn callback, SatRadioState state);

// Adapter of the TT satellite modem. One instance per process; the host
// obtains it with GetInstance() and drives it from its own threads.
class BSP_EXPORT TTAdaptee : public ChipAdaptee {
public:
    static TTAdaptee* GetInstance();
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

    // Link to the protocol stack.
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

    // Synchronous test and AT exchange.
    int SndCommAtCmdMsg(unsigned int msgType, const char* text, bool wantAnswer,
                        std::string& answer);
    int RtTestCommSetMsg(const char* text);
    int RtTestCommQueryMsg(const char* text, char* out);

    TTAdaptee(const TTAdaptee&) = delete;
    TTAdaptee& operator=(const TTAdaptee&) = delete;

private:
    BSP_HIDDEN TTAdaptee();

    // --- Internals shared by the TT sources -----------------------------
    //
    // Synchronous exchanges (AT pass-through, RF tests, CP self-test) share
    // m_rtTestRecvBuf, m_isRtTestDataReady and m_waitForRtTestDataCond. Each
    // one holds m_syncExchangeLock from clearing the ready flag to reading
    // the answer, so a second caller waits its turn instead of taking the
    // first caller's answer:
    //
    //     std::lock_guard<std::mutex> exchange(m_syncExchangeLock);
    //     ClearRtTestDataReady();
    //     ... build the request in a ttframe::kSyncFrameBufLen buffer, Send() ...
    //     return WaitRtTestAnswer("wait ... failed", "error: ... is null",
    //                             [&](const char* answerFrame) { ...; return 0; });
    //
    // WaitRtTestAnswer waits under m_waitForRtTestData until the answer is
    // ready or the real-time deadline (current second + 20 s, nanoseconds 0)
    // passes: 1029 after logging waitFailText, 1025 after logging noBufText
    // when m_rtTestRecvBuf is missing, else the result of onAnswer, which
    // runs with m_waitForRtTestData held and gets the whole answer frame.
    // AnswerText gives the answer payload as text (it stops at the first NUL
    // and never runs past the buffer).
    struct SyncTexts;
    struct SocketConn;

    BSP_HIDDEN void ClearRtTestDataReady();
    BSP_HIDDEN int WaitRtTestAnswer(const char* waitFailText, const char* noBufText,
                                    const std::function<int(const char* answerFrame)>& onAnswer);
    BSP_HIDDEN static std::string_view AnswerText(const char* answerFrame);
    BSP_HIDDEN int SyncExchange(const SyncTexts& texts, unsigned int msgType, const char* text,
                                const std::function<int(const char* answerFrame)>& onAnswer);
    // One CP self-test request (start, stop or result, by its request type).
    BSP_HIDDEN int CpTestExchange(unsigned int msgType, std::string* result);

    // The link: the connection is shared with the receive loop, so its
    // descriptor is closed only when no thread can still read or write it.
    BSP_HIDDEN std::shared_ptr<SocketConn> AcquireSocket();
    BSP_HIDDEN void ReleaseSocket(std::shared_ptr<SocketConn>& conn);
    BSP_HIDDEN int DetachLocked(SocketConn& conn);
    BSP_HIDDEN int ReadFrom(const SocketConn& conn, char* buf, int length);
    BSP_HIDDEN void DeliverSyncAnswer(bool powerOff, const char* frame, int length);
    BSP_HIDDEN void ReportRadioState(SatRadioState state);
    BSP_HIDDEN void FlushSignalLog();

    // The power-on signal handler may run at any moment, also while no
    // instance exists: what it touches is static, never a destroyed object.
    static std::atomic<int32_t> m_state;
    std::atomic<bool> m_powerSyncState{false};
    bool m_isConnected = false;  // m_socketLock
    char* m_socketPsRecvBuf = nullptr;
    char* m_rtTestRecvBuf = nullptr;
    int m_socketFd = -1;                   // m_socketLock; number of m_socket, for the log
    std::shared_ptr<SocketConn> m_socket;  // m_socketLock
    std::atomic<int> m_slotId{0};
    pthread_mutex_t m_waitForTTChipPowerOn;  // guards writes of m_isTTChipPowerOn by threads
    pthread_mutex_t m_waitForTTChipPowerOff;
    pthread_cond_t m_waitForTTChipPowerOffCond;
    pthread_mutex_t m_timerHandler;
    pthread_mutex_t m_waitForRtTestData;
    pthread_cond_t m_waitForRtTestDataCond;
    pthread_mutex_t m_socketLock;
    pthread_mutex_t m_rcvThreadSeqNumLock;
    pthread_rwlock_t m_radioStaterwlock;
    pthread_rwlock_t m_msgMaprwlock;
    std::mutex m_syncExchangeLock;
    int uniqueRcvThreadSeqNum = 0;  // m_rcvThreadSeqNumLock
    // Written under m_waitForRtTestData; atomic so a waiter can look at it
    // without the lock while it spins before sleeping.
    std::atomic<bool> m_isRtTestDataReady{false};
    // Set by the signal handler, which also wakes WaitTTProtocalStackOnSync
    // through a semaphore (the one wake-up that is async-signal-safe).
    static std::atomic<bool> m_isTTChipPowerOn;
    bool m_isTTChipPowerOff = false;  // m_waitForTTChipPowerOff
    // The power-off answer (a frame and a NUL) has a buffer of its own: it
    // may arrive, as the answer to radio power mode 4, while a test or AT
    // exchange reads m_rtTestRecvBuf under another lock.
    std::array<char, 1025> m_powerOffRecvBuf{};        // m_waitForTTChipPowerOff
    SatRadioState m_radioState = SAT_RADIO_STATE_OFF;  // m_radioStaterwlock
    // Stored once by the host, read by the receive thread.
    std::atomic<TTHandleMsgFn> m_handleMsgFn{nullptr};
    std::atomic<TTHandleInternalMsgFn> m_handleInternalMsgFn{nullptr};
};

}  // namespace bspserv

#endif  // BSPADAPTEE_TT_ADAPTEE_H
