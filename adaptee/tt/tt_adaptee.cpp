#include "tt_adaptee.h"

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "adaptee/tt/tt_frame.h"
#include "adaptee/tt/tt_locks.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/device_path.h"

namespace bspserv {
namespace {

using bsp::log::kTagTT;
using ttlock::MutexGuard;
using ttlock::ReadGuard;
using ttlock::WriteGuard;

std::atomic<TTAdaptee*> g_instance{nullptr};

// What the SIGUSR1 handler leaves behind. The handler may only touch
// lock-free atomics and sem_post, so it records the state it saw in a small
// ring and the log lines are written later by an ordinary thread
// (FlushSignalLog). Never destroyed: a signal may come during exit.
struct PowerOnSignal {
    static constexpr uint32_t kSlots = 16;
    sem_t wake;
    std::atomic<uint32_t> written{0};
    // (index + 1) << 32 | state, so a reader can tell a slot not yet
    // published from one already overwritten.
    std::atomic<uint64_t> slots[kSlots];
    std::mutex flushLock;
    uint32_t flushed = 0;  // flushLock

    PowerOnSignal() {
        sem_init(&wake, 0, 0);
        for (auto& s : slots) {
            s.store(0, std::memory_order_relaxed);
        }
    }

    void Record(int32_t state) {
        const uint32_t idx = written.fetch_add(1, std::memory_order_relaxed);
        const uint64_t tag = static_cast<uint64_t>(idx + 1) << 32;
        slots[idx % kSlots].store(tag | static_cast<uint32_t>(state), std::memory_order_release);
    }
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "signal ring must be lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal ring must be lock-free");
static_assert(std::atomic<int32_t>::is_always_lock_free, "m_state is read in signal context");
static_assert(std::atomic<bool>::is_always_lock_free, "power-on flag is set in signal context");
static_assert(std::atomic<TTAdaptee*>::is_always_lock_free, "instance is read in signal context");

PowerOnSignal g_powerOnSignal;

void InitLocks(pthread_mutex_t* mutexes[], size_t n) {
    for (size_t i = 0; i < n; ++i) {
        pthread_mutex_init(mutexes[i], nullptr);
    }
}

}  // namespace

std::atomic<int32_t> TTAdaptee::m_state{0};
std::atomic<bool> TTAdaptee::m_isTTChipPowerOn{false};

void TTSendRadioStateToAidl(TTHandleInternalMsgFn callback, SatRadioState state) {
    BSP_LOGI(kTagTT, "update radio state to aidl");
    if (callback == nullptr) {
        BSP_LOGE(kTagTT, "handleInternalMsgFn is null, not update radio state %d",
                 static_cast<int>(state));
        return;
    }
    BSP_Payload payload;
    payload.msgType = 0;
    payload.value = static_cast<int32_t>(state);
    callback(payload);
}

TTAdaptee::TTAdaptee() {
    m_state.store(0);
    m_isTTChipPowerOn.store(false);
    BSP_LOGI(kTagTT, "TTAdaptee construct");
    m_socketPsRecvBuf = new (std::nothrow) char[ttframe::kRecvBufLen]();
    if (m_socketPsRecvBuf == nullptr) {
        BSP_LOGE(kTagTT, "m_socketPsRecvBuf malloc error");
    }
    m_rtTestRecvBuf = new (std::nothrow) char[ttframe::kRecvBufLen]();
    if (m_rtTestRecvBuf == nullptr) {
        BSP_LOGE(kTagTT, "m_rtTestRecvBuf malloc error");
    }
    pthread_rwlock_init(&m_msgMaprwlock, nullptr);
    pthread_mutex_t* mutexes[] = {
        &m_socketLock,   &m_waitForTTChipPowerOn, &m_waitForTTChipPowerOff,
        &m_timerHandler, &m_waitForRtTestData,    &m_rcvThreadSeqNumLock};
    InitLocks(mutexes, sizeof(mutexes) / sizeof(mutexes[0]));
    pthread_cond_init(&m_waitForTTChipPowerOffCond, nullptr);
    pthread_cond_init(&m_waitForRtTestDataCond, nullptr);
    pthread_rwlock_init(&m_radioStaterwlock, nullptr);
}

TTAdaptee::~TTAdaptee() {
    BSP_LOGI(kTagTT, "Destroyed destruct");
    delete[] m_socketPsRecvBuf;
    m_socketPsRecvBuf = nullptr;
    delete[] m_rtTestRecvBuf;
    m_rtTestRecvBuf = nullptr;
    {
        MutexGuard lock(m_socketLock);
        if (m_socket != nullptr) {
            DetachLocked(*m_socket);
            m_socket.reset();
        }
        m_socketFd = -1;
        m_isConnected = false;
    }
    pthread_rwlock_destroy(&m_msgMaprwlock);
    pthread_mutex_destroy(&m_socketLock);
    pthread_mutex_destroy(&m_waitForTTChipPowerOn);
    pthread_mutex_destroy(&m_waitForTTChipPowerOff);
    pthread_mutex_destroy(&m_timerHandler);
    pthread_mutex_destroy(&m_waitForRtTestData);
    pthread_mutex_destroy(&m_rcvThreadSeqNumLock);
    pthread_cond_destroy(&m_waitForTTChipPowerOffCond);
    pthread_cond_destroy(&m_waitForRtTestDataCond);
    pthread_rwlock_destroy(&m_radioStaterwlock);
}

TTAdaptee* TTAdaptee::GetInstance() {
    TTAdaptee* instance = g_instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        instance = new (std::nothrow) TTAdaptee();
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

void TTAdaptee::Release() {
    BSP_LOGI(kTagTT, "Release enter");
    TTAdaptee* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    delete instance;
    BSP_LOGI(kTagTT, "Release done");
}

int TTAdaptee::PreInit() {
    return BSP_SUCCESS;
}

int TTAdaptee::Init() {
    return BSP_SUCCESS;
}

int TTAdaptee::PostInit() {
    BSP_LOGI(kTagTT, "PostInit enter");
    // Nothing uses these four before PostInit, so they can be made afresh.
    pthread_rwlock_destroy(&m_msgMaprwlock);
    int rc = pthread_rwlock_init(&m_msgMaprwlock, nullptr);
    if (rc != 0) {
        BSP_LOGE(kTagTT, "rwlock m_msgMaprwlock create failed: %s", strerror(rc));
        return BSP_ERR_FAILED;
    }
    pthread_mutex_destroy(&m_timerHandler);
    rc = pthread_mutex_init(&m_timerHandler, nullptr);
    if (rc != 0) {
        BSP_LOGE(kTagTT, "mutex m_timerHandler create failed: %s", strerror(rc));
        return BSP_ERR_FAILED;
    }
    pthread_mutex_destroy(&m_waitForRtTestData);
    rc = pthread_mutex_init(&m_waitForRtTestData, nullptr);
    if (rc != 0) {
        BSP_LOGE(kTagTT, "mutex m_waitForRtTestData create failed: %s", strerror(rc));
        return BSP_ERR_FAILED;
    }
    pthread_cond_destroy(&m_waitForRtTestDataCond);
    rc = pthread_cond_init(&m_waitForRtTestDataCond, nullptr);
    if (rc != 0) {
        BSP_LOGE(kTagTT, "cond m_waitForRtTestDataCond create failed: %s", strerror(rc));
        return BSP_ERR_FAILED;
    }
    BSP_LOGI(kTagTT, "PostInit done");
    return BSP_SUCCESS;
}

int TTAdaptee::SetFsmHandleMsgFn(TTHandleMsgFn handleMsgFn,
                                 TTHandleInternalMsgFn handleInternalMsgFn) {
    // The first registration stays.
    TTHandleMsgFn noMsgFn = nullptr;
    if (m_handleMsgFn.load() == nullptr) {
        BSP_LOGI(kTagTT, "HandleMsgFn is null, and set it");
        m_handleMsgFn.compare_exchange_strong(noMsgFn, handleMsgFn);
    }
    TTHandleInternalMsgFn noInternalFn = nullptr;
    if (m_handleInternalMsgFn.load() == nullptr) {
        BSP_LOGI(kTagTT, "HandleInternalMsgFn is null, and set it");
        m_handleInternalMsgFn.compare_exchange_strong(noInternalFn, handleInternalMsgFn);
    }
    return BSP_SUCCESS;
}

void TTAdaptee::SetSlotId(int slotId) {
    if (slotId != m_slotId.load()) {
        BSP_LOGI(kTagTT, "set slotid to %d", slotId);
        m_slotId.store(slotId);
    }
}

int TTAdaptee::GetSlotId() {
    return m_slotId.load();
}

void TTAdaptee::SetState(TTSmStateEnum state) {
    FlushSignalLog();
    BSP_LOGI(kTagTT, "state change: %d -> %d", static_cast<int>(m_state.load()),
             static_cast<int>(state));
    m_state.store(state);
}

TTSmStateEnum TTAdaptee::GetState() {
    FlushSignalLog();
    const int32_t state = m_state.load();
    BSP_LOGI(kTagTT, "GetState:%d", static_cast<int>(state));
    return static_cast<TTSmStateEnum>(state);
}

void TTAdaptee::SetPowerSyncState(bool state) {
    BSP_LOGI(kTagTT, "SetPowerSyncState:%d", state ? 1 : 0);
    m_powerSyncState.store(state);
}

bool TTAdaptee::GetPowerSyncState() {
    const bool state = m_powerSyncState.load();
    BSP_LOGI(kTagTT, "GetPowerSyncState:%d", state ? 1 : 0);
    return state;
}

int TTAdaptee::SetRadioState(SatRadioState state) {
    SatRadioState old;
    {
        ReadGuard lock(m_radioStaterwlock);
        old = m_radioState;
    }
    BSP_LOGI(kTagTT, "radio state changed: %d -> %d", static_cast<int>(old),
             static_cast<int>(state));
    if (old != state) {
        WriteGuard lock(m_radioStaterwlock);
        m_radioState = state;
    }
    return BSP_SUCCESS;
}

SatRadioState TTAdaptee::GetRadioState() {
    ReadGuard lock(m_radioStaterwlock);
    return m_radioState;
}

void TTAdaptee::ReportRadioState(SatRadioState state) {
    SetRadioState(state);
    TTSendRadioStateToAidl(m_handleInternalMsgFn.load(), state);
}

bool TTAdaptee::HasTtChipDriver() {
    const std::string node = bsp::platform::MapDevicePath("/dev/tt_chip");
    struct stat st {};
    if (stat(node.c_str(), &st) == 0) {
        return true;
    }
    BSP_LOGE(kTagTT, "ttDriverStat failure");
    return false;
}

void TTAdaptee::TTChipPowerOnSigHandler(int /*signo*/) {
    // Signal context: lock-free atomics and sem_post only; the log lines of
    // this signal are written by FlushSignalLog.
    const int savedErrno = errno;
    if (g_instance.load(std::memory_order_acquire) != nullptr) {
        const int32_t state = m_state.load();
        if (state == TT_SM_STATE_WAIT_CHIP_ON) {
            m_isTTChipPowerOn.store(true);
        }
        g_powerOnSignal.Record(state);
        sem_post(&g_powerOnSignal.wake);
    }
    errno = savedErrno;
}

void TTAdaptee::FlushSignalLog() {
    PowerOnSignal& sig = g_powerOnSignal;
    std::lock_guard<std::mutex> lock(sig.flushLock);
    const uint32_t end = sig.written.load(std::memory_order_acquire);
    if (end - sig.flushed > PowerOnSignal::kSlots) {
        sig.flushed = end - PowerOnSignal::kSlots;  // older ones were overwritten
    }
    while (sig.flushed != end) {
        const uint64_t v =
            sig.slots[sig.flushed % PowerOnSignal::kSlots].load(std::memory_order_acquire);
        const uint32_t tag = static_cast<uint32_t>(v >> 32);
        const int32_t ahead = static_cast<int32_t>(tag - (sig.flushed + 1));
        if (ahead < 0) {
            break;  // counted but not yet stored; the next flush takes it
        }
        if (ahead == 0) {
            const int state = static_cast<int32_t>(static_cast<uint32_t>(v));
            BSP_LOGI(kTagTT, "TTChipPowerOnSigHandler enter, pid:%d", static_cast<int>(getpid()));
            BSP_LOGI(kTagTT, "GetState:%d", state);
            if (state != TT_SM_STATE_WAIT_CHIP_ON) {
                BSP_LOGE(kTagTT, "Received sig in wrong state:%d, do nothing", state);
            }
            BSP_LOGI(kTagTT, "ttChipPowerOnSigHandler done");
        }
        ++sig.flushed;
    }
}

int TTAdaptee::WaitTTProtocalStackOnSync() {
    BSP_LOGI(kTagTT, "wait tt chip start up signal...");
    const timespec deadline = ttlock::SyncDeadline();
    FlushSignalLog();
    int result = BSP_SUCCESS;
    while (!m_isTTChipPowerOn.load()) {
        const int rc = sem_timedwait(&g_powerOnSignal.wake, &deadline) == 0 ? 0 : errno;
        FlushSignalLog();
        if (rc == EINTR) {
            continue;  // the signal itself may land on this thread
        }
        if (rc != 0) {
            BSP_LOGE(kTagTT, "wait m_waitForTTChipPowerOnCond timeout");
            result = BSP_ERR_CHIP_TIMEOUT;
            break;
        }
        if (m_isTTChipPowerOn.load()) {
            BSP_LOGI(kTagTT, "tt chip start up success.");
            // Hand the wake-up on to any other waiter; a spare one only
            // makes a later wait look at the flag once more.
            sem_post(&g_powerOnSignal.wake);
        }
    }
    return result;
}

int TTAdaptee::WaitTTProtocalStackOffSync() {
    BSP_LOGI(kTagTT, "wait tt chip poweroff...");
    const timespec deadline = ttlock::SyncDeadline();
    int result = BSP_SUCCESS;
    {
        MutexGuard lock(m_waitForTTChipPowerOff);
        while (!m_isTTChipPowerOff) {
            if (pthread_cond_timedwait(&m_waitForTTChipPowerOffCond, &lock.Native(), &deadline) !=
                0) {
                BSP_LOGE(kTagTT, "wait m_waitForTTChipPowerOffCond timeout");
                result = BSP_ERR_CHIP_TIMEOUT;
                break;
            }
        }
        if (result == BSP_SUCCESS) {
            const std::string_view text = AnswerText(m_powerOffRecvBuf.data());
            BSP_LOGI(kTagTT, "AT+CFUN=4, return value = %.*s", static_cast<int>(text.size()),
                     text.data());
            result = text.find("OK") != std::string_view::npos ? BSP_SUCCESS : BSP_ERR_FAILED;
        }
    }
    BSP_LOGI(kTagTT, "wait tt chip power off success = %d", result == BSP_SUCCESS ? 1 : 0);
    return result;
}

char* TTAdaptee::GetSocketRecvBuf() {
    return m_socketPsRecvBuf;
}

char* TTAdaptee::GetSyncRecvBuf() {
    return m_rtTestRecvBuf;
}

int TTAdaptee::GetRcvThreadSeqNum() {
    MutexGuard lock(m_rcvThreadSeqNumLock);
    return uniqueRcvThreadSeqNum;
}

int TTAdaptee::RequestRcvThreadSeqNum() {
    int seq;
    {
        MutexGuard lock(m_rcvThreadSeqNumLock);
        seq = ++uniqueRcvThreadSeqNum;
    }
    BSP_LOGI(kTagTT, "update uniqueRcvThreadSeqNum to %d", seq);
    return seq;
}

int TTAdaptee::ResetRcvThreadSeqNum() {
    return RequestRcvThreadSeqNum();
}

}  // namespace bspserv
