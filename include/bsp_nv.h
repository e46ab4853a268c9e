#ifndef BSPADAPTEE_BSP_NV_H
#define BSPADAPTEE_BSP_NV_H

#include <cstddef>
#include <cstdint>

#include "bsp_export.h"

// The BD chip's calibration record, in memory and byte for byte in the NV
// file (little-endian): 01 00 00 01 00 00 10 27 37 00 00 00 is vaild 1,
// upc1 0, upc 0, foVaild 1, initFo 0, voc 10000, parity 0x37.
struct OryxRsmcNvme {
    uint8_t vaild;
    int8_t upc1;
    int8_t upc;
    uint8_t foVaild;
    int16_t initFo;
    int16_t voc;
    uint8_t parity;  // XOR of bytes 0 to 7
    uint8_t reserved[3];
};
static_assert(sizeof(OryxRsmcNvme) == 12, "the NV file holds exactly one 12-byte record");
static_assert(offsetof(OryxRsmcNvme, vaild) == 0 && offsetof(OryxRsmcNvme, upc1) == 1 &&
                  offsetof(OryxRsmcNvme, upc) == 2 && offsetof(OryxRsmcNvme, foVaild) == 3 &&
                  offsetof(OryxRsmcNvme, initFo) == 4 && offsetof(OryxRsmcNvme, voc) == 6 &&
                  offsetof(OryxRsmcNvme, parity) == 8 && offsetof(OryxRsmcNvme, reserved) == 9,
              "OryxRsmcNvme field offsets");

// The older form: no voc, no parity.
struct RsmcNvme {
    uint8_t vaild;
    int8_t upc1;
    int8_t upc;
    uint8_t foVaild;
    int16_t initFo;
};
static_assert(sizeof(RsmcNvme) == 6, "RsmcNvme is 6 bytes");
static_assert(offsetof(RsmcNvme, vaild) == 0 && offsetof(RsmcNvme, upc1) == 1 &&
                  offsetof(RsmcNvme, upc) == 2 && offsetof(RsmcNvme, foVaild) == 3 &&
                  offsetof(RsmcNvme, initFo) == 4,
              "RsmcNvme field offsets");

// Range checks, both bounds inclusive, the upper bound first.
BSP_EXPORT bool IsVaildValue(int32_t value, int32_t max, int32_t min);
BSP_EXPORT int32_t VaildValue(int32_t value, int32_t max, int32_t min, int32_t def);

// A record is valid when vaild and foVaild are 0 or 1 and upc1 and upc lie
// in -52..102; nothing else is checked.
BSP_EXPORT bool IsVaildOryxRsmcNvme(const OryxRsmcNvme* nvme);
// The validity as IsVaildOryxRsmcNvme gives it, then the record repaired in
// place: flags become 0 or 1, an out-of-range upc1 or upc becomes 0.
BSP_EXPORT bool VaildOryxRsmcNvme(OryxRsmcNvme* nvme);
// XOR of len bytes; 0 for a length of 0 or below. The bytes are taken as
// const uint8_t*, the form hosts link against.
BSP_EXPORT uint8_t ParityGenerate(const uint8_t* data, int32_t len);

// The NV file. The item number, name and length are accepted and ignored
// (the name is a plain character pointer, read-only, in every entry point);
// a null record gives -1. Every call opens, transfers and closes the file.
// All processes that use the file are serialised by a lock file beside it
// ("bdcalnv.bin.lock", readers share it, a writer holds it alone); a call
// waits at most 5 seconds in all for the locks other processes hold, and
// then fails ("lock file fail"). Only a regular file is read or written: a
// FIFO, device or folder at the path, or a symbolic link, fails at once. A
// failure gives -1, but Readfile answers 0 with its default record (below).
// A writer stores the record through a temporary file of its own in the
// same folder and a rename; where the folder lets the process create no
// file but the record is writable, the record is rewritten in place,
// synced and read back, and the log says that write was not atomic.
// Write: 0 stored; -1 the record could not be stored (a failure before the
// file is replaced leaves the previous record; a failed sync of the folder
// after it leaves the new one, not known to last); -2 the record is invalid
// and nothing was written. The record's parity byte is set in the caller's
// memory.
BSP_EXPORT int32_t OryxWriteNvFile(int32_t itemNum, const char* itemName, int32_t itemLen,
                                   OryxRsmcNvme* nvme);
// Read: 0 with the record read (repaired when invalid); -1 the file could
// not be read, the record untouched. A file shorter than 12 bytes fills only
// its own length.
BSP_EXPORT int32_t OryxReadNvFile(int32_t itemNum, const char* itemName, int32_t itemLen,
                                  OryxRsmcNvme* nvme);
// True when the stored parity matches the record as the reader returns it.
BSP_EXPORT bool OryxNVParityCheck();
// opera 0 writes, any other value reads.
BSP_EXPORT int32_t OryxOperaNV(int32_t opera, int32_t itemNum, const char* itemName,
                               int32_t itemLen, OryxRsmcNvme* nvme);

// The older form, stored as a 12-byte record with voc 10000.
// Write: 0 stored; -1 the record is invalid or the file could not be written.
// The record is only read; it is not const because hosts were built against
// this exact signature.
BSP_EXPORT int32_t Writefile(int32_t itemNum, const char* itemName, int32_t itemLen, RsmcNvme* nvme);
// Read: 0, with the record from the file or the default (vaild 1, upc1 0,
// upc 0, foVaild 1, initFo 0) when the file cannot be read.
BSP_EXPORT int32_t Readfile(int32_t itemNum, const char* itemName, int32_t itemLen, RsmcNvme* nvme);

// Reports a missing or unreadable NV file (kind 1) or an invalid stored
// record (kind 2) to the platform's record facility; other kinds are ignored.
BSP_EXPORT void BdSendNvAbnormalToFtr(int32_t kind);

extern "C" {
// opera 0 writes (the result of Writefile), any other value reads (0).
BSP_EXPORT int32_t SkuaOperaNVWR(int32_t opera, int32_t itemNum, const char* itemName,
                                 int32_t itemLen, RsmcNvme* nvm);
}

#endif  // BSPADAPTEE_BSP_NV_H
