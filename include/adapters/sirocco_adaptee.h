#ifndef BSPADAPTEE_SIROCCO_ADAPTEE_H
#define BSPADAPTEE_SIROCCO_ADAPTEE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bsp_export.h"
#include "chip_adaptee.h"
#include "sirocco_types.h"  // the chip host library's types and the host's callbacks

namespace tinyxml2 {
class XMLElement;
}

namespace bspserv {

// Adapter of the Sirocco chip. The host creates and destroys it; it runs on
// the caller's thread and must not be called from two threads at once.
class BSP_EXPORT SiroccoAdaptee : public ChipAdaptee {
public:
    SiroccoAdaptee();
    ~SiroccoAdaptee() override;
    int PreInit() override;
    int Init() override;
    int PostInit() override;
    void DePreInit();

    // Settings and chip description files. Only regular files are read, and
    // opening them never blocks: a FIFO or device at the path counts as a
    // missing file. The loaders take tinyxml2's element as the document
    // hands it out (not const), null for none, and walk it and its following
    // siblings.
    void LoadBspSetting();
    // The Platform elements: the first of module "Sirocco" has its keys applied.
    void LoadBspPlatformNode(tinyxml2::XMLElement* element);
    // The key elements of a Platform: each valid one goes to ParseKeyRecord.
    void LoadBspKeyNode(tinyxml2::XMLElement* element);
    void ParseKeyRecord(const std::string& key, const std::string& value);
    int SiroccoVerifyApiVerList(STRU_FUNC_PTR* table);
    // The key elements of the chip description: marks the table's entries;
    // 0 when a key element with a name was met, else 1015.
    int LoadApiListKeyNode(STRU_FUNC_PTR* table, tinyxml2::XMLElement* element);
    bool VerifySiroccoApi(STRU_FUNC_PTR* table, const std::string& name);

    // Chip host library binding.
    int LoadThicketLib();
    int LoadThicketApi();
    int LoadThicketEachRecord(void* funcPtr, void* const* libHandle, const char* funcName);
    bool GetSiroccoApiChkRsltOk();

    // Firmware, initialisation and work modes.
    int Download(bool flag);
    int SetThicketInit();
    int SetThicketDeInit();
    int GetWorkModeFromProp();
    int SetWorkMode();
    int SetWorkModeWith(int workMode);
    int SetWorkModeWithRetry(int workMode);
    void SetWorkModeFromProp(int workMode);
    int SetWorkModeByItem(int item, bool flag);
    // Attempts of a download and of a work-mode setting: 3, or the settings
    // file's "mRetryTimes" (below 1 gives 3; above 10 gives 10, with an
    // error line, so a settings file cannot hold Init for ever).
    int SiroccoRetryTimes();
    bool GetSiroccoSpiReady();
    bool HasSiroccoDriver();

    // Pass-throughs to the chip host library.
    int SetDumpPath(const char* directory);
    int SetLogPath(const char* directory);
    int GetSiroccoInfo(char* buffer, int length);
    int GetCrcValue(unsigned char* data, int length, int* result);
    int SetRequestMessage(const ProtoSendMessage* request, ProtoReceiveMessage* response);
    int SendBTStatus(bool status);
    int SiroccoTest();
    int SiroccoTestAsyn(char* buffer, int length);
    int StopSiroccoTest();
    int GetSiroccoTestResult();
    int GetLog();

    // Host callback registrations.
    int RegisterCallback(SiroccoStatusCallback callback);
    int SetStatusCallback(SiroccoStatusCallback callback);
    int RegisterAprCallback(SiroccoErrorCallback callback);
    int SetAprCallback(SiroccoErrorCallback callback);
    int SetReporterCallback(SiroccoErrorCallback callback);
    int RegisterFtrCallback(SiroccoErrorCallback callback);
    int SetFtrCallback(SiroccoErrorCallback callback);
    int RegisterDumpCallback(SiroccoDumpQueryCallback callback);
    int SetDumpStatusQueryCallback(SiroccoDumpQueryCallback callback);

    SiroccoAdaptee(const SiroccoAdaptee&) = delete;
    SiroccoAdaptee& operator=(const SiroccoAdaptee&) = delete;

private:
    struct LibraryCloser {
        BSP_HIDDEN void operator()(void* handle) const;
    };
    using LibraryHandle = std::unique_ptr<void, LibraryCloser>;
    // The 22 bindable functions and the terminating entry, in binding order.
    using BindingTable = std::array<STRU_FUNC_PTR, 23>;
    BSP_HIDDEN BindingTable MakeBindingTable(void* const* thicketLib, void* const* thicketDlLib);

    std::string mImagePath;
    std::string mLogPath;
    std::string mDumpPath;
    int32_t mWorkMode = 8;  // no mode chosen yet
    int32_t mDefaultWorkMode;
    int32_t mRetryTimes = 3;
    bool mIsUserCommerial;
    bool mApiChkRsltOk = true;
    bool mSpiReady = false;
    LibraryHandle mThicketLib;
    LibraryHandle mThicketDlLib;

    int (*m_thicketDownload)(const char* imagePath, bool flag) = nullptr;
    int (*m_thicketCheckAlive)() = nullptr;
    int (*m_thicketInit)(int mode) = nullptr;
    int (*m_setDumpStoragePath)(const char* directory) = nullptr;
    int (*m_setLogStoragePath)(const char* directory) = nullptr;
    int (*m_setStatusCallback)(SiroccoStatusCallback callback) = nullptr;
    int (*m_setReporterCallback)(SiroccoErrorCallback callback) = nullptr;
    int (*m_setAPRCallback)(SiroccoErrorCallback callback) = nullptr;
    int (*m_setFTRCallback)(SiroccoErrorCallback callback) = nullptr;
    int (*m_sendBTStatus)(bool status) = nullptr;
    int (*m_siroccoTest)() = nullptr;
    int (*m_siroccoTestAsyn)(char** resultText, int length) = nullptr;
    int (*m_stopSiroccoTest)() = nullptr;
    int (*m_getSiroccoTestResult)() = nullptr;
    int (*m_thicketDeInit)() = nullptr;
    int (*m_getLog)() = nullptr;
    int (*m_setWorkMode)(int workMode) = nullptr;
    int (*m_setDumpStatusQueryCallback)(SiroccoDumpQueryCallback callback) = nullptr;
    int (*m_getSiroccoInfo)(char* buffer, int length) = nullptr;
    int (*m_setWorkModeByItem)(int item, bool flag) = nullptr;
    int (*m_checkBSPCrc)(unsigned char* data, int length, int* result) = nullptr;
    int (*m_requestMessage)(const ProtoSendMessage* request,
                            ProtoReceiveMessage* response) = nullptr;
};

}  // namespace bspserv

#endif  // BSPADAPTEE_SIROCCO_ADAPTEE_H
