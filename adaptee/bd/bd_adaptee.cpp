// The BD adapter's exported members. Each one forwards to the part that
// does the work; the parts know nothing of this class, so the library's own
// threads run the same code without an instance.
#include "bd_adaptee.h"

#include <exception>
#include <new>

#include "adaptee/bd/bd_callbacks.h"
#include "adaptee/bd/bd_channel.h"
#include "adaptee/bd/bd_driver.h"
#include "adaptee/bd/bd_eph_link.h"
#include "adaptee/bd/bd_eph_relay.h"
#include "adaptee/bd/bd_factory.h"
#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_power.h"
#include "adaptee/bd/bd_rf_diag.h"
#include "adaptee/bd/bd_rffe.h"
#include "adaptee/bd/bd_service_lib.h"
#include "adaptee/bd/bd_signal.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "common/bsp_mutex.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

// Creation and release take it, so a Release() never races a creation.
bsp::Mutex g_instanceLock;
// Null before the first GetInstance() and again after Release(), so a later GetInstance() builds a
// new object. A pointer obtained before Release() must not be used after it.
BDAdaptee* g_instance GUARDED_BY(g_instanceLock) = nullptr;

// Starts one of the library's threads. One that cannot be made (no memory,
// no more threads) is logged and reported to the host as a failed step, not
// thrown across the library's boundary, and the operation goes on.
template <typename Start>
bool StartLogged(const char* thread, Start&& start) noexcept {
    // A failed thread start throws std::system_error and a failed allocation std::bad_alloc; both
    // derive from std::exception and end in the handler below. Anything else would leave a
    // noexcept function and terminate the process.
    try {
        start();
        return true;
    } catch (const std::exception& e) {
        BSP_LOGE(kTagBD, "%s thread not started: %s", thread, e.what());
        return false;
    }
}

}  // namespace

// The descriptors start at -1, which means "not open" to the channel, and the callback slots start
// at null, which BDSetCB() takes as free to fill.
std::atomic<int> BDAdaptee::mPipeReadRsmc{-1};
std::atomic<int> BDAdaptee::mRxTimes{6};
std::atomic<int> BDAdaptee::mPipeWriteCmd{-1};
std::atomic<int> BDAdaptee::mPipeWriteRsmc{-1};
std::atomic<int> BDAdaptee::mCpTestRet{1};
std::atomic<BDSmcRecvFn> BDAdaptee::g_recv{nullptr};
std::atomic<BDHandleMsgFn> BDAdaptee::m_HandleMsgFn{nullptr};
// Unlike the atomics around them, the answer buffers and their lengths are plain memory that
// relies on ChannelLock(). Code added to this class should reach them through TheChannel() with
// the lock held, not directly.
char BDAdaptee::mRdAckString[BDAdaptee::kAckBufLen] = {};
int64_t BDAdaptee::mRdAcklength = 0;
char BDAdaptee::mQueryAckString[BDAdaptee::kAckBufLen] = {};
int64_t BDAdaptee::mQueryAckLength = 0;
std::atomic<int16_t> BDAdaptee::mNvPdet{0};
std::atomic<BDEphHandleMsgFn> BDAdaptee::m_EphHandleMsgFn{nullptr};
std::atomic<BDRffeStatusFn> BDAdaptee::m_RffeStatusFn{nullptr};
std::atomic<BDPowerdownFn> BDAdaptee::m_BdPowerdownFn{nullptr};

// Breaks the build on a target where these atomics would need a lock. One function-pointer type is
// checked on behalf of the other callback slots.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int16_t>::is_always_lock_free &&
                  std::atomic<BDHandleMsgFn>::is_always_lock_free,
              "the class-wide words are plain words");
// ChannelStorage binds references to arrays of exactly kAckSize chars, so a different length could
// not be bound in TheChannel(); this assertion names the reason.
static_assert(bdpipe::kAckSize == BDAdaptee::kAckBufLen,
              "the channel's answer buffers are the class-wide ones");

