// Allocation failures while splitting. The test binary replaces malloc and
// free; only calls made from the library's own code are counted or failed,
// so gtest and the log capture allocate as usual.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bsp_utils.h"
#include "log_capture.h"

// The C library's own entry points. The replacements below forward to them, since calling malloc
// or free there would recurse.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* ptr);

namespace {

std::atomic<bool> g_armed{false};
// Half-open range, low included and high not. While both are 0 no address falls inside, so nothing
// is counted before SetUp has run.
uintptr_t g_libLow = 0;
uintptr_t g_libHigh = 0;
int g_failAt = -1;  // which counted allocation returns null; -1: none
int g_mallocs = 0;
int g_frees = 0;

bool FromLibrary(void* returnAddress) {
    const auto ra = reinterpret_cast<uintptr_t>(returnAddress);
    return ra >= g_libLow && ra < g_libHigh;
}

}  // namespace

extern "C" void* malloc(size_t size) {
    // The return address names the direct caller only: an allocation that reaches malloc through
    // another object is neither counted nor failed.
    if (g_armed.load(std::memory_order_relaxed) && FromLibrary(__builtin_return_address(0))) {
        // The count before the increment is the zero-based index of this call. With g_failAt 1 the
        // first call succeeds, the second returns null and a third, index 2, succeeds again.
        if (g_mallocs++ == g_failAt) {
            return nullptr;
        }
    }
    return __libc_malloc(size);
}

extern "C" void free(void* ptr) {
    // Freeing null releases nothing, so it is left out of the count that is later compared with
    // the number of nodes.
    if (ptr != nullptr && g_armed.load(std::memory_order_relaxed) &&
        FromLibrary(__builtin_return_address(0))) {
        ++g_frees;
    }
    __libc_free(ptr);
}

namespace {

using bsptest::LogCapture;

constexpr char kTag[] = "CHIP-SERV-UTILS";

// The executable range of the object that holds SplitAtResponse.
int FindText(dl_phdr_info* info, size_t, void* data) {
    const auto base = reinterpret_cast<uintptr_t>(data);
    // A non-zero return stops dl_iterate_phdr and becomes its result, which SetUp asserts on; 0
    // moves on to the next object.
    if (info->dlpi_addr != base) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // Return addresses point into code, so the executable segment is the one that matters.
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            g_libLow = info->dlpi_addr + ph.p_vaddr;
            g_libHigh = g_libLow + ph.p_memsz;
            return 1;
        }
    }
    return 0;
}

// SetUp locates the library through the address of SplitAtResponse. A test then brackets the calls
// it wants counted with Arm and Disarm.
class SplitAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dl_info info{};
        ASSERT_NE(dladdr(reinterpret_cast<void*>(&SplitAtResponse), &info), 0);
        ASSERT_NE(dl_iterate_phdr(FindText, info.dli_fbase), 0);
        LogCapture::Clear();
    }
    void Arm(int failAt) {
        g_failAt = failAt;
        g_mallocs = 0;
        g_frees = 0;
        // Set last, so that no call is counted against the previous row's values.
        g_armed = true;
    }
    void Disarm() { g_armed = false; }
};

TEST_F(SplitAllocTest, FailedAllocations) {
    struct Row {
        const char* legend;
        int failAt;
        bool ok;
        std::vector<std::string> lines;
        const char* log;
        // Frees made inside SplitAtResponse itself, before the test releases the list.
        int freedBySplit;
    };
    // The text gives four nodes: A, B, C and an empty one after the last separator. A failure at
    // index 0 or 1 fails the whole split; from index 2 on, the lines already built are kept and
    // the split still succeeds.
    const std::vector<Row> rows = {
        {"first node", 0, false, {}, "SplitAtResponse malloc head failure", 0},
        {"second node frees the first", 1, false, {}, "SplitAtResponse malloc node failure", 1},
        {"third node keeps two lines", 2, true, {"A", "B"}, "SplitAtResponse malloc node failure", 0},
        {"fourth node keeps three lines",
         3,
         true,
         {"A", "B", "C"},
         "SplitAtResponse malloc node failure",
         0},
        {"no failure, one node per line", -1, true, {"A", "B", "C", ""}, nullptr, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.legend);
        LogCapture::Clear();
        char text[] = "\r\nA\r\nB\r\nC\r\n";
        AT_RESPNODE sentinel{};
        // Starts at a known node, so that a failed split can be shown to have left the head alone.
        AT_RESPNODE* head = &sentinel;
        Arm(r.failAt);
        const bool ok = SplitAtResponse(text, "\r\n", &head);
        // Read before FreeAtResponseNode runs, which adds its own frees to g_frees.
        const int mallocs = g_mallocs;
        const int freedBySplit = g_frees;
        std::vector<std::string> lines;
        if (ok) {
            for (const AT_RESPNODE* n = head; n != nullptr; n = n->next) {
                // Copied while the nodes still exist; the check comes after they are freed.
                lines.emplace_back(n->line);
            }
            FreeAtResponseNode(&head);
            // One free for each node, so the line text has no block of its own.
            EXPECT_EQ(g_frees - freedBySplit, static_cast<int>(lines.size()));
        }
        Disarm();
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(freedBySplit, r.freedBySplit);
        if (r.failAt < 0) {
            EXPECT_EQ(mallocs, static_cast<int>(r.lines.size()));
        }
        if (ok) {
            EXPECT_EQ(lines, r.lines);
        } else {
            EXPECT_EQ(head, &sentinel);
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, r.log)) << LogCapture::Dump();
        }
        // The result line is expected at error level even when the split succeeds.
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                    r.ok ? "SplitAtResponse ret:1" : "SplitAtResponse ret:0"))
            << LogCapture::Dump();
    }
}

}  // namespace
