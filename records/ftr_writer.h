#ifndef BSPADAPTEE_RECORDS_FTR_WRITER_H
#define BSPADAPTEE_RECORDS_FTR_WRITER_H

#include <cstddef>
#include <cstdint>

// The one way a record reaches the platform: a comma-separated line of at
// most 255 characters, record id first.
namespace bsp::records {

inline constexpr int kRecordClass = 31000;
inline constexpr int kRecordType = 5;
inline constexpr size_t kRecordSize = 256;

enum RecordId : int32_t {
    kRecordBootState = 91000,
    kRecordOutOfService = 91001,
    kRecordSmsError = 91002,
    kRecordCallError = 91003,
    kRecordPowerOn = 91004,
    kRecordPowerOff = 91005,
    kRecordSocketFailure = 91006,
    kRecordNetworkReject = 91007,
    kRecordDcxo = 91008,
    kRecordRfPowerDetect = 93000,
    kRecordRfFault = 93001,
    kRecordRfTemperature = 93002,
    kRecordTxPower = 93003,
};

// Formats the record and hands it to the platform. A text that does not fit
// is dropped silently; a refused write is logged once and dropped.
void WriteRecord(int slotId, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Values the modem gives in hundredths, as the record prints them.
inline float Hundredths(int32_t value) {
    return static_cast<float>(value / 100.0);
}

}  // namespace bsp::records

#endif  // BSPADAPTEE_RECORDS_FTR_WRITER_H
