// The band index is process-wide and cannot be dropped once built. ctest runs
// every case in a fresh process; when the binary is run whole, gtest runs the
// suites in the order below, so the loop cases still see no index.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bsp_result.h"
#include "bsp_utils.h"
#include "log_capture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test is nested because a preprocessor without __has_feature could not parse the call,
// even after a defined() in the same condition.
#define BSP_TEST_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
// For compilers that announce AddressSanitizer by this macro instead.
#define BSP_TEST_LSAN 1
#endif
#ifdef BSP_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using bsptest::LogCapture;

constexpr char kTag[] = "CHIP-SERV-UTILS";
// Kind 0 maps to indexes from 100 upwards and kind 1 to indexes from 300; other kinds are not
// found.
constexpr int kLte = 0;
constexpr int kNr = 1;

// The order matters: the entry at position i must map to 100 + i. Band 1028 is at position 44 and
// maps to 144, so a band inserted in the middle shifts every index after it.
const std::vector<int> kLteBands = {
    1,   2,   3,  4,  5,   6,  7,  8,  9,    10, 11,   12,   13,   14,   15,   16,   17,
    18,  19,  20, 21, 22,  23, 24, 25, 26,   27, 28,   29,   30,   31,   32,   33,   34,
    35,  36,  37, 38, 39,  40, 41, 42, 43,   44, 1028, 1040, 1041, 2041, 1039, 252,  255,
    253, 254, 66, 46, 250, 47, 48, 71, 1071, 67, 49,   68,   70,   53,   511,  1046,
};
// Same rule with base 300. Band 1028 is in both lists, as 144 and as 349, so a lookup has to
// respect the kind.
const std::vector<int> kNrBands = {
    1,  2,  3,  5,  7,  8,  12, 13, 14, 18, 20,  25,  26,  28,  29,  30,   34,
    38, 39, 40, 41, 46, 48, 50, 51, 53, 66, 70,  71,  74,  75,  76,  77,   78,
    79, 80, 81, 82, 83, 84, 91, 92, 93, 94, 257, 258, 259, 260, 261, 1028,
};

struct Lookup {
    int kind;
    // A full int, so that 65536 + 7 reaches the lookup whole. Its low 16 bits are 7, a listed LTE
    // band, and the answer must still be not found.
    int band;
    int index;  // -1: not found
};

// Spot checks, the bucket collisions among them (41 and 1041 share bucket 1;
// 1028 and 28 share bucket 28), and bands that must never be found: not
// listed, negative, beyond 16 bits, or one that truncates to an empty
// bucket's band -1.
const std::vector<Lookup> kLookups = {
    {kLte, 1, 100},        {kLte, 7, 106},        {kLte, 1028, 144},   {kLte, 1046, 166},
    {kLte, 2041, 147},     {kLte, 41, 140},       {kLte, 1041, 146},   {kLte, 28, 127},
    {kLte, 68, 162},       {kLte, 511, 165},      {kNr, 1, 300},       {kNr, 78, 333},
    {kNr, 1028, 349},      {kNr, 28, 313},        {kNr, 261, 348},     {kNr, 4, -1},
    {kLte, 45, -1},        {kLte, 0, -1},         {kLte, -1, -1},      {kNr, -1, -1},
    {kLte, -39, -1},       {kNr, -40, -1},        {kLte, 65535, -1},   {kNr, 65535, -1},
    {kLte, 65536 + 7, -1}, {kNr, 65536 + 78, -1}, {kLte, INT_MIN, -1}, {kNr, INT_MAX, -1},
    {kLte, 32767, -1},     {kNr, 32768, -1},      {kLte, 1001, -1},    {kNr, 1041, -1},
};

// A rebuild abandons the previous index on purpose; that is no leak to report.
void BuildIndex() {
#ifdef BSP_TEST_LSAN
    // Exempts what this thread allocates while the object is in scope, so it has to be alive
    // during the build below.
    __lsan::ScopedDisabler abandonedOnRebuild;
#endif
    BspInitBandPairIdx();
}

// Builds the expected error line with the kind before the band, for example "Not found bandidx: 1
// 4".
std::string NotFound(int kind, int band) {
    return "Not found bandidx: " + std::to_string(kind) + " " + std::to_string(band);
}

