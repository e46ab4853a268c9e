#ifndef BSPADAPTEE_TESTS_NV_NV_TEST_UTIL_H
#define BSPADAPTEE_TESTS_NV_NV_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bsp_nv.h"
#include "device_files.h"
#include "test_root.h"

namespace nvtest {

inline constexpr char kTag[] = "CHIP-SERV";
using bsptest::files::kErrnoLog;
using bsptest::files::kNvDir;
using bsptest::files::kNvFile;
using bsptest::files::kNvLockFile;
using bsptest::files::kNvTempFile;

inline std::string Bytes(const OryxRsmcNvme& record) {
    std::string bytes(sizeof(record), '\0');
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

inline OryxRsmcNvme FromBytes(const std::string& bytes) {
    OryxRsmcNvme record{};
    std::memcpy(&record, bytes.data(),
                bytes.size() < sizeof(record) ? bytes.size() : sizeof(record));
    return record;
}

inline OryxRsmcNvme Record(uint8_t vaild, int8_t upc1, int8_t upc, uint8_t foVaild, int16_t initFo,
                           int16_t voc) {
    OryxRsmcNvme record{};
    record.vaild = vaild;
    record.upc1 = upc1;
    record.upc = upc;
    record.foVaild = foVaild;
    record.initFo = initFo;
    record.voc = voc;
    return record;
}

inline uint8_t Xor(const std::string& bytes, size_t count) {
    uint8_t x = 0;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(bytes[i]));
    }
    return x;
}

// A valid record that carries its number n in every field, so that any
// mix of two numbered records, or a part of one, is told from a whole one.
inline std::string Numbered(uint32_t n) {
    OryxRsmcNvme record = Record(1, static_cast<int8_t>(n % 101), static_cast<int8_t>(n % 97) - 40,
                                 static_cast<uint8_t>(n % 2), static_cast<int16_t>(n & 0xffff),
                                 static_cast<int16_t>(n >> 16));
    std::string bytes = Bytes(record);
    bytes[8] = static_cast<char>(Xor(bytes, 8));
    return bytes;
}

// The number of a whole numbered record, or -1.
inline int64_t NumberOf(const std::string& bytes) {
    if (bytes.size() != sizeof(OryxRsmcNvme)) {
        return -1;
    }
    const OryxRsmcNvme record = FromBytes(bytes);
    const uint32_t n = static_cast<uint16_t>(record.initFo) |
                       (static_cast<uint32_t>(static_cast<uint16_t>(record.voc)) << 16);
    return Numbered(n) == bytes ? static_cast<int64_t>(n) : -1;
}

// The texts of the error reports the record stand-in took, in order.
inline std::vector<std::string> ErrnoReports(const bsptest::TestRoot& root) {
    return root.ReadLines(kErrnoLog);
}

// The temporary files in the record's folder, whatever writer made them.
inline int TempFiles(const bsptest::TestRoot& root) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path(kNvDir), ec)) {
        count += entry.path().filename().string().rfind("bdcalnv.bin.tmp", 0) == 0 ? 1 : 0;
    }
    return count;
}

inline std::string Report(int kind) {
    return "event=904211487 text=NV_Abnormal " + std::to_string(kind);
}

// A root whose NV directory exists, as on the phone.
class NvRootedTest : public bsptest::RootedTest {
protected:
    void SetUp() override {
        bsptest::RootedTest::SetUp();
        Root().MakeParents(kNvFile);
    }
    std::string Stored() {
        std::string bytes;
        return Root().ReadFile(kNvFile, &bytes) ? bytes : std::string("<none>");
    }
};

}  // namespace nvtest

#endif  // BSPADAPTEE_TESTS_NV_NV_TEST_UTIL_H
