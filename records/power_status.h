#ifndef BSPADAPTEE_RECORDS_POWER_STATUS_H
#define BSPADAPTEE_RECORDS_POWER_STATUS_H

#include <cstdint>
#include <ctime>

// The process-wide block that carries the time of a successful power-on to
// the matching successful power-off. Every read and change is made under
// its one lock.
namespace bsp::records {

inline constexpr int32_t kPowerStateIdle = 255;     // no power-on pending
inline constexpr int32_t kPowerStateOn = 1;         // a successful power-on is timed
inline constexpr int32_t kPowerStateTimingOff = 0;  // the power-off is being timed

struct PowerStatusInfo {
    timespec powerOnTime;
    timespec powerOffTime;
    int32_t powerState;
};

// Both times zero, no power-on pending.
void ResetPowerStatus();

// A successful power-on: the on-time starts now, unless one is already
// pending (a second power-on keeps the first time).
void MarkPowerOn();

// A power-off: the whole seconds (halves up) since the pending power-on when
// the power-off succeeded and one was pending, else 0. The block is reset
// either way.
uint32_t TakePowerOnSeconds(bool powerOffSucceeded);

PowerStatusInfo PowerStatusSnapshot();

}  // namespace bsp::records

#endif  // BSPADAPTEE_RECORDS_POWER_STATUS_H
