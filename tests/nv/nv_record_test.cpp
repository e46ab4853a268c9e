// Validity, repair and parity of the calibration record.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bsp_nv.h"
#include "log_capture.h"
#include "nv_test_util.h"

namespace {

using bsptest::LogCapture;
using namespace nvtest;

// One record with the verdict on it and the outcome of its repair. Four repaired bytes are enough,
// because vaild, upc1, upc and foVaild are the only fields checked or changed.
struct ValidityCase {
    const char* legend;
    std::string bytes;  // the whole 12-byte record
    // The expected result of both functions: the one that repairs also answers for the record as
    // it was before the repair.
    bool valid;
    std::string repaired;  // the first four bytes after the repair
};

// Bytes 4 to 11 vary from row to row; the repair leaves them as they are.
const std::vector<ValidityCase> kValidityCases = {
    {"the default record", std::string("\x01\x00\x00\x01\x00\x00\x10\x27\x37\x00\x00\x00", 12),
     true, std::string("\x01\x00\x00\x01", 4)},
    {"all zero", std::string(12, '\0'), true, std::string(4, '\0')},
    {"upc1 -52, the lowest", std::string("\x01\xcc\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12),
     true, std::string("\x01\xcc\x00\x01", 4)},
    {"upc1 -53", std::string("\x01\xcb\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12), false,
     std::string("\x01\x00\x00\x01", 4)},
    {"upc1 102, the highest", std::string("\x01\x66\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12),
     true, std::string("\x01\x66\x00\x01", 4)},
    {"upc1 103", std::string("\x01\x67\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12), false,
     std::string("\x01\x00\x00\x01", 4)},
    {"only upc 120 is wrong", std::string("\x01\x05\x78\x00\x2c\xfe\x07\x00\x5a\x11\x22\x33", 12),
     false, std::string("\x01\x05\x00\x00", 4)},
    {"upc -1", std::string("\x00\x00\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), true,
     std::string("\x00\x00\xff\x00", 4)},
    {"vaild 2 becomes 1, not 0", std::string("\x02\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12),
     false, std::string("\x01\x00\x00\x01", 4)},
    {"vaild 255", std::string("\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), false,
     std::string("\x01\x00\x00\x00", 4)},
    {"foVaild 2", std::string("\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00", 12), false,
     std::string("\x00\x00\x00\x01", 4)},
    {"every checked byte wrong", std::string("\x80\x80\x80\x80\xaa\xbb\xcc\xdd\xee\xff\x01\x02", 12),
     false, std::string("\x01\x00\x00\x01", 4)},
    {"initFo -32768, voc -1, any parity and reserved bytes",
     std::string("\x01\x00\x00\x01\x00\x80\xff\xff\xaa\xbb\xcc\xdd", 12), true,
     std::string("\x01\x00\x00\x01", 4)},
};

// Checks first that the test for validity leaves the record alone, then that the repair changes
// only what is wrong. A bad upc1 or upc becomes 0 and a bad flag becomes 1, so 02 00 00 01 turns
// into 01 00 00 01.
TEST(NvRecord, ValidityAndRepairTable) {
    for (const auto& c : kValidityCases) {
        SCOPED_TRACE(c.legend);
        const OryxRsmcNvme stored = FromBytes(c.bytes);
        OryxRsmcNvme record = stored;
        EXPECT_EQ(IsVaildOryxRsmcNvme(&record), c.valid);
        EXPECT_EQ(Bytes(record), c.bytes) << "IsVaildOryxRsmcNvme changed the record";
        // False means that something was repaired, not that the record is still unusable; the last
        // check of the loop shows it valid.
        EXPECT_EQ(VaildOryxRsmcNvme(&record), c.valid);
        // Joining the repaired start to the original bytes from offset 4 also proves that initFo,
        // voc, parity and the reserved bytes pass through, even when the parity no longer matches.
        EXPECT_EQ(Bytes(record), c.repaired + c.bytes.substr(4));
        EXPECT_TRUE(IsVaildOryxRsmcNvme(&record)) << "a repaired record is valid";
    }
}

// Every byte value in each checked field: upc1 and upc are valid when
// (b + 52) mod 256 is at most 154, the flags when b is 0 or 1.
TEST(NvRecord, EveryByteOfEveryCheckedField) {
    for (size_t field = 0; field < 4; ++field) {
        // Offsets 0 and 3 hold vaild and foVaild; offsets 1 and 2 hold upc1 and upc.
        const bool isFlag = field == 0 || field == 3;
        for (int b = 0; b < 256; ++b) {
            // The other bytes are zero, which is valid for each of them, so the verdict depends on
            // the one byte under test.
            std::string bytes(12, '\0');
            bytes[field] = static_cast<char>(b);
            // Adding 52 moves the signed range -52 to 102 onto 0 to 154. Byte 204 (-52) gives 0
            // and byte 102 gives 154, both valid; byte 203 (-53) gives 255 and byte 103 gives 155,
            // both invalid.
            const bool expected = isFlag ? b <= 1 : (b + 52) % 256 <= 154;
            OryxRsmcNvme record = FromBytes(bytes);
            ASSERT_EQ(IsVaildOryxRsmcNvme(&record), expected) << "field " << field << " byte " << b;
            ASSERT_EQ(VaildOryxRsmcNvme(&record), expected);
            // Held as unsigned: where char is signed, byte 204 would otherwise compare as -52 and
            // never equal b.
            const uint8_t repaired = Bytes(record)[field];
            // A flag keeps its truth, so each non-zero value becomes 1, while an upc value out of
            // range is dropped to 0 and not moved to the nearest bound.
            const int want = isFlag ? (b != 0 ? 1 : 0) : (expected ? b : 0);
            ASSERT_EQ(repaired, want) << "field " << field << " byte " << b;
        }
    }
}

TEST(NvRecord, NoRecordIsInvalid) {
    EXPECT_FALSE(IsVaildOryxRsmcNvme(nullptr));
    EXPECT_FALSE(VaildOryxRsmcNvme(nullptr));
}

// Both bounds are inclusive and come as max, then min. Easily swapped, they give an empty range: 5
// with max 4 and min 6 is outside, because nothing is at most 4 and at least 6.
TEST(NvRecord, RangeFunctionsTakeTheUpperBoundFirst) {
    struct Case {
        int32_t value, max, min;
        bool in;
    };
    const Case cases[] = {
        {5, 5, 5, true},
        {5, 4, 6, false},
        {0, 1, 0, true},
        {1, 1, 0, true},
        {2, 1, 0, false},
        {-1, 1, 0, false},
        {-52, 102, -52, true},
        {103, 102, -52, false},
        {INT_MIN, INT_MAX, INT_MIN, true},
        {INT_MAX, INT_MAX, INT_MIN, true},
        {0, INT_MIN, INT_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in [" + std::to_string(c.min) + ", " +
                     std::to_string(c.max) + "]");
        EXPECT_EQ(IsVaildValue(c.value, c.max, c.min), c.in);
        // 4242 occurs nowhere in the table, so it can only be the fallback argument.
        EXPECT_EQ(VaildValue(c.value, c.max, c.min, 4242), c.in ? c.value : 4242);
    }
    // The fallback is returned as given, without a range check: -1 comes back although it lies
    // outside 0 to 5.
    EXPECT_EQ(VaildValue(7, 5, 0, -1), -1);
}

// A length of zero or less covers no bytes and gives 0, which is logged like any other result. The
// log shows plain hex without padding, so 1 appears as 1 and not as 01.
TEST(NvRecord, ParityIsTheXorOfTheBytesAndIsLogged) {
    struct Case {
        const char* legend;
        std::string bytes;
        int32_t len;
        uint8_t parity;
        const char* line;
    };
    // The 17 bytes 1..17 XOR to 1; a length covers only its own bytes.
    std::string counting;
    // The numbers 1 to 15 cancel to 0, so sixteen bytes give 10 in hex, and the seventeenth, 11 in
    // hex, leaves 01.
    for (int i = 1; i <= 17; ++i) {
        counting.push_back(static_cast<char>(i));
    }
    const Case cases[] = {
        {"the default record's first 8 bytes",
         std::string("\x01\x00\x00\x01\x00\x00\x10\x27\xff\xee\xdd\xcc", 12), 8, 0x37,
         "ParityGenerate: result = 37"},
        {"17 bytes", counting, 17, 0x01, "ParityGenerate: result = 1"},
        {"16 of them", counting, 16, 0x10, "ParityGenerate: result = 10"},
        {"high bytes", std::string("\x80\xff", 2), 2, 0x7f, "ParityGenerate: result = 7f"},
        {"length 0", counting, 0, 0, "ParityGenerate: result = 0"},
        {"negative length", counting, -3, 0, "ParityGenerate: result = 0"},
        {"INT_MIN length", counting, INT_MIN, 0, "ParityGenerate: result = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        LogCapture::Clear();
        EXPECT_EQ(ParityGenerate(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.len), c.parity);
        EXPECT_EQ(LogCapture::Count(ANDROID_LOG_INFO, kTag, c.line), 1u) << LogCapture::Dump();
        // Together with the count above, this proves that the result line is the only thing logged
        // by a call.
        EXPECT_EQ(LogCapture::Lines().size(), 1u);
    }
    // A null pointer gives 0 even with a positive length, so nothing is read through it.
    EXPECT_EQ(ParityGenerate(nullptr, 8), 0);
}

// The messages about invalid records belong to the functions that read and write the file. This
// record has all four checked fields wrong, so the silence covers the repair itself and not only
// the case where nothing needs doing.
TEST(NvRecord, RecordFunctionsDoNotLog) {
    LogCapture::Clear();
    OryxRsmcNvme record = FromBytes(std::string("\x02\x70\x70\x02", 4));
    IsVaildValue(1, 2, 0);
    VaildValue(1, 2, 0, 0);
    IsVaildOryxRsmcNvme(&record);
    VaildOryxRsmcNvme(&record);
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

}  // namespace
