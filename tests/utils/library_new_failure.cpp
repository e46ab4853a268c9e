#include "library_new_failure.h"

#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Range {
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool Holds(uintptr_t address) const { return address >= low && address < high; }
};

std::atomic<bool> g_armed{false};
std::atomic<int> g_failures{0};
Range g_library;
Range g_test;
thread_local bool t_inHook = false;

// The span of every loaded segment of one object.
Range SpanOf(const dl_phdr_info* info) {
    Range range{UINTPTR_MAX, 0};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            range.low = std::min<uintptr_t>(range.low, info->dlpi_addr + ph.p_vaddr);
            range.high = std::max<uintptr_t>(range.high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
    }
    return range;
}

struct Search {
    const char* name;  // nullptr: the executable
    Range range;
};

// The executable is the first object and has an empty name; a shared
// library is found by its file name.
int FindObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    const char* name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
    const bool match =
        search->name == nullptr ? name[0] == '\0' : std::strstr(name, search->name) != nullptr;
    if (!match) {
        return 0;
    }
    search->range = SpanOf(info);
    return 1;
}

Range ObjectNamed(const char* name) {
    Search search{name, {}};
    dl_iterate_phdr(FindObject, &search);
    return search.range;
}

// Walks outward from the caller of operator new (frame 0 is this function,
// frame 1 operator new); the C++ library's frames in between (std::string
// and the like) belong to neither side.
__attribute__((noinline)) bool LibraryIsTheCaller() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 2; i < count; ++i) {
        const auto address = reinterpret_cast<uintptr_t>(frames[i]);
        if (g_library.Holds(address)) {
            return true;
        }
        if (g_test.Holds(address)) {
            return false;
        }
    }
    return false;
}

}  // namespace

void* operator new(size_t size) {
    if (g_armed.load(std::memory_order_acquire) && !t_inHook) {
        t_inHook = true;
        const bool fail = LibraryIsTheCaller();
        t_inHook = false;
        if (fail) {
            g_failures.fetch_add(1);
            throw std::bad_alloc();
        }
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace bsptest {

void ArmLibraryNewFailure(const char* libraryName) {
    g_library = ObjectNamed(libraryName);
    g_test = ObjectNamed(nullptr);
    // The first backtrace loads the unwinder; do that before arming.
    void* frames[4];
    backtrace(frames, 4);
    g_failures = 0;
    g_armed.store(true, std::memory_order_release);
}

void DisarmLibraryNewFailure() {
    g_armed.store(false, std::memory_order_release);
}

int LibraryNewFailures() {
    return g_failures.load();
}

}  // namespace bsptest
