// The Sirocco adapter's library binding and pass-through members, each a
// call of the part that does the work.
#include "adaptee/sirocco/sirocco_binding.h"
#include "adaptee/sirocco/sirocco_passthrough.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"
#include "sirocco_adaptee.h"

namespace bspserv {

namespace sirocco = bsp::sirocco;
using sirocco::Slot;

// Forwards to the closer in bsp::dev, which keeps the way a library is closed in one place.
void SiroccoAdaptee::LibraryCloser::operator()(void* handle) const {
    bsp::dev::LibraryCloser()(handle);
}

// Builds one row for each function pointer member: its slot, the address of the library handle to
// search, the symbol name, and a mark that is 1 for the two functions bound regardless. Rows hold
// the addresses of the caller's handle variables, not the handles, so a table must not outlive
// those variables. The table is passed on as a bare pointer without a length, and the all-null row
// marks its end. A new function needs a row here to be bound by LoadThicketApi() and handed over
// by DePreInit().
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
    // In order; at the first that does not open, the ones before it stay.
    const struct {
        LibraryHandle* handle;
        const char* path;
    } libraries[] = {
        {&mThicketLib, sirocco::kThicketLibPath},
        {&mThicketDlLib, sirocco::kThicketDlLibPath},
    };
    for (const auto& library : libraries) {
        // A handle kept from an earlier call is not opened again, so calling PreInit() twice does
        // not replace a library whose functions may be bound.
        if (*library.handle) {
            BSP_LOGI(bsp::log::kTagSirocco, "SiroccoAdaptee::PreInit dlopen %s not needed",
                     library.path);
            continue;
        }
        bsp::dev::unique_library opened = sirocco::OpenHostLibrary(library.path);
        if (!opened) {
            // If the first library fails, the second is not tried. A later call skips what is open
            // and starts again at the missing one.
            return BSP_ERR_OPEN_LIB;
        }
        // Ownership passes from the local handle to the member, so the library is closed once, by
        // the member.
        library.handle->reset(opened.release());
    }
    return BSP_SUCCESS;
}

int SiroccoAdaptee::LoadThicketApi() {
    // These locals exist because the table rows point at them; they have to stay in scope until
    // BindFunctions() has returned.
    void* const thicketLib = mThicketLib.get();
    void* const thicketDlLib = mThicketDlLib.get();
    BindingTable table = MakeBindingTable(&thicketLib, &thicketDlLib);
    // Works on the same table as BindFunctions() and has to come first, so that the chip
    // description is applied to the rows before they are bound.
    int result = SiroccoVerifyApiVerList(table.data());
    // Runs even when the check above failed, since download and initialisation are bound in any
    // case. A failure here replaces the earlier result, but a success does not clear it.
    if (!sirocco::BindFunctions(table.data())) {
        result = BSP_ERR_CHIP_DESC;
    }
    if (result != BSP_SUCCESS) {
        // Stays false once set: a later load that succeeds does not turn it back to true here.
        mApiChkRsltOk = false;
    }
    return result;
}

int SiroccoAdaptee::LoadThicketEachRecord(void* funcPtr, void* const* libHandle,
                                          const char* funcName) {
    return sirocco::BindOne(funcPtr, libHandle, funcName);
}

bool SiroccoAdaptee::GetSiroccoApiChkRsltOk() {
    return mApiChkRsltOk;
}

// Takes the functions out of use but leaves both libraries open. A later PreInit() therefore finds
// the handles in place and only has to bind again; closing is left to the destructor.
void SiroccoAdaptee::DePreInit() {
    BSP_LOGI(bsp::log::kTagSirocco, "SiroccoAdaptee::DeInit");
    // The rows need the address of some handle, and a null one serves for both libraries because
    // only the slots matter for unbinding.
    void* const none = nullptr;
    BindingTable table = MakeBindingTable(&none, &none);
    sirocco::UnbindForDeInit(table.data());
}

// Like the members below, this passes on the function pointer as it stands at the moment of the
// call, so a new binding takes effect from the next call.
int SiroccoAdaptee::SetDumpPath(const char* directory) {
    return sirocco::SetDumpPath(m_setDumpStoragePath, directory);
}

