// The exported NV file functions with real files under the test root.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bsp_nv.h"
#include "log_capture.h"
#include "nv_test_util.h"

namespace {

using bsptest::LogCapture;
using namespace nvtest;

using NvFile = NvRootedTest;

// The default record: 01 00 00 01 00 00 10 27, parity 0x37.
const std::string kDefaultBytes("\x01\x00\x00\x01\x00\x00\x10\x27\x37\x00\x00\x00", 12);

// Round trip through both directions of OryxOperaNV: opera 0 stores, opera 1 reads. The record's
// first eight bytes are 01 fb 14 01 d4 fe 07 00, because -5 is fb and -300 is fed4 with its low
// byte first; they XOR to c2, which becomes byte 8 of the file.
TEST_F(NvFile, StoredRecordReadsBackWithItsParity) {
    OryxRsmcNvme record = Record(1, -5, 20, 1, -300, 7);
    ASSERT_EQ(OryxOperaNV(0, 0, "RSMC", 140, &record), 0);
    const std::string stored = Stored();
    // Stops the test here if the file is missing or cut short, since the XOR below needs at least
    // eight bytes.
    ASSERT_EQ(stored.size(), 12u);
    // The parity covers bytes 0 to 7 only; byte 8 is the parity itself and the three reserved
    // bytes stay outside it.
    EXPECT_EQ(record.parity, Xor(stored, 8)) << "the parity is set in the caller's record";
    EXPECT_EQ(stored, Bytes(record));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "OryxOperaNV: opera 0!"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "OryxOperaNV, vaild = 1, upc1 = -5, upc = 20, foVaild = 1, "
                                "initFo = -300, voc = 7"));

    // Writing and reading log the same record line, so without this the write's line would satisfy
    // the check made after the read.
    LogCapture::Clear();
    OryxRsmcNvme back{};
    ASSERT_EQ(OryxOperaNV(1, 0, "RSMC", 140, &back), 0);
    EXPECT_EQ(Bytes(back), stored);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "OryxOperaNV: opera 1!"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "OryxOperaNV, vaild = 1, upc1 = -5, upc = 20, foVaild = 1, "
                                "initFo = -300, voc = 7"));
    // Takes no record: it reads the file again and compares the stored parity with one computed
    // from what it read.
    EXPECT_TRUE(OryxNVParityCheck());
    EXPECT_TRUE(ErrnoReports(Root()).empty());
}

// The odd first three arguments have no effect on what is stored. Only the parity byte is
// replaced: 01 ^ 01 cancel and 10 ^ 27 gives 37, in place of the caller's 99.
TEST_F(NvFile, StoredBytesAreTheRecordAsTheCallerHoldsIt) {
    OryxRsmcNvme record = Record(1, 0, 0, 1, 0, 10000);
    record.parity = 0x99;  // replaced by the writer
    // The reserved bytes land at offsets 9 to 11 as given, and since the parity leaves them out it
    // is still 37.
    record.reserved[0] = 0x0a;
    record.reserved[2] = 0x0c;
    ASSERT_EQ(OryxWriteNvFile(7, "anything", -1, &record), 0);
    EXPECT_EQ(Stored(), std::string("\x01\x00\x00\x01\x00\x00\x10\x27\x37\x0a\x00\x0c", 12));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "ParityGenerate: result = 37"));
}

TEST_F(NvFile, InvalidRecordIsNotStored) {
    // A valid record goes in first, so that there is something the refused writes could damage.
    OryxRsmcNvme good = Record(1, 1, 2, 1, 3, 4);
    ASSERT_EQ(OryxWriteNvFile(0, "RSMC", 140, &good), 0);
    const std::string before = Stored();

    // foVaild may be 0 or 1; the 2 alone makes this record invalid.
    OryxRsmcNvme bad = Record(1, 0, 0, 2, 0, 0);
    // The good write has logged its own ParityGenerate line, which would break the check for its
    // absence below.
    LogCapture::Clear();
    // An invalid record has its own result here, -2, which tells it from the -1 of a failed file
    // access or a missing record.
    EXPECT_EQ(OryxOperaNV(0, 0, "RSMC", 140, &bad), -2);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "isVaildOryxRsmcNvme is not vaild, do not save NV file!"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "ParityGenerate"));
    // The bytes of this record would XOR to 01 ^ 02 = 03, so a zero shows that the refusal comes
    // before the parity is computed.
    EXPECT_EQ(bad.parity, 0) << "no parity for a record that is not stored";
    EXPECT_EQ(Stored(), before);

    RsmcNvme older = {1, 0, 0, 2, 0};
    LogCapture::Clear();
    // The older form refuses the same foVaild of 2 with the same log line, but its callers get -1
    // and cannot tell the cause from the result.
    EXPECT_EQ(SkuaOperaNVWR(0, 0, "RSMC", 140, &older), -1);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "isVaildOryxRsmcNvme is not vaild, do not save NV file!"));
    EXPECT_EQ(Stored(), before);
}

