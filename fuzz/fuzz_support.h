#ifndef BSPADAPTEE_FUZZ_FUZZ_SUPPORT_H
#define BSPADAPTEE_FUZZ_FUZZ_SUPPORT_H

// What the fuzz targets share. Include from the one source file of a fuzz
// binary (beside fuzz_log.h).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

// A property every input must keep; a failure is a crash libFuzzer reports,
// in every build type.
#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond)) {        \
            __builtin_trap(); \
        }                     \
    } while (0)

namespace bspfuzz {

// A plain buffer, so that the folder can still be named by the exit handler
// after the strings of the process are gone.
inline char g_deviceRoot[64];

inline void RemoveDeviceRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_deviceRoot, ec);
}

// The device root of this process ($BSPADAPTEE_ROOT): a private folder made on
// the first call, with the device folders `dirs` below it, and removed at
// exit. It is in memory where there is one: some targets sync every write.
inline const std::string& DeviceRoot(std::initializer_list<const char*> dirs = {}) {
    static const std::string root = [dirs] {
        char shm[] = "/dev/shm/bspfuzzXXXXXX";
        char tmp[] = "/tmp/bspfuzzXXXXXX";
        const char* dir = mkdtemp(shm);
        if (dir == nullptr) dir = mkdtemp(tmp);
        if (dir == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::snprintf(g_deviceRoot, sizeof(g_deviceRoot), "%s", dir);
        std::atexit(RemoveDeviceRoot);
        setenv("BSPADAPTEE_ROOT", g_deviceRoot, 1);
        for (const char* sub : dirs) {
            std::error_code ec;
            std::filesystem::create_directories(std::string(g_deviceRoot) + sub, ec);
            if (ec) {
                std::fprintf(stderr, "cannot create %s: %s\n", sub, ec.message().c_str());
                std::abort();
            }
        }
        return std::string(g_deviceRoot);
    }();
    return root;
}

}  // namespace bspfuzz

#endif  // BSPADAPTEE_FUZZ_FUZZ_SUPPORT_H