// The parts reach the class-wide members through these two, never the class.
namespace bdpipe {
Channel& TheChannel() {
    // Built once, on the first call, and it holds references, so whatever the channel stores shows
    // up in the class-wide members. The initializers go by position: the three descriptors share
    // one type, and swapping two of them would still compile and send commands down the wrong
    // pipe.
    static Channel channel(ChannelStorage{
        BDAdaptee::mPipeWriteCmd,
        BDAdaptee::mPipeWriteRsmc,
        BDAdaptee::mPipeReadRsmc,
        BDAdaptee::mRdAckString,
        BDAdaptee::mRdAcklength,
        BDAdaptee::mQueryAckString,
        BDAdaptee::mQueryAckLength,
    });
    return channel;
}
}  // namespace bdpipe

namespace bdstate {
const SharedState& Shared() {
    // The state is const but refers to the atomics, so the parts can still store through it. Order
    // matters here too: mRxTimes and mCpTestRet have the same type, and the compiler would not
    // notice them exchanged.
    static const SharedState state{
        BDAdaptee::g_recv,         BDAdaptee::m_HandleMsgFn,   BDAdaptee::m_EphHandleMsgFn,
        BDAdaptee::m_RffeStatusFn, BDAdaptee::m_BdPowerdownFn, BDAdaptee::mNvPdet,
        BDAdaptee::mRxTimes,       BDAdaptee::mCpTestRet,
    };
    return state;
}
}  // namespace bdstate

void BDAdaptee::LibraryCloser::operator()(void* handle) const {
    bsp::dev::LibraryCloser{}(handle);
}

// --- Lifecycle -------------------------------------------------------------------

BDAdaptee::BDAdaptee() : mEphLink(std::make_shared<BdEphLink>()) {
    BSP_LOGI(kTagBD, "BDAdaptee construct");
}

// Leaves the class-wide callback slots and pipe descriptors alone. A callback registered through
// BDSetCB() therefore outlives the instance and still holds its slot when GetInstance() makes the
// next one.
BDAdaptee::~BDAdaptee() {
    BSP_LOGI(kTagBD, "Destroyed destruct");
    // The ephemeris threads keep their share of the link (and its lock).
    mEphLink.reset();
    mLibHandle.reset();
}

// Returns null when memory runs out, so callers have to check. The pointer stays null in that case
// and the next call tries again. The object belongs to this file and is deleted by Release(), not
// by the caller.
BDAdaptee* BDAdaptee::GetInstance() {
    bsp::MutexGuard lock(g_instanceLock);
    if (g_instance == nullptr) {
        try {
            g_instance = new BDAdaptee();
        } catch (const std::bad_alloc&) {
            BSP_LOGE(kTagBD, "BDAdaptee construct failed: no memory");
        }
    }
    return g_instance;
}

void BDAdaptee::Release() {
    BSP_LOGI(kTagBD, "Release enter");
    BDAdaptee* old = nullptr;
    {
        bsp::MutexGuard lock(g_instanceLock);
        // The pointer is detached under the lock and deleted outside it, so the destructor does
        // not hold up GetInstance(). Of two releases at once, one gets the object and the other
        // gets null, whose delete does nothing.
        old = g_instance;
        g_instance = nullptr;
    }
    // Usually `this`: nothing below touches the instance.
    delete old;
    BSP_LOGI(kTagBD, "Release done");
}

// The result covers only the thread starts. A failed start does not end the sequence: the
// remaining steps still run, and the failure is reported at the end.
int BDAdaptee::PreInit() {
    bool started = true;
    if (IsFactoryMode()) {
        started = StartLogged("factory server", bdfactory::StartServerThread);
    }
    // The call stands left of && so that it runs even if the factory server failed. With started
    // false and this start succeeding, true && false still gives BSP_ERR_FAILED. The lambda uses
    // `this` only during the call; the thread receives its own share of the link.
    started =
        StartLogged("ephemeris server", [this] { bdeph::StartAcceptThread(mEphLink); }) && started;
    LoadBdLib();
    return started ? 0 : BSP_ERR_FAILED;
}

int BDAdaptee::Init() {
    return StartLogged("signal", bdsignal::StartSignalThread) ? 0 : BSP_ERR_FAILED;
}

int BDAdaptee::PostInit() {
    BSP_LOGI(kTagBD, "PostInit enter");
    // BdSendNvPdetToKernel() sends whatever mNvPdet holds at that moment, which is 0 at start-up,
    // so the read from NV has to come before it.
    bdpower::ReadPedtFromNV();
    bddrv::BdSendNvPdetToKernel();
    // Registers the thread that is running PostInit(), since the thread id is taken with gettid().
    // Calling PostInit() from another thread changes which one the driver is told about. Failures
    // here and in the step above are logged and do not alter the result.
    bddrv::SendPidAndTidToKernel();
    BSP_LOGI(kTagBD, "PostInit done");
    return 0;
}