// upc1 103 is one above the highest valid value. Neither the record nor the temporary file may
// appear, so the validity check has to come before any of them is created.
TEST_F(NvFile, InvalidRecordCreatesNoFile) {
    OryxRsmcNvme bad = Record(1, 103, 0, 1, 0, 0);
    EXPECT_EQ(OryxWriteNvFile(0, "RSMC", 140, &bad), -2);
    EXPECT_FALSE(Root().Exists(kNvFile));
    EXPECT_FALSE(Root().Exists(kNvTempFile));
}

// The two forms differ when there is no file: OryxOperaNV fails and leaves the record alone, while
// SkuaOperaNVWR succeeds with default values. Each attempt to read sends one report of kind 1.
TEST_F(NvFile, MissingFile) {
    OryxRsmcNvme record{};
    EXPECT_EQ(OryxOperaNV(1, 0, "RSMC", 140, &record), -1);
    EXPECT_EQ(Bytes(record), std::string(12, '\0')) << "the caller's record is untouched";
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "OryxReadNvFile: open file fail"));
    // The record is logged after a failed read too, so these zeros are the caller's own values and
    // not something read.
    EXPECT_TRUE(LogCapture::Has(
        ANDROID_LOG_ERROR, kTag,
        "OryxOperaNV, vaild = 0, upc1 = 0, upc = 0, foVaild = 0, initFo = 0, voc = 0"));
    EXPECT_EQ(ErrnoReports(Root()), std::vector<std::string>{Report(1)});

    LogCapture::Clear();
    // A missing file fails the parity check, unlike an empty one, which reads as twelve zero bytes
    // with a matching parity of zero.
    EXPECT_FALSE(OryxNVParityCheck());
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "OryxNVParityCheck, OryxReadNvFile ERROR"));

    LogCapture::Clear();
    // Each field starts with a value other than its default, so a field the reader forgot to set
    // would show.
    RsmcNvme older = {0, 9, 9, 0, 9};
    EXPECT_EQ(SkuaOperaNVWR(1, 0, "RSMC", 140, &older), 0);
    EXPECT_EQ(older.vaild, 1);
    EXPECT_EQ(older.upc1, 0);
    EXPECT_EQ(older.upc, 0);
    EXPECT_EQ(older.foVaild, 1);
    EXPECT_EQ(older.initFo, 0);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "SkuaOperaNVWR: opera 1!"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "Readfile: open file fail, return default NV value!"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "SkuaOperaNVWR, nvm->vaild = 1, nvm->upc1 = 0, nvm->upc = 0, "
                                "nvm->foVaild = 1, nvm->initFo = 0"));
    // One report each from OryxOperaNV, OryxNVParityCheck and SkuaOperaNVWR; the log is not
    // emptied between them.
    EXPECT_EQ(ErrnoReports(Root()), (std::vector<std::string>{Report(1), Report(1), Report(1)}));
    // The defaults are handed to the caller only, and a read does not store them.
    EXPECT_FALSE(Root().Exists(kNvFile));
}

TEST_F(NvFile, MissingDirectoryIsNeverCreated) {
    // Takes away the folder that successful writes depend on, since no writer makes it.
    std::filesystem::remove_all(Root().Path(kNvDir));
    OryxRsmcNvme record = Record(1, 0, 0, 1, 0, 10000);
    EXPECT_EQ(OryxOperaNV(0, 0, "RSMC", 140, &record), -1);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "OryxWriteNvFile: open file fail"));
    RsmcNvme older = {1, 0, 0, 1, 0};
    EXPECT_EQ(SkuaOperaNVWR(0, 0, "RSMC", 140, &older), -1);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Writefile: open file fail"));
    EXPECT_FALSE(Root().Exists(kNvDir));

    OryxRsmcNvme read{};
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &read), -1);
    // Three calls have failed but there is one report, that of the read: a writer that cannot open
    // its file only logs.
    EXPECT_EQ(ErrnoReports(Root()), std::vector<std::string>{Report(1)});
    EXPECT_FALSE(Root().Exists(kNvDir));
}

