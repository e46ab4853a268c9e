// The Sirocco adapter's lifecycle, settings, firmware download and work modes.
#include "sirocco_adaptee.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <thread>

#include "adaptee/sirocco/sirocco_files.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "common/device_access.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_properties.h"

namespace bspserv {
namespace {

constexpr const char* kTag = bsp::log::kTagSirocco;

constexpr char kImagePath[] = "/odm/firmware/Sirocco.bin";
constexpr char kDefaultLogPath[] = "/data/vendor/log/sirocco_log/";
constexpr char kDefaultDumpPath[] = "/data/vendor/ramdump/sirocco/";
constexpr char kSpiNode[] = "/dev/sirocco_spi";
constexpr char kWorkModeProp[] = "vendor.sirocco_status_prop.wmode";

constexpr int32_t kWorkModeMin = 0;
constexpr int32_t kWorkModeMax = 7;
constexpr int32_t kCommercialWorkMode = 7;
constexpr int32_t kBetaWorkMode = 4;
// Taken when the settings give a count below 1.
constexpr int32_t kDefaultRetryTimes = 3;
// A settings file cannot make Init hold its caller for more attempts than this.
constexpr int32_t kMaxRetryTimes = 10;
constexpr auto kRetryWait = std::chrono::milliseconds(10);

bool IsWorkMode(int mode) {
    return mode >= kWorkModeMin && mode <= kWorkModeMax;
}

// Calls attempt(1..times) until one answers 0, waiting between attempts;
// gives the last answer.
template <typename Attempt>
int Retry(int32_t times, Attempt attempt) {
    // Stands as the answer when times is below 1 and attempt is never called; it is not 0, so
    // callers treat that case as a failure.
    int answer = -1;
    for (int32_t n = 1; n <= times; ++n) {
        answer = attempt(n);
        if (answer == 0) {
            break;
        }
        // No wait follows the last attempt: 3 failing attempts sleep twice, 20 ms in all, and the
        // maximum of 10 sleeps nine times, 90 ms, besides the time the attempts take.
        if (n < times) {
            std::this_thread::sleep_for(kRetryWait);
        }
    }
    return answer;
}

enum class KeyKind { kLogPath, kDumpPath, kRetryTimes, kCommercialMode, kBetaMode };

struct KeyRule {
    const char* name;
    KeyKind kind;
};

// Names are compared whole and with case, so each entry has to match the spelling used in the
// settings file. A new key needs an entry here and a case in ParseKeyRecord().
constexpr KeyRule kKeyRules[] = {
    {"mLogPath", KeyKind::kLogPath},       {"mDumpPath", KeyKind::kDumpPath},
    {"mRetryTimes", KeyKind::kRetryTimes}, {"mCommerialWorkMode", KeyKind::kCommercialMode},
    {"mBetaWorkMode", KeyKind::kBetaMode},
};

}  // namespace

SiroccoAdaptee::SiroccoAdaptee() {
    mIsUserCommerial = BspIsUserCommerial();
    // 7 for a commercial user, 4 otherwise. This is only the starting value: ParseKeyRecord() may
    // replace it, and GetWorkModeFromProp() falls back to whatever it holds by then.
    mDefaultWorkMode = mIsUserCommerial ? kCommercialWorkMode : kBetaWorkMode;
    // The texts are longer than a string keeps in place; without memory they
    // stay empty rather than throw out of the library.
    try {
        mImagePath = kImagePath;
        mLogPath = kDefaultLogPath;
        mDumpPath = kDefaultDumpPath;
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SiroccoAdaptee::no memory for the default paths");
    }
    BSP_LOGI(kTag, "isUserCommerial:%d workmode:%d", mIsUserCommerial, mDefaultWorkMode);
}

SiroccoAdaptee::~SiroccoAdaptee() {
    BSP_LOGI(kTag, "Destroyed sirocco adaptee");
    // Called through the pointer directly, and before the handles are reset below: the function
    // lives in one of those libraries, and its code may be unmapped once they close.
    if (m_thicketDeInit != nullptr) {
        const int answer = m_thicketDeInit();
        if (answer != 0) {
            BSP_LOGE(kTag, "THICKETDEINIT ret %d", answer);
        }
    }
    mThicketLib.reset();
    mThicketDlLib.reset();
}

int SiroccoAdaptee::PreInit() {
    struct stat st {};
    // The device node stands for the driver. Without it PreInit() ends here, with no settings
    // read, no library opened and no function bound.
    if (bsp::dev::Stat(kSpiNode, &st) != 0) {
        BSP_LOGE(kTag, "SiroccoAdaptee::spi driver %s failure", kSpiNode);
        mSpiReady = false;
        return BSP_ERR_NO_DRIVER;
    }
    mSpiReady = true;
    // The order matters: the settings may change mDefaultWorkMode, which the property read on the
    // next line uses as its fallback. Read the other way round, a mode from the settings file
    // would not reach mWorkMode.
    LoadBspSetting();
    mWorkMode = GetWorkModeFromProp();
    // A library that does not open leaves its functions unbound, which the
    // binding reports.
    (void)LoadThicketLib();
    const int result = LoadThicketApi();
    // A failed binding is returned to the caller, but the libraries opened above stay open until
    // the destructor closes them.
    if (result != BSP_SUCCESS) {
        BSP_LOGE(kTag, "SiroccoAdaptee::mandatory interface missing");
    }
    return result;
}

int SiroccoAdaptee::Init() {
    int result = BSP_SUCCESS;
    // Success here also covers a chip that is already alive and got no new image; the library is
    // initialised in both cases. Initialisation is not tried after a failed download.
    if (Download(false) != BSP_SUCCESS) {
        result = BSP_ERR_FW_DOWNLOAD;
    } else {
        BSP_LOGI(kTag, "thicketInit:true");
        result = SetThicketInit();
    }
    if (result == BSP_SUCCESS) {
        // Neither the work mode nor the paths decide the outcome.
        (void)SetWorkModeWithRetry(mWorkMode);
        BSP_LOGD(kTag, "set dump path");
        (void)SetDumpPath(mDumpPath.c_str());
        BSP_LOGD(kTag, "set log path");
        (void)SetLogPath(mLogPath.c_str());
        BSP_LOGI(kTag, "SiroccoAdaptee::Init func done:%d", BSP_SUCCESS);
        return BSP_SUCCESS;
    }
    (void)SetThicketDeInit();
    // Follows SetThicketDeInit() because that call goes through m_thicketDeInit, one of the slots
    // this step hands over for unbinding.
    DePreInit();
    BSP_LOGI(kTag, "SiroccoAdaptee::Init func done:%d", result);
    return result;
}

int SiroccoAdaptee::PostInit() {
    BSP_LOGI(kTag, "SiroccoAdaptee::PostInit done");
    return BSP_SUCCESS;
}

void SiroccoAdaptee::LoadBspSetting() {
    // ParseKeyRecord() takes std::string, so the lambda builds two strings before that method's
    // own try begins; a bad_alloc from them ends up here. Records handled before it keep their
    // effect, and the rest of the file is skipped.
    try {
        bsp::sirocco::LoadBspSetting(
            bsp::sirocco::kBspSettingsPath,
            [this](const char* key, const char* value) { ParseKeyRecord(key, value); });
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SiroccoAdaptee::parse xml failure:%s", "out of memory");
    }
}

// Starts from an element that is already parsed and feeds the same ParseKeyRecord(), so a record
// has the same effect as one read by LoadBspSetting().
void SiroccoAdaptee::LoadBspPlatformNode(tinyxml2::XMLElement* element) {
    try {
        bsp::sirocco::LoadBspPlatformNode(
            element, [this](const char* key, const char* value) { ParseKeyRecord(key, value); });
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SiroccoAdaptee::parse xml failure:%s", "out of memory");
    }
}

void SiroccoAdaptee::LoadBspKeyNode(tinyxml2::XMLElement* element) {
    try {
        bsp::sirocco::LoadBspKeyNode(
            element, [this](const char* key, const char* value) { ParseKeyRecord(key, value); });
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SiroccoAdaptee::parse xml failure:%s", "out of memory");
    }
}

// Applies one settings record. A known key ends the search at its rule, whether or not its value
// was accepted; an unknown key changes nothing and is logged. Values only land in members here:
// the work mode and the paths reach the library later, in Init().
void SiroccoAdaptee::ParseKeyRecord(const std::string& key, const std::string& value) {
    BSP_LOGI(kTag, "SiroccoAdaptee:: key:%s record:%s", key.c_str(), value.c_str());
    for (const KeyRule& rule : kKeyRules) {
        if (key != rule.name) {
            continue;
        }
        try {
            switch (rule.kind) {
                case KeyKind::kLogPath:
                    // The text is taken as it is, even when empty. If memory runs out, the string
                    // keeps its earlier value and the catch below logs the key.
                    mLogPath = value;
                    break;
                case KeyKind::kDumpPath:
                    mDumpPath = value;
                    break;
                case KeyKind::kRetryTimes: {
                    const int32_t times = bsp::text::LeadingInt(value);
                    if (times > kMaxRetryTimes) {
                        BSP_LOGE(kTag, "SiroccoAdaptee::mRetryTimes %d above the maximum, %d used",
                                 times, kMaxRetryTimes);
                    }
                    // For example 0 gives 3, 5 stays 5, and 25 gives 10 after the error line
                    // above. The result is thus at least 1, so a count from the settings lets
                    // Retry() make at least one attempt.
                    mRetryTimes = times < 1 ? kDefaultRetryTimes : std::min(times, kMaxRetryTimes);
                    break;
                }
                case KeyKind::kCommercialMode:
                case KeyKind::kBetaMode: {
                    // Each user type has its own key; the other one is ignored.
                    const bool forCommercial = rule.kind == KeyKind::kCommercialMode;
                    const int32_t mode = bsp::text::LeadingInt(value);
                    // For a commercial user, mCommerialWorkMode 5 makes 5 the default, while
                    // mBetaWorkMode 5 is skipped. An 8 or a -1 is out of range and leaves the
                    // earlier default in place without a log line.
                    if (forCommercial == mIsUserCommerial && IsWorkMode(mode)) {
                        mDefaultWorkMode = mode;
                    }
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            BSP_LOGE(kTag, "SiroccoAdaptee::no memory for key:%s", key.c_str());
        }
        return;
    }
    BSP_LOGE(kTag, "SiroccoAdaptee::Not found key value:%s", key.c_str());
}

int SiroccoAdaptee::SiroccoVerifyApiVerList(STRU_FUNC_PTR* table) {
    try {
        return bsp::sirocco::SiroccoVerifyApiVerList(bsp::sirocco::kChipDescriptionPath, table);
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SiroccoAdaptee::sirocco.xml parse failure, should be mandatory");
        BSP_LOGE(kTag, "SiroccoAdaptee::%s", "out of memory");
        // Running out of memory counts as an unusable chip description, so LoadThicketApi()
        // records the API check as failed.
        return BSP_ERR_CHIP_DESC;
    }
}

int SiroccoAdaptee::LoadApiListKeyNode(STRU_FUNC_PTR* table, tinyxml2::XMLElement* element) {
    return bsp::sirocco::LoadApiListKeyNode(table, element);
}

bool SiroccoAdaptee::VerifySiroccoApi(STRU_FUNC_PTR* table, const std::string& name) {
    return bsp::sirocco::VerifySiroccoApi(table, name.c_str());
}

int SiroccoAdaptee::Download(bool flag) {
    if (m_thicketDownload == nullptr) {
        BSP_LOGE(kTag, "download is null");
        return BSP_ERR_FW_DOWNLOAD;
    }
    // An answer of 0 means the chip is alive, and loading an image is then skipped. When the check
    // itself is not bound, the state is unknown and the download goes ahead.
    if (m_thicketCheckAlive != nullptr && m_thicketCheckAlive() == 0) {
        BSP_LOGI(kTag, "ThicketDownload sirocco still alive, not download again");
        return BSP_SUCCESS;
    }
    BSP_LOGI(kTag, "ThicketDownload sirocco dies, download img to recover");
    // The flag and the image path are the same for each attempt. The library's own answers appear
    // only in the log; the caller gets one code for every failure.
    const int answer = Retry(mRetryTimes, [&](int32_t attempt) {
        const int rc = m_thicketDownload(mImagePath.c_str(), flag);
        BSP_LOGI(kTag, "ThicketDownload img for the %d time return %d", attempt, rc);
        return rc;
    });
    if (answer == 0) {
        return BSP_SUCCESS;
    }
    BSP_LOGE(kTag, "ThicketDownload already tried three times");
    return BSP_ERR_FW_DOWNLOAD;
}

int SiroccoAdaptee::GetWorkModeFromProp() {
    int32_t mode = mDefaultWorkMode;
    try {
        mode = bsp::platform::GetIntProperty(kWorkModeProp, mDefaultWorkMode, kWorkModeMin,
                                             kWorkModeMax);
    } catch (const std::bad_alloc&) {
        // Without memory for the read, the mode is the default, just as if the property were not
        // set.
        mode = mDefaultWorkMode;
    }
    BSP_LOGI(kTag, "GetWorkModeFromProp is:%d min:%d max:%d", mode, kWorkModeMin, kWorkModeMax);
    return mode;
}

int SiroccoAdaptee::SetWorkMode() {
    // The property is read again on each call and mWorkMode keeps the new value even if the
    // library then refuses it.
    mWorkMode = GetWorkModeFromProp();
    BSP_LOGE(kTag, "Get work mode[%d] from prop", mWorkMode);
    return SetWorkModeWith(mWorkMode);
}

int SiroccoAdaptee::SetWorkModeWith(int workMode) {
    BSP_LOGI(kTag, "SetWorkModeWith:%d", workMode);
    if (m_setWorkMode == nullptr) {
        BSP_LOGE(kTag, "%s is null", "SetWorkModeWith");
        return BSP_ERR_NULL_PTR;
    }
    // Checked before the library is called, so it only ever gets modes 0 to 7 from here.
    if (!IsWorkMode(workMode)) {
        BSP_LOGE(kTag, "workmode Invalid parameter:%d", workMode);
        return BSP_ERR_FAILED;
    }
    const int answer = m_setWorkMode(workMode);
    if (answer != 0) {
        BSP_LOGE(kTag, "m_setWorkMode return %d", answer);
    }
    // A failure hands back the library's own number, not one of the BSP_ERR codes used above.
    return answer;
}

int SiroccoAdaptee::SetWorkModeWithRetry(int workMode) {
    BSP_LOGI(kTag, "SetWorkModeWithRetry:%d", workMode);
    if (m_setWorkMode == nullptr) {
        BSP_LOGE(kTag, "%s is null", "SetWorkModeWithRetry");
        return BSP_ERR_NULL_PTR;
    }
    if (!IsWorkMode(workMode)) {
        BSP_LOGE(kTag, "workmode Invalid parameter:%d", workMode);
        return BSP_ERR_FAILED;
    }
    // The pointer and the range were checked once before the loop, as neither changes between
    // attempts. After the last failure the caller gets the library's last answer.
    const int answer = Retry(mRetryTimes, [&](int32_t attempt) {
        const int rc = m_setWorkMode(workMode);
        BSP_LOGE(kTag, "m_setWorkMode return %d times:%d", rc, attempt);
        return rc;
    });
    if (answer == 0) {
        return BSP_SUCCESS;
    }
    BSP_LOGE(kTag, "SetWorkMode failure return %d", answer);
    return answer;
}

// Only writes the property; mWorkMode and the chip stay as they are. The value takes effect when
// SetWorkMode() reads it, or when PreInit() reads it and Init() then applies it.
void SiroccoAdaptee::SetWorkModeFromProp(int workMode) {
    try {
        (void)bsp::platform::SetProperty(kWorkModeProp, std::to_string(workMode));
    } catch (const std::bad_alloc&) {
        BSP_LOGE(kTag, "SetWorkModeFromProp:%d no memory", workMode);
    }
}

int SiroccoAdaptee::SiroccoRetryTimes() {
    return mRetryTimes;
}

bool SiroccoAdaptee::GetSiroccoSpiReady() {
    return mSpiReady;
}

// Same answer as GetSiroccoSpiReady(): both report what the last PreInit() found, without looking
// at the device node again.
bool SiroccoAdaptee::HasSiroccoDriver() {
    return mSpiReady;
}

}  // namespace bspserv