// --- Service library, callbacks and driver ------------------------------------------

void BDAdaptee::LoadBdLib() {
    void* const held = mLibHandle.get();
    void* const handle = bdlib::LoadBdLib(held, &BDAdaptee::NotifyMsg);
    // Resetting to the handle already held would close the library while keeping its now dead
    // handle, so an unchanged handle is left alone. A different one replaces the old, which is
    // closed.
    if (handle != held) mLibHandle.reset(handle);
}

void BDAdaptee::RegSignal() {
    bdsignal::RegSignal();
}

void BDAdaptee::ReadPedtFromNV() {
    bdpower::ReadPedtFromNV();
}

void BDAdaptee::BdSendNvPdetToKernel() {
    bddrv::BdSendNvPdetToKernel();
}

void BDAdaptee::SendPidAndTidToKernel() {
    bddrv::SendPidAndTidToKernel();
}

int BDAdaptee::NotifyMsg(int code, char* text) {
    return bdlib::NotifyMsg(code, text);
}

// The two integers are ignored; only the bytes are passed on.
int BDAdaptee::HandleData(int /*a*/, int /*b*/, const std::vector<unsigned char>& data) {
    return bdlib::HandleData(data);
}

// The bytes go to the link as given. EphHandleData(), by contrast, puts the 16-byte header in
// front itself and sends msgLen + 16 bytes.
int BDAdaptee::Send(int length, const char* data) {
    return mEphLink->Send(length, data);
}

int BDAdaptee::BDSetCB(BDHandleMsgFn handleMsgFn, BDEphHandleMsgFn ephHandleMsgFn,
                       BDPowerdownFn powerdownFn) {
    return bdcb::BDSetCB(handleMsgFn, ephHandleMsgFn, powerdownFn);
}

int BDAdaptee::SetRffeCallback(BDRffeStatusFn fn) {
    return bdcb::SetRffeCallback(fn);
}

BDRffeStatusFn BDAdaptee::GetRffeStatusCb() {
    return bdcb::GetRffeStatusCb();
}

bool BDAdaptee::HasBdChipDriver() {
    return bddrv::HasBdChipDriver();
}

int BDAdaptee::NotifyBdPowerdownMsg() {
    return bdcb::NotifyBdPowerdownMsg();
}

// On a fresh power-down this runs the host's callback on the calling thread and then sleeps for
// half a second, so it should not be called where a delay hurts.
int BDAdaptee::DisableBdChip() {
    return bddrv::DisableBdChip();
}

// --- Named-pipe command channel -------------------------------------------------------

void BDAdaptee::PipeRead() {
    bdpipe::PipeRead();
}

int BDAdaptee::PipeTimeoutRead() {
    return bdpipe::PipeTimeoutRead();
}

void BDAdaptee::CheckIsPipeReady(int sock) {
    bdpipe::CheckIsPipeReady(sock);
}

void BDAdaptee::ClearBuffer() {
    bdpipe::ClearBuffer();
}

void BDAdaptee::HandleDiagSrxCmd() {
    bdpipe::HandleDiagSrxCmd();
}

void BDAdaptee::HandleSrxOff(int sock) {
    bdpipe::HandleSrxOff(sock);
}

int BDAdaptee::SendAndRcvByPipe(char* cmd, int sock) {
    return bdpipe::SendAndRcvByPipe(cmd, sock);
}

// --- Chip power ---------------------------------------------------------------------------

int BDAdaptee::SendPowerOn() {
    return bdpower::SendPowerOn();
}

int BDAdaptee::SendPowerOff() {
    return bdpower::SendPowerOff();
}

// --- Factory diagnostic server ------------------------------------------------------------

void BDAdaptee::CreatServerSocket() {
    bdfactory::CreatServerSocket();
}

void BDAdaptee::HandleClient(int sock) {
    bdfactory::HandleClient(sock);
}

void BDAdaptee::BdNVWriteAndRsp(char* text, int sock) {
    bdfactory::BdNVWriteAndRsp(text, sock);
}