// One file content and what the readers make of it. The content may have any length, while the
// expected record is always twelve bytes.
struct StoredCase {
    const char* legend;
    std::string file;
    std::string read;  // what OryxReadNvFile gives into a zeroed record
    bool reported;     // a report of kind 2
    // Judged on the repaired record, not on the raw file: a parity that matched the damaged bytes
    // fails once the repair has changed one of them.
    bool parityOk;
};

// With upc1 112 (70) the raw bytes XOR to 47, and with upc1 repaired to 0 they XOR to 37. The
// repair leaves the parity byte alone, so a stored 47 fails the check and a stored 37 passes. The
// 5-byte file XORs to 29 against a parity of 0 and fails, yet its fields are in range and nothing
// is reported.
const std::vector<StoredCase> kStoredCases = {
    {"the default record", kDefaultBytes, kDefaultBytes, false, true},
    {"upc1 112, stored with the parity of its own bytes",
     std::string("\x01\x70\x00\x01\x00\x00\x10\x27\x47\x00\x00\x00", 12),
     kDefaultBytes.substr(0, 8) + std::string("\x47\x00\x00\x00", 4), true, false},
    {"upc1 112, stored with the parity of the repaired bytes",
     std::string("\x01\x70\x00\x01\x00\x00\x10\x27\x37\x00\x00\x00", 12), kDefaultBytes, true, true},
    {"vaild 2 and foVaild 7", std::string("\x02\x05\x06\x07\x01\x02\x03\x04\x00\x00\x00\x00", 12),
     std::string("\x01\x05\x06\x01\x01\x02\x03\x04\x00\x00\x00\x00", 12), true, false},
    {"empty file", std::string(), std::string(12, '\0'), false, true},
    {"5 bytes", std::string("\x01\x05\x06\x01\x2a", 5),
     std::string("\x01\x05\x06\x01\x2a\x00\x00\x00\x00\x00\x00\x00", 12), false, false},
    {"20 bytes: the first 12 count",
     kDefaultBytes + std::string("\x02\x70\x70\x02\xff\xff\xff\xff", 8), kDefaultBytes, false, true},
};

TEST_F(NvFile, StoredFilesThroughEveryReader) {
    for (const auto& c : kStoredCases) {
        SCOPED_TRACE(c.legend);
        Root().WriteFile(kNvFile, c.file);
        // Reports pile up in this file, so it is removed for the count at the end of the row to
        // cover this row only.
        std::filesystem::remove(Root().Path(kErrnoLog));
        LogCapture::Clear();

        OryxRsmcNvme record{};
        EXPECT_EQ(OryxOperaNV(1, 0, "RSMC", 140, &record), 0);
        EXPECT_EQ(Bytes(record), c.read);
        EXPECT_EQ(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                  "vaildOryxRsmcNvme read error! return default NV value!"),
                  c.reported);
        EXPECT_EQ(OryxNVParityCheck(), c.parityOk);

        // The fill value shows that Readfile sets all five fields, even from an empty or short
        // file: bytes the file lacks come out as zero, not as 55.
        RsmcNvme older = {0x55, 0x55, 0x55, 0x55, 0x5555};
        EXPECT_EQ(Readfile(0, "RSMC", 140, &older), 0);
        const OryxRsmcNvme expected = FromBytes(c.read);
        EXPECT_EQ(older.vaild, expected.vaild);
        EXPECT_EQ(older.upc1, expected.upc1);
        EXPECT_EQ(older.upc, expected.upc);
        EXPECT_EQ(older.foVaild, expected.foVaild);
        EXPECT_EQ(older.initFo, expected.initFo);
        // The two readers' lines differ in the case of their first letter, which tells them apart
        // although the log is not cleared in between.
        EXPECT_EQ(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                  "VaildOryxRsmcNvme read error! return default NV value!"),
                  c.reported);

        // Each of the three reads reports the damaged record once.
        const std::vector<std::string> reports(c.reported ? 3 : 0, Report(2));
        EXPECT_EQ(ErrnoReports(Root()), reports);
        EXPECT_EQ(Stored(), c.file) << "reading never changes the file";
    }
}

