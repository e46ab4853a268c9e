// The chip's power-on signal: what its handler leaves behind, the log lines
// written for it later and the wait it ends.
#include "adaptee/tt/tt_power_on.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "bsp_result.h"
#include "common/bsp_mutex.h"
#include "common/sync_wait.h"
#include "platform/bsp_log.h"
#include "tt_types.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

std::atomic<int32_t> g_state{0};
std::atomic<bool> g_isChipPowerOn{false};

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
    bsp::Mutex flushLock;
    uint32_t flushed GUARDED_BY(flushLock) = 0;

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
static_assert(std::atomic<int32_t>::is_always_lock_free, "the state is read in signal context");
static_assert(std::atomic<bool>::is_always_lock_free, "power-on flag is set in signal context");

PowerOnSignal g_powerOnSignal;

}  // namespace

int32_t LoadState() {
    return g_state.load();
}

void StoreState(int32_t state) {
    g_state.store(state);
}

void ClearChipPowerOn() {
    g_isChipPowerOn.store(false);
}

void TakePowerOnSignal(bool instanceAlive) {
    const int savedErrno = errno;
    if (instanceAlive) {
        const int32_t state = g_state.load();
        if (state == TT_SM_STATE_WAIT_CHIP_ON) {
            g_isChipPowerOn.store(true);
        }
        g_powerOnSignal.Record(state);
        sem_post(&g_powerOnSignal.wake);
    }
    errno = savedErrno;
}

void FlushSignalLog() {
    PowerOnSignal& sig = g_powerOnSignal;
    bsp::MutexGuard lock(sig.flushLock);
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

int WaitChipPowerOn() {
    BSP_LOGI(kTagTT, "wait tt chip start up signal...");
    const bsp::Deadline deadline = bsp::Deadline::SyncFromNow();
    FlushSignalLog();
    int result = BSP_SUCCESS;
    while (!g_isChipPowerOn.load()) {
        const int rc = bsp::SemWaitUntil(&g_powerOnSignal.wake, deadline);
        FlushSignalLog();
        if (rc == EINTR) {
            continue;  // the signal itself may land on this thread
        }
        if (rc != 0) {
            BSP_LOGE(kTagTT, "wait m_waitForTTChipPowerOnCond timeout");
            result = BSP_ERR_CHIP_TIMEOUT;
            break;
        }
        if (g_isChipPowerOn.load()) {
            BSP_LOGI(kTagTT, "tt chip start up success.");
            // Hand the wake-up on to any other waiter; a spare one only
            // makes a later wait look at the flag once more.
            sem_post(&g_powerOnSignal.wake);
        }
    }
    return result;
}

}  // namespace bspserv::tt
