// Input: byte 0 picks the user type (bit 0: commercial); the rest is the
// settings file up to the first NUL byte and the chip description after
// it (without a NUL, the same bytes are both). Both are written under a
// private device root and read by the adapter as the phone would.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"
#include "sirocco_adaptee.h"

namespace {

const std::string& Root() {
    return bspfuzz::DeviceRoot(
        {"/vendor/etc/cellular_cloud/pavo", "/odm/firmware", "/dev", "/properties"});
}

void Write(const std::string& devicePath, const uint8_t* data, size_t size) {
    FILE* f = std::fopen((Root() + devicePath).c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (size > 0) {
        FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    }
    std::fclose(f);
}

// A binding table of its own, with a name twice and one behind the end.
struct Table {
    int (*slots[4])() = {};
    void* handle = nullptr;
    bspserv::STRU_FUNC_PTR entries[5] = {
        {&slots[0], &handle, "GetLog", 0},      {&slots[1], &handle, "ThicketCheckAlive", 0},
        {&slots[2], &handle, "GetLog", 0},      {nullptr, nullptr, nullptr, 0},
        {&slots[3], &handle, "SiroccoTest", 0},
    };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool commercial = (data[0] & 1) != 0;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    const void* nul = std::memchr(body, 0, bodySize);
    const size_t settingsSize =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body) : bodySize;
    const uint8_t* chip = nul != nullptr ? body + settingsSize + 1 : body;
    const size_t chipSize = nul != nullptr ? bodySize - settingsSize - 1 : bodySize;

    Write("/properties/ro.logsystem.usertype",
          reinterpret_cast<const uint8_t*>(commercial ? "1" : "3"), 1);
    Write("/vendor/etc/cellular_cloud/pavo/bsp_settings.xml", body, settingsSize);
    Write("/odm/firmware/Sirocco.xml", chip, chipSize);
    Write("/dev/sirocco_spi", nullptr, 0);

    {
        // No chip host library under this root: the binding always misses
        // ThicketDownload, whatever the files say.
        bspserv::SiroccoAdaptee adaptee;
        FUZZ_CHECK(adaptee.PreInit() == 1015);
        FUZZ_CHECK(adaptee.HasSiroccoDriver());
        FUZZ_CHECK(adaptee.SiroccoRetryTimes() >= 1);
        const int mode = adaptee.GetWorkModeFromProp();
        FUZZ_CHECK(mode >= 0 && mode <= 7);
        FUZZ_CHECK(adaptee.Init() == 1000);

        Table table;
        const int result = adaptee.SiroccoVerifyApiVerList(table.entries);
        FUZZ_CHECK(result == 0 || result == 1015);
        // Only the first entry of a name is marked, and nothing past the end.
        FUZZ_CHECK(table.entries[2].isSupported == 0);
        FUZZ_CHECK(table.entries[4].isSupported == 0);
        for (auto* slot : table.slots) {
            FUZZ_CHECK(slot == nullptr);
        }
    }
    return 0;
}