// OryxReadNvFile succeeds on a short file and overwrites only as many bytes as it finds. Here
// initFo gets its low byte 2a from the file and keeps 11 from the caller, giving 112a, or 4394. A
// caller who wants zeros behind a short file must clear the record first.
TEST_F(NvFile, ShortFileLeavesTheCallersBytesBehindIt) {
    Root().WriteFile(kNvFile, std::string("\x01\x05\x06\x01\x2a", 5));
    OryxRsmcNvme record = FromBytes(std::string(12, '\x11'));
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(Bytes(record), std::string("\x01\x05\x06\x01\x2a", 5) + std::string(7, '\x11'));
}

// The older form has no voc, so the writer supplies 10000, which is 2710 in hex and stored as 10
// 27. That pair XORs to the 37 used below.
TEST_F(NvFile, OlderFormIsStoredWithVoc10000) {
    RsmcNvme older = {1, 3, -4, 0, -2};
    ASSERT_EQ(SkuaOperaNVWR(0, 5, "X", 6, &older), 0);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "SkuaOperaNVWR: opera 0!"));
    EXPECT_TRUE(LogCapture::Has(
        ANDROID_LOG_ERROR, kTag,
        "Writefile, vaild = 1, upc1 = 3, upc = -4, foVaild = 0, initFo = -2, voc = 10000"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "SkuaOperaNVWR, nvm->vaild = 1, nvm->upc1 = 3, nvm->upc = -4, "
                                "nvm->foVaild = 0, nvm->initFo = -2"));
    const std::string stored = Stored();
    ASSERT_EQ(stored.size(), 12u);
    // With voc fixed, the parity is the XOR of the first six bytes and 0x37.
    EXPECT_EQ(static_cast<uint8_t>(stored[8]), Xor(stored, 6) ^ 0x37);
    EXPECT_EQ(stored.substr(9), std::string(3, '\0'));
    EXPECT_EQ(older.upc, -4) << "the caller's record is unchanged";

    OryxRsmcNvme record{};
    ASSERT_EQ(OryxOperaNV(1, 0, "RSMC", 140, &record), 0);
    EXPECT_EQ(record.vaild, 1);
    EXPECT_EQ(record.upc1, 3);
    EXPECT_EQ(record.upc, -4);
    EXPECT_EQ(record.foVaild, 0);
    EXPECT_EQ(record.initFo, -2);
    EXPECT_EQ(record.voc, 10000);
    EXPECT_TRUE(OryxNVParityCheck());

    RsmcNvme back{};
    // Opera 2 reads here as well: for the older form, too, 1 is not the only value that means
    // reading.
    EXPECT_EQ(SkuaOperaNVWR(2, 0, "RSMC", 140, &back), 0);
    EXPECT_EQ(back.vaild, 1);
    EXPECT_EQ(back.upc1, 3);
    EXPECT_EQ(back.upc, -4);
    EXPECT_EQ(back.foVaild, 0);
    EXPECT_EQ(back.initFo, -2);
}

TEST_F(NvFile, AnyNonZeroOperaReads) {
    Root().WriteFile(kNvFile, kDefaultBytes);
    for (int32_t opera : {1, -1, 2, 0x7fffffff}) {
        OryxRsmcNvme record{};
        EXPECT_EQ(OryxOperaNV(opera, 0, "RSMC", 140, &record), 0) << opera;
        EXPECT_EQ(Bytes(record), kDefaultBytes) << opera;
    }
    // An all-zero record is valid, so an opera value wrongly taken for a write would have stored
    // zeros over the default record.
    EXPECT_EQ(Stored(), kDefaultBytes);
}

TEST_F(NvFile, NoRecordIsRefused) {
    // With a good file in place, the -1 of the readers can only come from the missing record.
    Root().WriteFile(kNvFile, kDefaultBytes);
    EXPECT_EQ(OryxOperaNV(0, 0, "RSMC", 140, nullptr), -1);
    EXPECT_EQ(OryxOperaNV(1, 0, "RSMC", 140, nullptr), -1);
    EXPECT_EQ(SkuaOperaNVWR(0, 0, "RSMC", 140, nullptr), -1);
    EXPECT_EQ(SkuaOperaNVWR(1, 0, "RSMC", 140, nullptr), -1);
    EXPECT_EQ(Writefile(0, "RSMC", 140, nullptr), -1);
    // Unlike a missing file, which Readfile answers with defaults and 0, a null record leaves
    // nowhere to put them and is an error.
    EXPECT_EQ(Readfile(0, "RSMC", 140, nullptr), -1);
    EXPECT_EQ(Stored(), kDefaultBytes);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "OryxWriteNvFile: no record"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Readfile: no record"));
}

}  // namespace
