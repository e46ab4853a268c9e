/*
 * Checks the platform layer: device paths mapped under a test root, properties kept as files, the
 * bounded string and memory wrappers, and the tag rules that decide which log lines are written.
 * The path and property tests that use RootedTest work in a directory standing in for the phone's
 * file system, so a property written through SetProperty can be read back through Root() and the
 * other way round. The wrapper tests need nothing but local buffers. The log tests change
 * thresholds that outlast the call, so they set them back to *:v before they end.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "platform/bsp_log.h"
#include "platform/bsp_properties.h"
#include "platform/bsp_safe.h"
#include "platform/device_path.h"
#include "test_root.h"

namespace bsp::platform {
namespace {

using bsptest::RootedTest;

TEST(DevicePath, IdentityWithoutRoot) {
    // A root left in the environment would put a prefix on the paths, so it has to go before the
    // first mapping.
    unsetenv(kRootEnv);
    EXPECT_EQ(MapDevicePath("/dev/socket/tt_normal"), "/dev/socket/tt_normal");
    char out[64];
    ASSERT_TRUE(MapDevicePath("/dev/tt_chip", out, sizeof(out)));
    EXPECT_STREQ(out, "/dev/tt_chip");
}

TEST_F(RootedTest, DevicePathMapsAbsolutePathsUnderRoot) {
    EXPECT_EQ(MapDevicePath("/dev/socket/tt_normal"), Root().Dir() + "/dev/socket/tt_normal");
    // Relative paths are handed on as they are.
    EXPECT_EQ(MapDevicePath("odm/etc/rsmc/smc_cfg.json"), "odm/etc/rsmc/smc_cfg.json");
    // Slashes at the end of the root are dropped before joining: a root ending in "//" and the
    // path "/x" give one slash between them, not three.
    setenv(kRootEnv, (Root().Dir() + "//").c_str(), 1);
    EXPECT_EQ(MapDevicePath("/x"), Root().Dir() + "/x");
}

TEST_F(RootedTest, DevicePathIntoBufferRefusesWhatDoesNotFit) {
    const std::string expect = Root().Dir() + "/dev/socket/tt_normal";
    std::vector<char> out(expect.size() + 1);
    ASSERT_TRUE(MapDevicePath("/dev/socket/tt_normal", out.data(), out.size()));
    EXPECT_EQ(std::string(out.data()), expect);
    // One byte less still holds the text but not its terminator. The call fails and leaves an
    // empty string, so a caller that ignores the result does not open a path cut short.
    ASSERT_FALSE(MapDevicePath("/dev/socket/tt_normal", out.data(), out.size() - 1));
    EXPECT_EQ(out[0], '\0');
    EXPECT_FALSE(MapDevicePath(nullptr, out.data(), out.size()));
}

TEST_F(RootedTest, PropertyDefaultsForMissingAndEmpty) {
    EXPECT_EQ(GetProperty("ro.runmode", "normal"), "normal");
    // A property set to empty text counts as unset, so the caller's default comes back.
    Root().SetProp("ro.runmode", "");
    EXPECT_EQ(GetProperty("ro.runmode", "normal"), "normal");
    Root().SetProp("ro.runmode", "factory\n");  // as `echo factory >` leaves it
    EXPECT_EQ(GetProperty("ro.runmode", "normal"), "factory");
}

TEST_F(RootedTest, PropertySetIsVisibleAsFile) {
    ASSERT_TRUE(SetProperty("vendor.ttprotocol_start_prop", "1"));
    EXPECT_EQ(Root().GetProp("vendor.ttprotocol_start_prop"), "1");
    EXPECT_EQ(GetProperty("vendor.ttprotocol_start_prop", ""), "1");
    ASSERT_TRUE(SetProperty("vendor.ttprotocol_start_prop", "0"));
    EXPECT_EQ(GetProperty("vendor.ttprotocol_start_prop", ""), "0");
}

TEST_F(RootedTest, PropertyNamesCannotLeaveTheStore) {
    EXPECT_FALSE(SetProperty("../escape", "1"));
    EXPECT_FALSE(SetProperty("a/b", "1"));
    EXPECT_FALSE(SetProperty("", "1"));
    EXPECT_FALSE(Root().Exists("/escape"));
    EXPECT_EQ(GetProperty("../properties/x", "d"), "d");
}

TEST_F(RootedTest, IntPropertyHonoursDefaultMinAndMax) {
    struct Case {
        const char* legend;
        const char* value;  // nullptr: unset
        int32_t expect;
    };
    // A value outside the range gives the default and is not clamped: with range 1 to 6 and
    // default 3, "7" gives 3, not 6, and "0" gives 3, not 1.
    const Case cases[] = {
        {"unset", nullptr, 3},
        {"in range", "6", 6},
        {"low end", "1", 1},
        {"above max", "7", 3},
        {"below min", "0", 3},
        {"not a number", "x", 3},
        {"trailing junk", "5a", 3},
        {"hex", "0x4", 4},
        {"line end", "2\n", 2},
        {"negative", "-1", 3},
        {"huge", "99999999999999999999", 3},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            Root().ClearProp("ro.logsystem.usertype");
        } else {
            Root().SetProp("ro.logsystem.usertype", c.value);
        }
        EXPECT_EQ(GetIntProperty("ro.logsystem.usertype", 3, 1, 6), c.expect) << c.legend;
    }
}

// The phone's integer parse: decimal or 0x hexadecimal, never octal.
TEST_F(RootedTest, IntPropertyLeadingZeroIsDecimal) {
    struct Case {
        const char* value;
        int32_t expect;
    };
    // The default of -1 lies outside the range 0 to 40, so a refused text cannot pass for a parsed
    // one. Read as octal, "010" would give 8 and "08" would not parse at all.
    const Case cases[] = {{"010", 10}, {"08", 8}, {"0x10", 16}, {"0X1f", 31}, {" 7", 7}, {"0", 0}};
    for (const auto& c : cases) {
        Root().SetProp("test.int", c.value);
        EXPECT_EQ(GetIntProperty("test.int", -1, 0, 40), c.expect) << c.value;
    }
}

TEST_F(RootedTest, PropertyReplacementIsAtomicForConcurrentReaders) {
    // The two values differ in letter and in length, so a mix of both, a cut text or the empty
    // default for a missing file equals neither and is counted as torn.
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    // The property must exist before the reader starts, or its first read could return the empty
    // default and be counted as torn.
    ASSERT_TRUE(SetProperty("test.prop", a));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string v = GetProperty("test.prop", "");
            if (v != a && v != b) {
                torn.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        // Starts with b at i = 0 and then alternates, so every write changes the stored value.
        ASSERT_TRUE(SetProperty("test.prop", (i % 2) ? a : b));
    }
    // The reader loops until it sees this flag, so it has to be set before join. After join the
    // count is final.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(SafeWrapper, SprintfRefusesTextOfExactlyTheDestinationSize) {
    char buf[4];
    // Four characters need five bytes with the terminator. The result is negative and the buffer
    // is emptied, not left with "abc" as a cut text.
    EXPECT_LT(bsp::SprintfS(buf, sizeof(buf), "%s", "abcd"), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(bsp::SprintfS(buf, sizeof(buf), "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_LT(bsp::SprintfS(buf, sizeof(buf), "%d", 123456), 0);
    EXPECT_STREQ(buf, "");
}

TEST(SafeWrapper, MemsetNeverWritesBeyondTheSizeArgument) {
    // The destination is the front of a larger object, so only the size
    // argument tells where it ends.
    std::vector<unsigned char> block(32, 0xAA);
    unsigned char* dest = block.data();
    // The count of 16 exceeds the size of 8: the call reports an error yet still fills the 8 bytes
    // it may touch. Bytes 8 to 31 must keep 0xAA.
    EXPECT_NE(bsp::MemsetS(dest, 8, 0, 16), 0);
    for (size_t i = 0; i < block.size(); ++i) {
        EXPECT_EQ(block[i], i < 8 ? 0 : 0xAA) << i;
    }
    EXPECT_EQ(bsp::MemsetS(dest, 8, 0x11, 8), 0);
    EXPECT_EQ(block[7], 0x11);
    EXPECT_EQ(block[8], 0xAA);
    EXPECT_NE(bsp::MemsetS(nullptr, 8, 0, 8), 0);
}

TEST(SafeWrapper, CopiesRefuseOverflowAndNull) {
    char dest[8] = "xxxxxxx";
    // The count of 4 takes in the terminator of "abc", which is why dest then reads as a whole
    // string over the old x characters.
    EXPECT_EQ(bsp::MemcpyS(dest, sizeof(dest), "abc", 4), 0);
    EXPECT_STREQ(dest, "abc");
    EXPECT_NE(bsp::MemcpyS(dest, 4, "abcdefg", 8), 0);
    EXPECT_NE(bsp::MemcpyS(dest, sizeof(dest), nullptr, 4), 0);
    EXPECT_NE(bsp::StrcpyS(dest, 4, "abcd"), 0);
    EXPECT_STREQ(dest, "");
    // Copies three characters and adds the terminator itself, so "abcdef" ends up as "abc".
    EXPECT_EQ(bsp::StrncpyS(dest, sizeof(dest), "abcdef", 3), 0);
    EXPECT_STREQ(dest, "abc");
    char move[] = "abcdef";
    // Source and destination overlap: the five bytes from index 2, "cdef" and its terminator, move
    // to the front of the same array.
    EXPECT_EQ(bsp::MemmoveS(move, sizeof(move), move + 2, 5), 0);
    EXPECT_STREQ(move, "cdef");
}

}  // namespace
// ANDROID_LOG_TAGS as the platform's log tools read it.
TEST(LogThresholds, FollowTheRulesOfTheirTag) {
    constexpr int D = ANDROID_LOG_DEBUG;
    constexpr int I = ANDROID_LOG_INFO;
    constexpr int W = ANDROID_LOG_WARN;
    constexpr int E = ANDROID_LOG_ERROR;
    struct Case {
        const char* tags;
        const char* tag;
        int prio;
        bool logged;
    };
    const Case cases[] = {
        {nullptr, "T", I, true},  // default: info
        {nullptr, "T", D, false},
        {"", "T", I, true},
        {"*:e", "T", W, false},
        {"*:e", "T", E, true},
        {"*:E", "T", W, false},  // letters in either case
        {"*:d", "T", D, true},
        {"*:s", "T", ANDROID_LOG_FATAL, false},  // silent
        {"T:d *:e", "T", D, true},
        {"T:d *:e", "U", W, false},
        {"*:e T:d", "T", D, true},               // order does not matter
        {"T", "T", ANDROID_LOG_VERBOSE, true},   // a tag alone logs everything
        {"T:d T:e", "T", W, false},              // the later rule wins
        {"T:x *:w", "T", I, false},              // an unknown letter: rule left out
        {"T:dd", "T", D, false},                 //
        {"  T:d\t*:e ", "T", D, true},           // any white space between rules
        {"TT:d", "T", D, false},                 // whole tags only
        {"T:e", "T", I, false},                  // a tag above the default
        {"T:s", "T", ANDROID_LOG_FATAL, false},  //
        {"T:s", "U", ANDROID_LOG_FATAL, true},   //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tags == nullptr ? "(unset)" : c.tags) + " " + c.tag);
        // A null pointer stands for an unset variable and brings back the default threshold, so no
        // case inherits the rules of the one before.
        log::SetLogTags(c.tags);
        EXPECT_EQ(log::IsLoggable(c.prio, c.tag), c.logged);
    }
    log::SetLogTags("*:v");
}

// A line its tag does not log never reaches __android_log_print, and its
// arguments are not evaluated.
TEST(LogThresholds, LinesBelowTheThresholdAreNotWritten) {
    log::SetLogTags("*:i");
    bsptest::LogCapture::Clear();
    int evaluated = 0;
    BSP_LOGD("T", "debug %d", ++evaluated);
    BSP_LOGI("T", "info %d", ++evaluated);
    // Reset ahead of the checks, because a failing ASSERT_EQ leaves the test at once and would
    // skip it.
    log::SetLogTags("*:v");
    // The count stays at 1 because the debug line's ++evaluated never ran. The info line then
    // prints that first increment as "info 1".
    EXPECT_EQ(evaluated, 1);
    const auto lines = bsptest::LogCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "info 1");
}

}  // namespace bsp::platform
