#ifndef BSPADAPTEE_TTWIRE_WIRE_RECORDS_H
#define BSPADAPTEE_TTWIRE_WIRE_RECORDS_H

#include <cstddef>
#include <cstdint>

// Fixed layouts the protocol stack sends inside TT record frames; copied
// out of the frame with ReadWireRecord.
namespace bsp::records {

// Payload of the protocol-stack-initialised message (0x1050b).
struct PsInitPayload {
    int32_t bootTime;
    int32_t bootState;
};
static_assert(sizeof(PsInitPayload) == 8);
static_assert(offsetof(PsInitPayload, bootState) == 4);

// CP-abnormal scene 2.
struct PowerDetect {
    int32_t targetPower;  // hundredths
    int32_t realPower;    // hundredths
    int32_t arfcn;
};
static_assert(sizeof(PowerDetect) == 12);
static_assert(offsetof(PowerDetect, realPower) == 4 && offsetof(PowerDetect, arfcn) == 8);

// UE-parameter paraType 1.
struct TxPower {
    int32_t targetPower;  // hundredths
    int32_t realPower;    // hundredths
    int32_t rssi;
    int32_t arfcn;
};
static_assert(sizeof(TxPower) == 16);
static_assert(offsetof(TxPower, rssi) == 8 && offsetof(TxPower, arfcn) == 12);

}  // namespace bsp::records

#endif  // BSPADAPTEE_TTWIRE_WIRE_RECORDS_H
