// Opening the chip host libraries and binding their functions by name.
#include "adaptee/sirocco/sirocco_binding.h"

#include <dlfcn.h>

#include <cstring>

#include "bsp_result.h"
#include "platform/bsp_log.h"

namespace bsp::sirocco {
namespace {

constexpr const char* kTag = bsp::log::kTagSirocco;

// Listed but allowed to be missing: without it the adapter always downloads.
constexpr char kOptionalFunc[] = "ThicketCheckAlive";

// Registrations that outlive a de-initialisation: the library keeps
// reporting through them.
constexpr const char* kKeptOnDeInit[] = {"SetAPRCallback", "SetFTRCallback",
                                         "SetDumpStatusQueryCallback"};

static_assert(sizeof(void*) == sizeof(void (*)()), "a looked-up address fills a function pointer");

// Stores a looked-up address (or null) in the function pointer at slot.
void Store(void* slot, void* address) {
    std::memcpy(slot, &address, sizeof(address));
}

// A null handle would make dlsym search the whole process.
void* Lookup(void* handle, const char* name) {
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

bool IsKeptOnDeInit(const char* name) {
    for (const char* kept : kKeptOnDeInit) {
        if (std::strcmp(kept, name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bsp::dev::unique_library OpenHostLibrary(const char* path) {
    bsp::dev::unique_library library = bsp::dev::OpenLibrary(path, RTLD_LAZY);
    if (!library) {
        const char* why = dlerror();  // taken first: the next dl call clears it
        BSP_LOGE(kTag, "SiroccoAdaptee::PreInit dlopen %s failure", path);
        BSP_LOGE(kTag, "dlerror: %s", why != nullptr ? why : "(none)");
    }
    return library;
}

bool BindFunctions(bspserv::STRU_FUNC_PTR* table) {
    bool complete = true;
    for (bspserv::STRU_FUNC_PTR* entry = table; entry->funcPtr != nullptr; ++entry) {
        if (entry->isSupported == 0) {
            BSP_LOGI(kTag, "SiroccoAdaptee::%s not supported by product", entry->funcName);
            continue;
        }
        void* const address = Lookup(*entry->libHandle, entry->funcName);
        Store(entry->funcPtr, address);
        if (address == nullptr) {
            BSP_LOGE(kTag, "SiroccoAdaptee::mandatory %s not found in library", entry->funcName);
            if (std::strcmp(entry->funcName, kOptionalFunc) != 0) {
                complete = false;
            }
        }
    }
    return complete;
}

int BindOne(void* funcPtr, void* const* libHandle, const char* funcName) {
    if (funcPtr == nullptr || libHandle == nullptr || funcName == nullptr) {
        return BSP_ERR_LIB_INIT;
    }
    void* const address = Lookup(*libHandle, funcName);
    Store(funcPtr, address);
    if (address != nullptr) {
        return BSP_SUCCESS;
    }
    BSP_LOGE(kTag, "SiroccoAdaptee::mandatory %s not found in library", funcName);
    return std::strcmp(funcName, kOptionalFunc) == 0 ? BSP_SUCCESS : BSP_ERR_LIB_INIT;
}

void UnbindForDeInit(bspserv::STRU_FUNC_PTR* table) {
    for (bspserv::STRU_FUNC_PTR* entry = table; entry->funcPtr != nullptr; ++entry) {
        if (!IsKeptOnDeInit(entry->funcName)) {
            Store(entry->funcPtr, nullptr);
        }
    }
}

}  // namespace bsp::sirocco
