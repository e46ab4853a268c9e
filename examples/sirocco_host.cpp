// sirocco_host: the smallest host of the Sirocco adapter. It runs the
// lifecycle (SPI node, settings, binding, firmware download, work mode),
// registers its callbacks with the chip host library, asks the chip for its
// information and runs a self-test. docs/HOST.md walks through it and the
// device root it needs. Build it against an install with:
//   c++ -std=c++17 sirocco_host.cpp $(pkg-config --cflags --libs bspadaptee)
//       -Wl,-rpath,$(pkg-config --variable=libdir bspadaptee) -pthread
// (one command line)
#include <bspadaptee.h>
// Off the phone the development stand-in of the chip host library's header
// completes the types the callbacks take; on the phone, its own header.
#include <thicket_api_standin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using bspserv::SiroccoAdaptee;

namespace {

std::atomic<int> g_status{-1};

// The callbacks run on the chip host library's own threads.
int OnStatus(Status status) {
    std::printf("status %d\n", status.code);
    g_status.store(status.code);
    return 0;
}

int OnError(const ErrorInfo* error) {
    std::printf("error report %d\n", error != nullptr ? error->errorId : -1);
    return 0;
}

DumpStatus OnDumpQuery() {
    return DumpStatus{0};
}

}  // namespace

int main() {
    SiroccoAdaptee sirocco;  // reads the user type; no thread, no lock
    // 1005: no SPI node; 1015: the chip description or a mandatory function
    // is missing.
    const int pre = sirocco.PreInit();
    // Downloads the firmware unless the chip runs (up to the settings' retry
    // count, 10 ms apart), initialises the library, applies the work mode.
    // 1000: download failed; 1007/1010: the library's initialisation.
    const int init = pre == BSP_SUCCESS ? sirocco.Init() : pre;
    sirocco.PostInit();  // always 0
    std::printf("PreInit: %d, Init: %d\n", pre, init);
    if (init != BSP_SUCCESS) return 1;

    sirocco.RegisterCallback(OnStatus);
    sirocco.RegisterAprCallback(OnError);
    sirocco.RegisterFtrCallback(OnError);
    sirocco.RegisterDumpCallback(OnDumpQuery);

    char info[64] = {};
    const int got = sirocco.GetSiroccoInfo(info, sizeof(info));
    std::printf("GetSiroccoInfo: %d %s\n", got, info);
    const int test = sirocco.SiroccoTest();
    std::printf("SiroccoTest: %d\n", test);
    // A status the library reports, if it reports one, comes on its thread.
    for (int i = 0; i < 20 && g_status.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got == BSP_SUCCESS && test == BSP_SUCCESS ? 0 : 1;
}
