#include "records/power_status.h"

#include "bsp_utils.h"
#include "common/bsp_mutex.h"
#include "ftr_record.h"
#include "platform/bsp_clock.h"

namespace bsp::records {
namespace {

class PowerStatusBlock {
public:
    constexpr PowerStatusBlock() = default;

    void Reset() EXCLUDES(m_lock) {
        bsp::MutexGuard lock(m_lock);
        m_info = kInitial;
    }

    void MarkOn() EXCLUDES(m_lock) {
        bsp::MutexGuard lock(m_lock);
        if (m_info.powerState != kPowerStateOn) {
            m_info.powerState = kPowerStateOn;
            m_info.powerOnTime = platform::MonotonicNow();
        }
    }

    uint32_t TakeOnSeconds(bool powerOffSucceeded) EXCLUDES(m_lock) {
        bsp::MutexGuard lock(m_lock);
        uint32_t seconds = 0;
        if (powerOffSucceeded && m_info.powerState == kPowerStateOn) {
            m_info.powerState = kPowerStateTimingOff;
            m_info.powerOffTime = platform::MonotonicNow();
            const int64_t ms = TimeDiff(&m_info.powerOffTime, &m_info.powerOnTime);
            // TimeDiff wraps negative beyond 2^31 ms; that is no on-time.
            if (ms > 0) {
                seconds = static_cast<uint32_t>((ms + 500) / 1000);
            }
        }
        // Reset in the same step, so a power-on from another thread that
        // follows this power-off is not wiped out.
        m_info = kInitial;
        return seconds;
    }

    PowerStatusInfo Snapshot() EXCLUDES(m_lock) {
        bsp::MutexGuard lock(m_lock);
        return m_info;
    }

private:
    static constexpr PowerStatusInfo kInitial{{0, 0}, {0, 0}, kPowerStateIdle};

    bsp::Mutex m_lock;
    PowerStatusInfo m_info GUARDED_BY(m_lock) = kInitial;
};

// Constant-initialised: usable from any thread from library load on.
PowerStatusBlock g_powerStatus;

}  // namespace

void ResetPowerStatus() {
    g_powerStatus.Reset();
}

void MarkPowerOn() {
    g_powerStatus.MarkOn();
}

uint32_t TakePowerOnSeconds(bool powerOffSucceeded) {
    return g_powerStatus.TakeOnSeconds(powerOffSucceeded);
}

PowerStatusInfo PowerStatusSnapshot() {
    return g_powerStatus.Snapshot();
}

}  // namespace bsp::records

namespace bspserv {

void SetPowerStatusInfoInit() {
    bsp::records::ResetPowerStatus();
}

}  // namespace bspserv
