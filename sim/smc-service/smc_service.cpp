// A stand-in for the chip service library "/odm/lib64/libsmc-service.so".
// Built in variants that export different entry points (SMC_START_NAME,
// SMC_RECV_NAME). The start function keeps the notify function and starts
// the service thread; the receive function takes the host's data (text,
// ended by a zero byte) and the service thread echoes it back through
// notify(byte count, text). Every call is appended as one line to
// $BSPADAPTEE_ROOT/smc-service.log:
//
//   start SmcMain 1 odm/etc/rsmc/smc_cfg.json
//   recv NativeRecvHidlData hello
//   notify 5 hello -> 0          (what notify returned)
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "common/bsp_mutex.h"

#define SMC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using NotifyFn = int (*)(int code, char* text);

struct Service {
    bsp::Mutex lock;
    std::condition_variable wake;
    std::deque<std::string> queue GUARDED_BY(lock);
    NotifyFn notify GUARDED_BY(lock) = nullptr;
    bool running GUARDED_BY(lock) = false;
};

// Never destroyed: the service thread runs until the process ends.
Service& TheService() {
    static Service* service = new Service;
    return *service;
}

void Record(const std::string& line) {
    const char* root = std::getenv("BSPADAPTEE_ROOT");
    if (root == nullptr) return;
    const std::string path = std::string(root) + "/smc-service.log";
    static bsp::Mutex fileLock;
    bsp::MutexGuard guard(fileLock);
    if (FILE* f = std::fopen(path.c_str(), "ae")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void Run() {
    Service& s = TheService();
    for (;;) {
        std::string text;
        NotifyFn notify = nullptr;
        {
            bsp::MutexGuard guard(s.lock);
            while (s.queue.empty()) {
                s.wake.wait(guard.Native());
            }
            text = std::move(s.queue.front());
            s.queue.pop_front();
            notify = s.notify;
        }
        if (notify != nullptr) {
            const int code = static_cast<int>(text.size());
            const int result = notify(code, text.data());
            Record("notify " + std::to_string(code) + " " + text + " -> " + std::to_string(result));
        }
    }
}

[[maybe_unused]] int Start(const char* name, int mode, NotifyFn notify, const char* configPath) {
    Record(std::string("start ") + name + " " + std::to_string(mode) + " " +
           (configPath != nullptr ? configPath : "(null)"));
    Service& s = TheService();
    bsp::MutexGuard guard(s.lock);
    s.notify = notify;
    if (!s.running) {
        s.running = true;
        std::thread(Run).detach();
    }
    return 0;
}

[[maybe_unused]] int Recv(const char* name, const unsigned char* data) {
    const std::string text = data != nullptr ? reinterpret_cast<const char*>(data) : "(null)";
    Record(std::string("recv ") + name + " " + text);
    Service& s = TheService();
    {
        bsp::MutexGuard guard(s.lock);
        s.queue.push_back(text);
    }
    s.wake.notify_one();
    return 0;
}

}  // namespace

#if defined(SMC_START_SmcMain)
SMC_EXPORT int SmcMain(int mode, NotifyFn notify, const char* configPath) {
    return Start("SmcMain", mode, notify, configPath);
}
#elif defined(SMC_START_SmcMainCpp)
SMC_EXPORT int SmcMainCpp(int mode, NotifyFn notify, const char* configPath) {
    return Start("SmcMainCpp", mode, notify, configPath);
}
#endif

#if defined(SMC_RECV_NativeRecvHidlData)
SMC_EXPORT int NativeRecvHidlData(const unsigned char* data) {
    return Recv("NativeRecvHidlData", data);
}
#elif defined(SMC_RECV_NativeRecvHidlDataC)
SMC_EXPORT int NativeRecvHidlDataC(const unsigned char* data) {
    return Recv("NativeRecvHidlDataC", data);
}
#endif
