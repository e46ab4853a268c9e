// bd_host: the smallest host of the BD adapter. It blocks SIGUSR2, runs the
// lifecycle, registers its callbacks, passes data to the chip service
// library and back, powers the chip on and off and releases the adapter.
// docs/HOST.md walks through it and the device root it needs. Build it
// against an install with:
//   c++ -std=c++17 bd_host.cpp $(pkg-config --cflags --libs bspadaptee)
//       -Wl,-rpath,$(pkg-config --variable=libdir bspadaptee) -pthread
// (one command line)
#include <bspadaptee.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using bspserv::BDAdaptee;

namespace {

std::atomic<int> g_messages{0};

// On a thread of the chip service library; the text is valid during the call.
int OnMessage(int code, const char* text) {
    std::printf("message %d %s\n", code, text);
    g_messages.fetch_add(1);
    return 0;
}

// On the reader thread of an ephemeris client.
int OnEphemeris(int msgId, int msgLen, const char*) {
    std::printf("ephemeris message 0x%x, %d bytes\n", static_cast<unsigned>(msgId), msgLen);
    return 0;
}

// On the thread of DisableBdChip().
int OnPowerdown() {
    std::printf("chip powered down\n");
    return 0;
}

// On the library's signal thread, when the driver raises SIGUSR2.
int OnRffeStatus(int status) {
    std::printf("RF front-end status %d\n", status);
    return 0;
}

}  // namespace

int main() {
    // Before any thread exists, so that every thread inherits the mask: the
    // driver's SIGUSR2 is taken by the library's signal thread with sigwait,
    // and would end the process on a thread that leaves it open.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);

    BDAdaptee* bd = BDAdaptee::GetInstance();
    bd->PreInit();   // loads and starts the chip service library; always 0
    bd->Init();      // starts the signal thread; always 0
    bd->PostInit();  // calibration value, process and thread ids to the driver; always 0
    bd->BDSetCB(OnMessage, OnEphemeris, OnPowerdown);
    bd->SetRffeCallback(OnRffeStatus);

    // To the service library; what it sends back arrives on OnMessage. 1014
    // here means the service library did not load (its reason is in the log).
    const char text[] = "hello";
    const std::vector<unsigned char> data(text, text + sizeof(text));
    const int relayed = bd->HandleData(0, 0, data);
    for (int i = 0; i < 50 && g_messages.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("HandleData: %d, messages back: %d\n", relayed, g_messages.load());

    // Blocks at least 4 s (1 s after the start command, 3 s after the pipes
    // open) and as long as the chip service takes to confirm.
    const int on = bd->SendPowerOn();
    std::printf("SendPowerOn: %d\n", on);
    const int off = bd->SendPowerOff();
    std::printf("SendPowerOff: %d\n", off);

    bd->Release();  // the library's threads keep running until the process ends
    return relayed == 0 && g_messages.load() > 0 && on == 0 && off == 0 ? 0 : 1;
}
