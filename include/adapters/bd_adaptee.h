#ifndef BSPADAPTEE_BD_ADAPTEE_H
#define BSPADAPTEE_BD_ADAPTEE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bd_types.h"
#include "bsp_export.h"
#include "chip_adaptee.h"

namespace bspserv {

class BdEphLink;

// Adapter of the BD short-message (RSMC) chip. One instance per process.
//
// Call order: GetInstance(); PreInit() (loads and starts the chip service
// library); Init() (starts the signal thread); PostInit() (hands the
// calibration value and the process and thread ids to the chip driver);
// BDSetCB() and SetRffeCallback() register the callbacks; SendPowerOn() and
// SendPowerOff() switch the chip; Release() comes last. PreInit, Init and
// PostInit are called once each, in this order.
//
// Results: 0 for success, the library's result codes (bsp_result.h) for
// failures; DisableBdChip() answers 1 when the driver refuses the disable.
// A thread that cannot be created is logged, the rest of PreInit()/Init()
// still runs, and the call answers 1014 (BSP_ERR_FAILED); nothing throws.
//
// Threads and lifetime: the library's threads (signal thread, factory
// server, ephemeris accept and reader threads) are detached and run until
// the process ends. They use only the class-wide state below and a block of
// ephemeris state they share with the instance; none of them holds the
// instance, so Release() can destroy it while they run.
//
// Calling convention: every operation is called on the instance that
// GetInstance() returned, except GetInstance() itself and NotifyMsg(),
// which are static. The operations that act on class-wide state (the pipes,
// the answer buffers, the callback slots) do so whichever instance they are
// called on; the library's own threads run the same code without one.
//
// The pipes and their answer buffers are shared by the factory server, the
// power operations and the RF tests: one channel lock, held for a whole
// operation, makes them take turns. A power operation or RF test called
// while another one, or a factory command, runs waits for it (an RF
// self-test can hold the channel for about 90 seconds, its fixed pauses,
// and 20 more at most with a silent chip).
//
// Bounds: a stalled or dead chip service costs a call one deadline at most.
// The waits of one power operation, RF test or factory command on the chip
// service (pipe opens, answer reads, timed reads) share one budget of 20
// seconds, which starts when the operation takes the channel; the chip's
// fixed pauses come on top and do not use it. Once the budget is spent,
// every further wait of that call ends at once as a timeout: a dead service
// with its pipes left behind gives 1037 at power-on, a silent one 1038 at
// power-on and 1039 at power-off and in the RF tests. Before each exchange
// whatever already waits in the answer pipe (a late answer of an exchange
// given up) is read away and logged, so no answer is taken for another's. A
// factory client that does not take its answer within 20 seconds is let go,
// so a host call waiting for the channel waits one such deadline at most
// for it.
class BSP_EXPORT BDAdaptee : public ChipAdaptee {
public:
    // The one instance, created by the first call (null only when memory
    // runs out). Make the first call before any concurrent use.
    static BDAdaptee* GetInstance();
    // Destroys the instance (if there is one) and lets go of the service
    // library; later calls of GetInstance() create a new instance. The
    // library's threads keep running and never touch the destroyed
    // instance. The service library stays mapped, since its own threads may
    // still run in it. Called on the instance; nothing may use that pointer
    // afterwards.
    void Release();

    ~BDAdaptee() override;
    // Starts the factory diagnostic server (factory mode only) and the
    // ephemeris relay, then loads and starts the chip service library on the
    // calling thread. Every thread started here, the service library's
    // included, blocks SIGUSR2 from its start, whatever the calling
    // thread's mask. Returns 0, or 1014 when a server thread could not be
    // started (the library is loaded all the same).
    int PreInit() override;
    // Starts the signal thread, which waits for SIGUSR2 (raised by the chip
    // driver when the RF front-end status changes) with sigwait. The library
    // installs no handler: before Init() the host must block SIGUSR2 in every
    // one of its threads (and start later threads with it blocked), or the
    // signal's default action ends the process. The driver signals the
    // process; a SIGUSR2 sent to one other thread stays pending there.
    // Returns 0, or 1014 when the signal thread could not be started.
    int Init() override;
    // Loads the calibration value from the NV store and hands it to the
    // driver, then registers the process and the calling thread for the
    // driver's signal. Failures are logged; returns 0.
    int PostInit() override;

    // --- Lifecycle, service library and driver ----------------------------
    void LoadBdLib();
    // Body of the signal thread: blocks SIGUSR2 in the calling thread and
    // takes it with sigwait, for ever. Init() starts it; a host that calls
    // it gives up the calling thread.
    [[noreturn]] void RegSignal();
    void ReadPedtFromNV();
    void BdSendNvPdetToKernel();
    void SendPidAndTidToKernel();
    // Called by the service library; 1014 when no message callback is set.
    static int NotifyMsg(int code, char* text);
    // Passes the host's data to the service library; the two integers are
    // not used. 1014 when the library's receive function is missing.
    int HandleData(int a, int b, const std::vector<unsigned char>& data);
    // Writes to the newest ephemeris client: 1026 above 1024 bytes (or no
    // data), 1028 when the write fails (a departed client raises no SIGPIPE)
    // or the client takes the bytes not within 20 seconds; such a client is
    // let go (its connection shut down) and later frames fail with 1028 until
    // the next client connects.
    int Send(int length, const char* data);
    // Each callback is stored only while its slot is empty: the first
    // registration stays. A null argument leaves its slot empty. Returns 0.
    int BDSetCB(BDHandleMsgFn handleMsgFn, BDEphHandleMsgFn ephHandleMsgFn,
                BDPowerdownFn powerdownFn);
    // Replaces the status callback; 1007 (keeping the old one) for null.
    int SetRffeCallback(BDRffeStatusFn fn);
    BDRffeStatusFn GetRffeStatusCb();
    bool HasBdChipDriver();
    int NotifyBdPowerdownMsg();
    // Asks the driver to disable the chip: 0 (disabled, or already off),
    // 1 (the driver refused), 1002 (no device node), 1014 (disabled, but no
    // power-down callback to tell; after 500 ms).
    int DisableBdChip();

