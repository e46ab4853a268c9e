#ifndef BSPADAPTEE_ADAPTEE_BD_BD_NV_H
#define BSPADAPTEE_ADAPTEE_BD_BD_NV_H

#include <cstdint>

// The calibration NV store as the BD adapter calls it.

// The stored calibration record, 12 bytes as in the NV file.
struct OryxRsmcNvme {
    uint8_t vaild;
    int8_t upc1;
    int8_t upc;
    uint8_t foVaild;
    int16_t initFo;
    int16_t voc;
    uint8_t parity;
    uint8_t reserved[3];
};
static_assert(sizeof(OryxRsmcNvme) == 12, "the NV file holds one 12-byte record");

// opera 0 writes the record, any other value reads it: 0 on success, -1 when
// the file cannot be opened, -2 for a write of an invalid record.
int OryxOperaNV(int opera, int itemNum, const char* itemName, int itemLen, OryxRsmcNvme* nvme);

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_NV_H
