// The bounded-function wrapper built the way a whole-program optimised phone
// image may build it: with link-time optimisation (under clang, in one
// translation unit with its callers) the wrapper is inlined where the
// destination's size is visible to the compiler, which is where
// safeclib 3.7.1's own checks go wrong (memset_s then trusts the visible
// object size over its size argument; sprintf_s hands back a text cut to
// the destination as a success). The wrapper must hold in that setting.
// Without its own bound on memset_s, MemsetStaysWithinTheSizeArgument fails
// here while the same test passes in the ordinary build.
#include <gtest/gtest.h>
#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include <cstring>

#include "platform/bsp_safe.h"

namespace {

TEST(SafeWrapperInlined, MemsetStaysWithinTheSizeArgument) {
    unsigned char block[32];
    std::memset(block, 0xAA, sizeof(block));
    EXPECT_NE(bsp::MemsetS(block, 8, 0, 16), 0);
    for (size_t i = 0; i < sizeof(block); ++i) {
        EXPECT_EQ(block[i], i < 8 ? 0x00 : 0xAA) << "byte " << i;
    }
}

TEST(SafeWrapperInlined, SprintfRefusesATextThatFillsTheDestination) {
    char buf[4];
    EXPECT_LT(bsp::SprintfS(buf, sizeof(buf), "%s", "abcd"), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(bsp::SprintfS(buf, sizeof(buf), "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
}

// What the library itself does in the same places, for the record: these
// are the behaviours the wrapper exists for. Reported, not asserted, so a
// fixed library version does not fail the build.
TEST(SafeclibBehaviour, ReportsTheKnownDefects) {
    unsigned char block[32];
    std::memset(block, 0xAA, sizeof(block));
    // Read at run time: with constant arguments clang's compile-time check in
    // safeclib's header refuses the call outright, and the call is the point.
    // The array's size still reaches the library through its object-size
    // argument, which is what its own check trusts.
    volatile rsize_t count = 16;
    const errno_t memsetRc = memset_s(block, 8, 0, count);
    size_t set = 0;
    while (set < sizeof(block) && block[set] == 0) {
        ++set;
    }
    char buf[4];
    const int printed = sprintf_s(buf, sizeof(buf), "%s", "abcd");
    RecordProperty("raw_memset_bytes_written_for_dmax_8", static_cast<int>(set));
    RecordProperty("raw_memset_result", static_cast<int>(memsetRc));
    RecordProperty("raw_sprintf_result_for_exact_fit", printed);
    std::printf("safeclib memset_s(dmax 8, n 16) on a 32-byte array: wrote %zu, returned %d\n", set,
                static_cast<int>(memsetRc));
    std::printf("safeclib sprintf_s of 4 characters into 4 bytes: returned %d, left \"%s\"\n",
                printed, printed >= 0 ? buf : "");
}

}  // namespace
