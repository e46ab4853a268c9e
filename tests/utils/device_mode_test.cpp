/*
 * Runs tables of inputs against the two property-backed mode queries and against TimeDiff. In the
 * mode tests a row sets or clears one property through the fixture's Root(), calls the query and
 * compares the result; the user type test also looks for the logged value. The TimeDiff tests work
 * on timespec values alone and need no fixture.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "bsp_utils.h"
#include "log_capture.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;

constexpr char kTag[] = "CHIP-SERV-UTILS";
constexpr char kUserType[] = "ro.logsystem.usertype";
constexpr char kRunMode[] = "ro.runmode";

class DeviceModeTest : public bsptest::RootedTest {};

TEST_F(DeviceModeTest, UserType) {
    struct Row {
        const char* value;  // nullptr: property unset
        bool commercial;
        // The value expected in the log line: what falls outside 1 to 6 or is not a plain number
        // shows as the default, so "7" and "1x" log 3 while "2" logs 2.
        int logged;
    };
    const Row rows[] = {
        {nullptr, false, 3}, {"1", true, 1},   {"6", true, 6},  {"2", false, 2},
        {"3", false, 3},     {"7", false, 3},  {"0", false, 3}, {"-1", false, 3},
        {"abc", false, 3},   {"1x", false, 3}, {"", false, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value == nullptr ? "unset" : r.value);
        if (r.value == nullptr) {
            Root().ClearProp(kUserType);
        } else {
            Root().SetProp(kUserType, r.value);
        }
        // Several rows expect the same text, so a line left from the row before could satisfy the
        // search.
        LogCapture::Clear();
        EXPECT_EQ(BspIsUserCommerial(), r.commercial);
        EXPECT_TRUE(
            LogCapture::Has(ANDROID_LOG_INFO, kTag,
                            "userType:" + std::to_string(r.logged) + " default:3 min:1 max:6"))
            << LogCapture::Dump();
    }
}

TEST_F(DeviceModeTest, FactoryMode) {
    struct Row {
        const char* value;
        bool factory;
    };
    const Row rows[] = {
        {nullptr, false},  {"factory", true}, {"Factory", false}, {"factory1", false},
        {"factor", false}, {"normal", false}, {"", false},        {" factory", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value == nullptr ? "unset" : r.value);
        if (r.value == nullptr) {
            Root().ClearProp(kRunMode);
        } else {
            Root().SetProp(kRunMode, r.value);
        }
        EXPECT_EQ(IsFactoryMode(), r.factory);
    }
    // The loop never clears the capture, so one check here covers a line logged by any row.
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

TEST_F(DeviceModeTest, PropertiesAreReadOnEveryCall) {
    Root().SetProp(kRunMode, "factory");
    Root().SetProp(kUserType, "1");
    EXPECT_TRUE(IsFactoryMode());
    EXPECT_TRUE(BspIsUserCommerial());
    // A result kept from the first calls would still be true here.
    Root().SetProp(kRunMode, "normal");
    Root().SetProp(kUserType, "3");
    EXPECT_FALSE(IsFactoryMode());
    EXPECT_FALSE(BspIsUserCommerial());
    Root().SetProp(kRunMode, "factory");
    EXPECT_TRUE(IsFactoryMode());
}

TEST(TimeDiffTest, Milliseconds) {
    struct Row {
        const char* legend;
        timespec later;
        timespec earlier;
        int ms;
    };
    // Borrow: 5 s 100 ns less 4 s 999999999 ns is 101 ns, which drops to 0 ms. Wrap: 2147484000
    // does not fit an int and reads as -2147483296. In the last row 2^32 + 1 seconds remain, whose
    // low 32 bits are 1, hence 1000 ms.
    const Row rows[] = {
        {"101 ns with a borrow", {5, 100}, {4, 999999999}, 0},
        {"whole and partial", {10, 2500000}, {3, 1000000}, 7001},
        {"sub-millisecond dropped", {0, 1999999}, {0, 0}, 1},
        {"borrow with whole ms", {2, 0}, {1, 500000000}, 500},
        {"equal", {100, 5}, {100, 5}, 0},
        {"earlier first", {3, 0}, {10, 0}, -7000},
        {"earlier first with borrow", {3, 0}, {3, 1000000}, -1},
        {"largest positive", {2147483, 647000000}, {0, 0}, INT_MAX},
        {"wraps past 2^31 ms", {2147484, 0}, {0, 0}, static_cast<int>(2147484000u)},
        {"low 32 bits of the seconds", {(1LL << 32) + 5, 0}, {4, 0}, 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.legend);
        EXPECT_EQ(TimeDiff(&r.later, &r.earlier), r.ms);
    }
}

TEST(TimeDiffTest, MissingTimeGivesZero) {
    const timespec t{5, 0};
    // Taking the null as time zero would give -5000 here and 5000 below.
    EXPECT_EQ(TimeDiff(nullptr, &t), 0);
    EXPECT_EQ(TimeDiff(&t, nullptr), 0);
}

}  // namespace
