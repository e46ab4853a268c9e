// Input: the NV file's content (inputs beyond 64 bytes are cut to 64), read
// through the current and the older reader and the parity check. A record
// read back is always valid and can be stored and read again unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bsp_nv.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxFile = 64;
constexpr size_t kRecordSize = sizeof(OryxRsmcNvme);
constexpr char kNvDir[] = "/mnt/vendor/persist/oryx_sat";
constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
constexpr char kErrnoLog[] = "/data/log/ftr/errno.log";
// The record stand-in appends a line per report; empty it now and then.
constexpr unsigned kRunsPerTruncate = 2048;

// The device root with the NV directory; every stored record is synced.
const std::string& Root() {
    return bspfuzz::DeviceRoot({kNvDir});
}

void PutFile(const uint8_t* data, size_t size) {
    const std::string path = Root() + kNvFile;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::abort();
    }
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

bool SameBytes(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

uint8_t ParityOf(const OryxRsmcNvme& record) {
    uint8_t bytes[kRecordSize];
    std::memcpy(bytes, &record, kRecordSize);
    uint8_t x = 0;
    for (size_t i = 0; i < offsetof(OryxRsmcNvme, parity); ++i) {
        x = static_cast<uint8_t>(x ^ bytes[i]);
    }
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile) {
        size = kMaxFile;
    }
    PutFile(data, size);
    const size_t used = size < kRecordSize ? size : kRecordSize;
    uint8_t stored[kRecordSize] = {};
    if (used > 0) {
        std::memcpy(stored, data, used);
    }
    OryxRsmcNvme storedRecord;
    std::memcpy(&storedRecord, stored, kRecordSize);

    OryxRsmcNvme current{};
    FUZZ_CHECK(OryxReadNvFile(0, "RSMC", 140, &current) == 0);
    FUZZ_CHECK(IsVaildOryxRsmcNvme(&current));
    uint8_t read[kRecordSize];
    std::memcpy(read, &current, kRecordSize);
    // Only the four checked bytes may change, and only when they were invalid.
    FUZZ_CHECK(SameBytes(read + 4, stored + 4, kRecordSize - 4));
    if (IsVaildOryxRsmcNvme(&storedRecord)) {
        FUZZ_CHECK(SameBytes(read, stored, kRecordSize));
    }

    RsmcNvme older = {0xaa, 0x55, 0x55, 0xaa, 0x5555};
    FUZZ_CHECK(Readfile(0, "RSMC", 140, &older) == 0);
    FUZZ_CHECK(older.vaild == current.vaild && older.upc1 == current.upc1 &&
               older.upc == current.upc && older.foVaild == current.foVaild &&
               older.initFo == current.initFo);

    FUZZ_CHECK(OryxNVParityCheck() == (ParityOf(current) == current.parity));

    // What a reader hands back can always be stored, and reads back with its parity.
    OryxRsmcNvme copy = current;
    FUZZ_CHECK(OryxOperaNV(0, 0, "RSMC", 140, &copy) == 0);
    FUZZ_CHECK(copy.parity == ParityOf(copy));
    OryxRsmcNvme back{};
    FUZZ_CHECK(OryxOperaNV(1, 0, "RSMC", 140, &back) == 0);
    FUZZ_CHECK(SameBytes(&back, &copy, kRecordSize));
    FUZZ_CHECK(OryxNVParityCheck());

    static unsigned runs = 0;
    if (++runs % kRunsPerTruncate == 0) {
        if (truncate((Root() + kErrnoLog).c_str(), 0) != 0 && errno != ENOENT) {
            std::perror("truncate");
        }
    }
    return 0;
}