// Runs the same table with and without an index. The answers must be identical, and only the "by
// loop" line tells which path was taken, so indexed has to match the state of the process.
void ExpectLookups(bool indexed) {
    for (const auto& l : kLookups) {
        SCOPED_TRACE("kind " + std::to_string(l.kind) + " band " + std::to_string(l.band));
        LogCapture::Clear();
        // Outside the range of real indexes, so any write on a failed lookup shows.
        int out = -777;
        const int rc = BspGetMappedBandIdx(l.kind, l.band, &out);
        const std::string searchLog =
            std::string(l.kind == kLte ? "search lte band " : "search nr band ") +
            std::to_string(l.band) + " by loop";
        // Compared for equality, so the line must be present without an index and absent with one,
        // for found and unfound bands alike.
        EXPECT_EQ(LogCapture::Has(ANDROID_LOG_INFO, kTag, searchLog), !indexed)
            << LogCapture::Dump();
        if (l.index < 0) {
            EXPECT_EQ(rc, BSP_ERR_FAILED);
            EXPECT_EQ(out, -777) << "out is left alone";
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, NotFound(l.kind, l.band)))
                << LogCapture::Dump();
        } else {
            EXPECT_EQ(rc, BSP_SUCCESS);
            EXPECT_EQ(out, l.index);
            EXPECT_FALSE(LogCapture::Contains(kTag, "Not found"));
        }
    }
}

void ExpectEveryListedBand() {
    for (size_t i = 0; i < kLteBands.size(); ++i) {
        int out = -1;
        EXPECT_EQ(BspGetMappedBandIdx(kLte, kLteBands[i], &out), BSP_SUCCESS);
        EXPECT_EQ(out, 100 + static_cast<int>(i)) << "LTE band " << kLteBands[i];
    }
    for (size_t i = 0; i < kNrBands.size(); ++i) {
        int out = -1;
        EXPECT_EQ(BspGetMappedBandIdx(kNr, kNrBands[i], &out), BSP_SUCCESS);
        EXPECT_EQ(out, 300 + static_cast<int>(i)) << "NR band " << kNrBands[i];
    }
}

// Band 1 is in both lists, so only the kind can make these lookups fail. They must fail without a
// list search, which is why no "by loop" line is expected even before an index exists.
void ExpectOtherKindsNotFound() {
    for (int kind : {2, -1, 100, INT_MIN}) {
        LogCapture::Clear();
        int out = -777;
        EXPECT_EQ(BspGetMappedBandIdx(kind, 1, &out), BSP_ERR_FAILED);
        EXPECT_EQ(out, -777);
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, NotFound(kind, 1)))
            << LogCapture::Dump();
        EXPECT_FALSE(LogCapture::Contains(kTag, "by loop"));
    }
    // Kind and band are valid here; the null output alone causes the failure.
    EXPECT_EQ(BspGetMappedBandIdx(kLte, 1, nullptr), BSP_ERR_FAILED);
}

TEST(BandMapLoopTest, LookupsSearchTheList) {
    ExpectLookups(false);
}

TEST(BandMapLoopTest, EveryListedBand) {
    ExpectEveryListedBand();
}

TEST(BandMapLoopTest, OtherKinds) {
    ExpectOtherKindsNotFound();
}

TEST(BandMapIndexTest, InitLogsBothLists) {
    LogCapture::Clear();
    BuildIndex();
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "init lte band pair:1"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "init nr band pair:1"));
}

// Each index test builds for itself, as it may be the only one in its process; in a whole run this
// is a rebuild.
TEST(BandMapIndexTest, LookupsUseTheIndex) {
    BuildIndex();
    ExpectLookups(true);
}

TEST(BandMapIndexTest, EveryListedBand) {
    BuildIndex();
    ExpectEveryListedBand();
    // Nothing is cleared between the lookups, so a single band that fell back to the list search
    // would show here.
    EXPECT_FALSE(LogCapture::Contains(kTag, "by loop"));
}

TEST(BandMapIndexTest, OtherKinds) {
    BuildIndex();
    ExpectOtherKindsNotFound();
}

// Builds twice so that a rebuild happens even in a fresh process, then checks that no answer
// changed.
TEST(BandMapIndexTest, RebuildKeepsAnswers) {
    BuildIndex();
    BuildIndex();
    ExpectLookups(true);
    ExpectEveryListedBand();
}

}  // namespace