int SiroccoAdaptee::SetLogPath(const char* directory) {
    return sirocco::SetLogPath(m_setLogStoragePath, directory);
}

int SiroccoAdaptee::SetThicketInit() {
    return sirocco::SetThicketInit(m_thicketInit);
}

// Used by Init() to undo a failed start; the destructor calls m_thicketDeInit itself instead.
int SiroccoAdaptee::SetThicketDeInit() {
    return sirocco::SetThicketDeInit(m_thicketDeInit);
}

int SiroccoAdaptee::GetSiroccoInfo(char* buffer, int length) {
    return sirocco::GetSiroccoInfo(m_getSiroccoInfo, buffer, length);
}

int SiroccoAdaptee::GetCrcValue(unsigned char* data, int length, int* result) {
    return sirocco::GetCrcValue(m_checkBSPCrc, data, length, result);
}

int SiroccoAdaptee::SetRequestMessage(const ProtoSendMessage* request,
                                      ProtoReceiveMessage* response) {
    return sirocco::SetRequestMessage(m_requestMessage, request, response);
}

int SiroccoAdaptee::SetWorkModeByItem(int item, bool flag) {
    return sirocco::SetWorkModeByItem(m_setWorkModeByItem, item, flag);
}

int SiroccoAdaptee::SendBTStatus(bool status) {
    return sirocco::SendBTStatus(m_sendBTStatus, status);
}

int SiroccoAdaptee::SiroccoTest() {
    return sirocco::SiroccoTest(m_siroccoTest);
}

int SiroccoAdaptee::SiroccoTestAsyn(char* buffer, int length) {
    return sirocco::SiroccoTestAsyn(m_siroccoTestAsyn, buffer, length);
}

int SiroccoAdaptee::StopSiroccoTest() {
    return sirocco::StopSiroccoTest(m_stopSiroccoTest);
}

int SiroccoAdaptee::GetSiroccoTestResult() {
    return sirocco::GetSiroccoTestResult(m_getSiroccoTestResult);
}

int SiroccoAdaptee::GetLog() {
    return sirocco::GetLog(m_getLog);
}

int SiroccoAdaptee::SetStatusCallback(SiroccoStatusCallback callback) {
    return sirocco::SetStatusCallback(m_setStatusCallback, callback);
}

// Uses the same library function as SetStatusCallback(), so the two are not independent
// registrations.
int SiroccoAdaptee::RegisterCallback(SiroccoStatusCallback callback) {
    return sirocco::RegisterCallback(m_setStatusCallback, callback);
}

int SiroccoAdaptee::SetAprCallback(SiroccoErrorCallback callback) {
    return sirocco::SetAprCallback(m_setAPRCallback, callback);
}

int SiroccoAdaptee::SetReporterCallback(SiroccoErrorCallback callback) {
    return sirocco::SetReporterCallback(m_setReporterCallback, callback);
}

// Hands one callback to both the APR and the reporter functions, while SetAprCallback() and
// SetReporterCallback() each deal with one of them.
int SiroccoAdaptee::RegisterAprCallback(SiroccoErrorCallback callback) {
    return sirocco::RegisterAprCallback(m_setAPRCallback, m_setReporterCallback, callback);
}

int SiroccoAdaptee::SetFtrCallback(SiroccoErrorCallback callback) {
    return sirocco::SetFtrCallback(m_setFTRCallback, callback);
}

// Goes through the same slot as SetFtrCallback().
int SiroccoAdaptee::RegisterFtrCallback(SiroccoErrorCallback callback) {
    return sirocco::RegisterFtrCallback(m_setFTRCallback, callback);
}

int SiroccoAdaptee::SetDumpStatusQueryCallback(SiroccoDumpQueryCallback callback) {
    return sirocco::SetDumpStatusQueryCallback(m_setDumpStatusQueryCallback, callback);
}

// Goes through the same slot as SetDumpStatusQueryCallback(), so both depend on that one symbol
// being bound.
int SiroccoAdaptee::RegisterDumpCallback(SiroccoDumpQueryCallback callback) {
    return sirocco::RegisterDumpCallback(m_setDumpStatusQueryCallback, callback);
}

}  // namespace bspserv
