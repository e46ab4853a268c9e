#ifndef BSPADAPTEE_FUZZ_FUZZ_SUPPORT_H
#define BSPADAPTEE_FUZZ_FUZZ_SUPPORT_H

// What the fuzz targets share. Include from the one source file of a fuzz
// binary (beside fuzz_log.h).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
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

// A structured input's bytes, taken from the front; past the end every byte
// reads as 0, so any input decodes to a whole sequence of operations.
class ByteInput {
public:
    ByteInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_size == 0; }
    uint8_t Byte() {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    // Little-endian.
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(Byte()) << (8 * i);
        return w;
    }
    // At most `n` bytes: fewer where the input ends.
    std::string Bytes(size_t n) {
        std::string out;
        while (n-- > 0 && m_size > 0) out.push_back(static_cast<char>(Byte()));
        return out;
    }
    // Exactly `n` bytes, zeros past the end of the input.
    std::string Padded(size_t n) {
        std::string out;
        while (n-- > 0) out.push_back(static_cast<char>(Byte()));
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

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