void BDAdaptee::BdNVReadAndRsp(char* text, int sock) {
    bdfactory::BdNVReadAndRsp(text, sock);
}

void BDAdaptee::BdNVCheckAndRsp(int sock) {
    bdfactory::BdNVCheckAndRsp(sock);
}

void BDAdaptee::QueryDiagResp(int sock) {
    bdfactory::QueryDiagResp(sock);
}

void BDAdaptee::BdGpioReadAndRsp(const char* text, int sock) {
    bdfactory::BdGpioReadAndRsp(text, sock);
}

void BDAdaptee::BdGpioWriteAndRsp(char* text, int sock) {
    bdfactory::BdGpioWriteAndRsp(text, sock);
}

// --- RF tests --------------------------------------------------------------------------------

int BDAdaptee::TxPowerOn() {
    return bdrf::TxPowerOn();
}

int BDAdaptee::TxPowerOnWithValue(const std::string& value) {
    return bdrf::TxPowerOnWithValue(value);
}

int BDAdaptee::GetResult(float* out) {
    return bdrf::GetResult(out);
}

int BDAdaptee::RxPowerOn(float* out) {
    return bdrf::RxPowerOn(out);
}

int BDAdaptee::RxPowerOff() {
    return bdrf::RxPowerOff();
}

void BDAdaptee::StartCpTest() {
    bdrf::StartCpTest();
}

// Nothing is written to the string; the outcome is the return value alone.
int BDAdaptee::GetCpTestResult(std::string* /*unused*/) {
    return bdrf::GetCpTestResult();
}

int BDAdaptee::RestoreCpTest() {
    return bdrf::RestoreCpTest();
}

// --- Ephemeris relay --------------------------------------------------------------------------

void BDAdaptee::EphThread() {
    // A share of its own: the loop outlives a Release() of the instance.
    const std::shared_ptr<BdEphLink> link = mEphLink;
    // Blocks the calling thread until the socket cannot be set up or accepting fails. PreInit()
    // runs the same loop on a thread of its own.
    bdeph::RunAcceptLoop(link);
}

// Takes ownership of fd, which is closed once the client is done, so the caller must not close it
// as well. The call blocks while the client is served, and frames sent by the host do not go to
// this connection.
void BDAdaptee::EphHandleClient(int fd) {
    bdeph::EphHandleClient(fd);
}

// All or nothing: for len 16, reads of 10 and 6 bytes return 16, but a peer that closes after 10
// gives -1. A len below 1 returns 0 if buf is not null, and one above kReceiveArea is refused with
// -1.
int BDAdaptee::EphSocketReadBytes(int fd, char* buf, int len) {
    return bdeph::EphSocketReadBytes(fd, buf, len);
}

// msgLen decides what is sent, not the size of the vector: with msgLen 8 and 10 bytes of data, the
// first 8 follow the header, 24 bytes in total. A negative msgLen, or one larger than the vector,
// returns BSP_ERR_SAFE_COPY and nothing is sent.
int BDAdaptee::EphHandleData(int msgId, int msgLen, const std::vector<unsigned char>& data) {
    return bdeph::EphHandleData(*mEphLink, msgId, msgLen, data);
}

// --- RF front-end status and power-off diagnostics ------------------------------------

int BDAdaptee::GetRffeStatus() {
    return bdrffe::GetRffeStatus();
}

int BDAdaptee::BdRffeStatRptHandle() {
    return bdrffe::BdRffeStatRptHandle();
}

void BDAdaptee::DmdPowerOffRecord() {
    bdrffe::DmdPowerOffRecord();
}

int BDAdaptee::GetConfigValue(const char* path, char* buf, int size) {
    return bdrffe::GetConfigValue(path, buf, size);
}

int BDAdaptee::GetBatteryCapacity() {
    return bdrffe::GetBatteryCapacity();
}

int BDAdaptee::GetBatteryTemp() {
    return bdrffe::GetBatteryTemp();
}

int BDAdaptee::GetAmbientTemp() {
    return bdrffe::GetAmbientTemp();
}

int BDAdaptee::ReadAccessCount() {
    return bdrffe::ReadAccessCount();
}

void BDAdaptee::WriteAccessCount(int count) {
    bdrffe::WriteAccessCount(count);
}

}  // namespace bspserv