    // --- Named-pipe command channel -----------------------------------------
    void PipeRead();
    int PipeTimeoutRead();
    void CheckIsPipeReady(int sock);
    void ClearBuffer();
    void HandleDiagSrxCmd();
    void HandleSrxOff(int sock);
    int SendAndRcvByPipe(char* cmd, int sock);

    // --- Chip power -----------------------------------------------------------
    // Both block the calling thread while the chip service answers, all
    // their waits on it 20 seconds in all: power-on about 24 seconds with a
    // service that opens its pipes and stays silent (its fixed 1 s and 3 s
    // pauses, then 20 s of waiting), 20 with a dead one; power-off about
    // 20.
    int SendPowerOn();
    int SendPowerOff();

    // --- Factory diagnostic server (factory mode) -------------------------
    // Every command in the table gets an answer, never one of no bytes
    // ("ERROR" when nothing came from the chip or the text does not fit).
    // 0x14 refuses ("ERROR") more than 10 receive rounds, which would hold
    // the channel beyond 20 seconds; 0x20 refuses ("NV_VALUE_INVAILD") a
    // value its field cannot hold (vaild and foVaild 0..255, upc1 and upc
    // -128..127, initFo and voc -32768..32767) instead of storing it cut.
    void CreatServerSocket();
    void HandleClient(int sock);
    void BdNVWriteAndRsp(char* text, int sock);
    void BdNVReadAndRsp(char* text, int sock);
    void BdNVCheckAndRsp(int sock);
    void QueryDiagResp(int sock);
    void BdGpioReadAndRsp(const char* text, int sock);
    void BdGpioWriteAndRsp(char* text, int sock);

    // --- RF tests (chip powered, pipes open) -------------------------------
    int TxPowerOn();
    int TxPowerOnWithValue(const std::string& value);
    int GetResult(float* out);
    int RxPowerOn(float* out);
    int RxPowerOff();
    void StartCpTest();
    int GetCpTestResult(std::string* unused);
    int RestoreCpTest();

    // --- Ephemeris relay ----------------------------------------------------
    // At most 8 clients have a reader at once: for a ninth the oldest is let
    // go (its connection shut down), and the new one becomes the newest
    // client. Accepting a client and a reader's end never wait for a frame
    // being sent.
    void EphThread();
    void EphHandleClient(int fd);
    int EphSocketReadBytes(int fd, char* buf, int len);
    // 1028 within 20 seconds for a client that does not read (see Send).
    int EphHandleData(int msgId, int msgLen, const std::vector<unsigned char>& data);

    // --- RF front-end status and power-off diagnostics ---------------------
    int GetRffeStatus();
    int BdRffeStatRptHandle();
    void DmdPowerOffRecord();
    int GetConfigValue(const char* path, char* buf, int size);
    int GetBatteryCapacity();
    int GetBatteryTemp();
    int GetAmbientTemp();
    int ReadAccessCount();
    void WriteAccessCount(int count);

    // --- Class-wide state ------------------------------------------------------
    // One copy per process, shared by the operations above and the library's
    // threads. The host may look at it; only the library writes it. The words
    // are lock-free atomics of the plain types (int, int16_t, the callback
    // pointers), laid out as those; a host that declares the plain type reads
    // the same storage. The receive function's type is not fixed by the
    // interface and is kept as BDSmcRecvFn.
    static constexpr int kAckBufLen = 500;
    static std::atomic<int> mPipeReadRsmc;   // "lark_smc_rd", -1 when closed
    static std::atomic<int> mRxTimes;        // 2-second rounds after "$SMSRX,1"
    static std::atomic<int> mPipeWriteCmd;   // "fengeo_cmd", -1 when closed
    static std::atomic<int> mPipeWriteRsmc;  // "lark_smc_wr", -1 when closed
    static std::atomic<int> mCpTestRet;      // last CP self-test, 1 = none yet
    static std::atomic<BDSmcRecvFn> g_recv;
    static std::atomic<BDHandleMsgFn> m_HandleMsgFn;
    static char mRdAckString[kAckBufLen];  // the chip's last answer
    static int64_t mRdAcklength;
    static char mQueryAckString[kAckBufLen];  // the answer to the latest "A,2"
    static int64_t mQueryAckLength;
    static std::atomic<int16_t> mNvPdet;  // calibration `voc`, handed to the driver
    static std::atomic<BDEphHandleMsgFn> m_EphHandleMsgFn;
    static std::atomic<BDRffeStatusFn> m_RffeStatusFn;
    static std::atomic<BDPowerdownFn> m_BdPowerdownFn;

    BDAdaptee(const BDAdaptee&) = delete;
    BDAdaptee& operator=(const BDAdaptee&) = delete;

private:
    BSP_HIDDEN BDAdaptee();

    struct LibraryCloser {
        BSP_HIDDEN void operator()(void* handle) const;
    };

    // The send lock and the newest ephemeris client (adaptee/bd/bd_eph_link.h),
    // shared with the ephemeris threads, which may outlive the instance.
    std::shared_ptr<BdEphLink> mEphLink;
    std::unique_ptr<void, LibraryCloser> mLibHandle;
};

}  // namespace bspserv

#endif  // BSPADAPTEE_BD_ADAPTEE_H
