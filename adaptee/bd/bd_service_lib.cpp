#include "adaptee/bd/bd_service_lib.h"

#include <dlfcn.h>

#include <new>
#include <vector>

#include "adaptee/bd/bd_signal.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"

namespace bspserv::bdlib {
namespace {

using bsp::log::kTagBD;

constexpr char kLibPath[] = "/odm/lib64/libsmc-service.so";
constexpr char kConfigPath[] = "odm/etc/rsmc/smc_cfg.json";

// Without a handle the lookup searches what the process has loaded already.
template <typename Fn>
Fn Lookup(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle != nullptr ? handle : RTLD_DEFAULT, name));
}

}  // namespace

void* LoadBdLib(void* held, BDSmcNotifyFn notify) {
    void* handle = held;
    if (handle != nullptr) {
        BSP_LOGI(kTagBD, "PreInit dlopen %s not needed", kLibPath);
    } else {
        // The service's own threads may still run in its code after the
        // handle is let go (Release), so the library stays mapped.
        bsp::dev::unique_library lib = bsp::dev::OpenLibrary(kLibPath, RTLD_NOW | RTLD_NODELETE);
        if (lib == nullptr) {
            const char* why = dlerror();  // taken first: the next dl call clears it
            BSP_LOGE(kTagBD, "PreInit dlopen %s failure", kLibPath);
            BSP_LOGE(kTagBD, "dlerror: %s", why != nullptr ? why : "(none)");
        }
        handle = lib.release();
    }

    BDSmcMainFn smcMain = Lookup<BDSmcMainFn>(handle, "SmcMain");
    if (smcMain == nullptr) {
        BSP_LOGI(kTagBD, "SMC SmcMain not defined or exported in %s\n", kLibPath);
        smcMain = Lookup<BDSmcMainFn>(handle, "SmcMainCpp");
        if (smcMain == nullptr) {
            BSP_LOGE(kTagBD, "SMC SmcMainCpp not defined or exported in %s\n", kLibPath);
            return handle;
        }
    }
    {
        // The service's threads start here and take this thread's mask:
        // they keep the driver's signal blocked as the library's own do.
        const bsp::ScopedSignalBlock block(bdsignal::DriverSignalSet());
        smcMain(1, notify, kConfigPath);
    }

    BDSmcRecvFn recv = Lookup<BDSmcRecvFn>(handle, "NativeRecvHidlData");
    if (recv == nullptr) {
        BSP_LOGI(kTagBD, "hidl recv c func is null");
        recv = Lookup<BDSmcRecvFn>(handle, "NativeRecvHidlDataC");
    }
    bdstate::Shared().recv.store(recv);
    if (recv == nullptr) {
        BSP_LOGI(kTagBD, "hidl recv cpp func is null");
        return handle;
    }
    BSP_LOGI(kTagBD, "SMC_init finish");
    return handle;
}

int NotifyMsg(int code, char* text) {
    BSP_LOGI(kTagBD, "NotifyMsg");
    const BDHandleMsgFn fn = bdstate::Shared().handleMsg.load();
    if (fn == nullptr) {
        BSP_LOGE(kTagBD, "m_HandleMsgFn is null");
        return BSP_ERR_FAILED;
    }
    fn(code, text);
    BSP_LOGI(kTagBD, "NotifyMsg succ");
    return 0;
}

int HandleData(const std::vector<unsigned char>& data) {
    BSP_LOGI(kTagBD, "HandleData enter");
    const BDSmcRecvFn recv = bdstate::Shared().recv.load();
    if (recv == nullptr) {
        BSP_LOGE(kTagBD, "g_recv is NULL");
        return BSP_ERR_FAILED;
    }
    // The receive function gets no length: a zero byte after the data keeps
    // a reader that takes it as text inside the buffer, also for no data.
    std::vector<unsigned char> bytes;
    try {
        bytes.reserve(data.size() + 1);
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTagBD, "HandleData: no memory for %zu bytes", data.size());
        return BSP_ERR_FAILED;
    }
    bytes.assign(data.begin(), data.end());
    bytes.push_back(0);
    recv(bytes.data());
    return 0;
}

}  // namespace bspserv::bdlib
