// Opening the chip host libraries and binding their functions by name.
#include <dlfcn.h>

#include <cstring>

#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"
#include "sirocco_adaptee.h"

namespace bspserv {
namespace {

constexpr const char* kTag = bsp::log::kTagSirocco;

constexpr char kThicketLibPath[] = "/odm/lib64/libthicket.so";
constexpr char kThicketDlLibPath[] = "/odm/lib64/libthicketdl.so";

// Listed but allowed to be missing: without it the adapter always downloads.
constexpr char kOptionalFunc[] = "ThicketCheckAlive";

// Registrations that outlive a de-initialisation: the library keeps
// reporting through them.
constexpr const char* kKeptOnDeInit[] = {"SetAPRCallback", "SetFTRCallback",
                                         "SetDumpStatusQueryCallback"};

static_assert(sizeof(void*) == sizeof(void (*)()), "a looked-up address fills a function pointer");

// The address of a function-pointer member, for a binding table entry.
template <typename R, typename... Args>
void* Slot(R (*&member)(Args...)) {
    return static_cast<void*>(&member);
}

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

void SiroccoAdaptee::LibraryCloser::operator()(void* handle) const {
    bsp::dev::LibraryCloser()(handle);
}

SiroccoAdaptee::BindingTable SiroccoAdaptee::MakeBindingTable(void* const* thicketLib,
                                                              void* const* thicketDlLib) {
    // Download and initialisation are bound whatever the chip description says.
    return {{
        {Slot(m_thicketDownload), thicketDlLib, "ThicketDownload", 1},
        {Slot(m_thicketInit), thicketLib, "ThicketInit", 1},
        {Slot(m_setDumpStoragePath), thicketLib, "SetDumpStoragePath", 0},
        {Slot(m_setLogStoragePath), thicketLib, "SetLogStoragePath", 0},
        {Slot(m_setStatusCallback), thicketLib, "SetStatusCallback", 0},
        {Slot(m_setReporterCallback), thicketLib, "SetReporterCallback", 0},
        {Slot(m_sendBTStatus), thicketLib, "SendBTStatus", 0},
        {Slot(m_siroccoTest), thicketLib, "SiroccoTest", 0},
        {Slot(m_siroccoTestAsyn), thicketLib, "SiroccoTestAsyn", 0},
        {Slot(m_stopSiroccoTest), thicketLib, "StopSiroccoTest", 0},
        {Slot(m_getSiroccoTestResult), thicketLib, "GetSiroccoTestResult", 0},
        {Slot(m_thicketDeInit), thicketLib, "ThicketDeInit", 0},
        {Slot(m_getLog), thicketLib, "GetLog", 0},
        {Slot(m_setWorkMode), thicketLib, "SetWorkMode", 0},
        {Slot(m_thicketCheckAlive), thicketLib, "ThicketCheckAlive", 0},
        {Slot(m_setDumpStatusQueryCallback), thicketLib, "SetDumpStatusQueryCallback", 0},
        {Slot(m_setAPRCallback), thicketLib, "SetAPRCallback", 0},
        {Slot(m_setFTRCallback), thicketLib, "SetFTRCallback", 0},
        {Slot(m_getSiroccoInfo), thicketLib, "GetSiroccoInfo", 0},
        {Slot(m_setWorkModeByItem), thicketLib, "SetWorkModeByItem", 0},
        {Slot(m_checkBSPCrc), thicketLib, "CheckBSPCrc", 0},
        {Slot(m_requestMessage), thicketLib, "RequestMessage", 0},
        {nullptr, nullptr, nullptr, 0},
    }};
}

int SiroccoAdaptee::LoadThicketLib() {
    struct Library {
        LibraryHandle& handle;
        const char* path;
    };
    Library libraries[] = {{mThicketLib, kThicketLibPath}, {mThicketDlLib, kThicketDlLibPath}};
    for (Library& library : libraries) {
        if (library.handle) {
            BSP_LOGI(kTag, "SiroccoAdaptee::PreInit dlopen %s not needed", library.path);
            continue;
        }
        bsp::dev::unique_library opened = bsp::dev::OpenLibrary(library.path, RTLD_LAZY);
        if (!opened) {
            const char* why = dlerror();  // taken first: the next dl call clears it
            BSP_LOGE(kTag, "SiroccoAdaptee::PreInit dlopen %s failure", library.path);
            BSP_LOGE(kTag, "dlerror: %s", why != nullptr ? why : "(none)");
            return BSP_ERR_OPEN_LIB;
        }
        library.handle.reset(opened.release());
    }
    return BSP_SUCCESS;
}

int SiroccoAdaptee::LoadThicketApi() {
    void* const thicketLib = mThicketLib.get();
    void* const thicketDlLib = mThicketDlLib.get();
    BindingTable table = MakeBindingTable(&thicketLib, &thicketDlLib);
    int result = SiroccoVerifyApiVerList(table.data());
    // Everything listed that the libraries hold gets bound, even after a
    // failure, so the part of the interface that is there stays usable.
    for (STRU_FUNC_PTR& entry : table) {
        if (entry.funcPtr == nullptr) {
            break;
        }
        if (entry.isSupported == 0) {
            BSP_LOGI(kTag, "SiroccoAdaptee::%s not supported by product", entry.funcName);
            continue;
        }
        void* const address = Lookup(*entry.libHandle, entry.funcName);
        Store(entry.funcPtr, address);
        if (address == nullptr) {
            BSP_LOGE(kTag, "SiroccoAdaptee::mandatory %s not found in library", entry.funcName);
            if (std::strcmp(entry.funcName, kOptionalFunc) != 0) {
                result = BSP_ERR_CHIP_DESC;
            }
        }
    }
    if (result != BSP_SUCCESS) {
        mApiChkRsltOk = false;
    }
    return result;
}

int SiroccoAdaptee::LoadThicketEachRecord(void* funcPtr, void* const* libHandle,
                                          const char* funcName) {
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

bool SiroccoAdaptee::GetSiroccoApiChkRsltOk() {
    return mApiChkRsltOk;
}

void SiroccoAdaptee::DePreInit() {
    BSP_LOGI(kTag, "SiroccoAdaptee::DeInit");
    void* const none = nullptr;
    BindingTable table = MakeBindingTable(&none, &none);
    for (STRU_FUNC_PTR& entry : table) {
        if (entry.funcPtr != nullptr && !IsKeptOnDeInit(entry.funcName)) {
            Store(entry.funcPtr, nullptr);
        }
    }
}

}  // namespace bspserv
