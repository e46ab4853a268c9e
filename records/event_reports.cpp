// CP-abnormal events and RF measurements: a FenView event for a CP crash,
// protocol records for the RF power detection, fault, temperature and
// transmit power.
#include <cstddef>
#include <string>

#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "platform/ftr/fenview.h"
#include "records/frame_words.h"
#include "records/ftr_writer.h"
#include "ttwire/wire_records.h"

namespace bsp::records {
namespace {

inline constexpr int kCrashEventId = 901002019;
inline constexpr char kCrashEventKey[] = "F1NAME";

struct CrashText {
    int32_t crashType;
    const char* text;
};
constexpr CrashText kCrashTexts[] = {
    {1, "TT CP CRASH"},
    {2, "TT PS RESET CP"},
    {3, "TT TEST DUMP"},
};

// Strings are filled with assign and append, which the C++ library provides
// itself: no string template copy is emitted here to leak into the exports.
std::string CrashTextOf(int32_t crashType) {
    std::string text;
    for (const CrashText& entry : kCrashTexts) {
        if (entry.crashType == crashType) {
            text.assign(entry.text);
            return text;
        }
    }
    // An unlisted type keeps its number in the text: 7 gives "TT UNKNOW REASON: 7". The longest
    // int32_t takes 11 characters and a NUL, so 16 bytes are enough.
    char number[16] = {};
    SprintfS(number, sizeof(number), "%d", crashType);
    text.assign("TT UNKNOW REASON: ").append(number);
    return text;
}

// Scenes of the CP-abnormal message; each scene's data follows the scene word.
struct SceneRoute {
    int32_t scene;
    // Bytes the handler reads after the scene word. The handlers test only for null, so a value
    // smaller than what they read would let them run past the payload.
    uint32_t dataSize;
    void (*handle)(int slotId, void* data);
};
// A new scene needs only a row here, with dataSize matching the type its handler copies out. Scene
// 1 goes through a lambda because FtrAprReport takes no slot.
constexpr SceneRoute kSceneRoutes[] = {
    {1, sizeof(int32_t), [](int, void* data) { bspserv::FtrAprReport(data); }},
    {2, sizeof(PowerDetect), bspserv::FtrRfPdetRecord},
    {3, sizeof(int32_t), bspserv::FtrRfFaultRecord},
    {4, sizeof(int32_t), bspserv::FtrRftempRecord},
};

}  // namespace
}  // namespace bsp::records

namespace bspserv {

using bsp::log::kTagFtr;
namespace rec = bsp::records;

// Routes a frame by its first payload word: checks that the word is there, finds its row, checks
// that the row's data is there too, then calls the handler with a pointer just past the word. A
// scene without a row is logged and otherwise ignored.
void FtrCpAbnormalHandle(int slotId, char* frame) {
    if (frame == nullptr) {
        BSP_LOGE(kTagFtr, "TTCpAbnormalHandle error for null");
        return;
    }
    if (!rec::PayloadHolds(frame, sizeof(int32_t), "FtrCpAbnormalHandle")) {
        return;
    }
    const int32_t scene = rec::ReadFrameWord(frame, rec::kSubKindOffset);
    BSP_LOGI(kTagFtr, "FtrCpAbnormalHandle scene = %d", scene);
    for (const rec::SceneRoute& route : rec::kSceneRoutes) {
        if (route.scene != scene) {
            continue;
        }
        // The needed size counts from the start of the payload, so it includes the scene word:
        // scene 3 needs 4 + 4 = 8 bytes. A payload of 6 passes the first check and is dropped
        // here.
        if (!rec::PayloadHolds(frame, sizeof(int32_t) + route.dataSize, "FtrCpAbnormalHandle")) {
            return;
        }
        route.handle(slotId, frame + rec::kSubKindDataOffset);
        return;
    }
}

// Turns the crash word into an event with a single string entry; type 1 is reported as F1NAME with
// "TT CP CRASH". The caller must ensure that four bytes are readable at crash.
void FtrAprReport(void* crash) {
    if (crash == nullptr) {
        BSP_LOGE(kTagFtr, "FtrAprReport error for null");
        return;
    }
    const auto crashType = rec::ReadWireRecord<int32_t>(crash);
    BSP_LOGI(kTagFtr, "FtrAprReport crashType = %d", crashType);
    // The event interface takes strings; keep an allocation failure inside.
    try {
        std::string key;
        key.assign(rec::kCrashEventKey);
        FenEvent event(rec::kCrashEventId);
        event.PutString(key, rec::CrashTextOf(crashType));
        FenView::Report(event);
    } catch (...) {
        BSP_LOGE(kTagFtr, "FtrAprReport report failed");
    }
}

// Handler for scene 2. The caller must have checked that a whole PowerDetect is readable at pdet,
// as FtrCpAbnormalHandle does through dataSize.
void FtrRfPdetRecord(int slotId, void* pdet) {
    if (pdet == nullptr) {
        BSP_LOGE(kTagFtr, "FtrRfPdetRecord error for null");
        return;
    }
    const auto record = rec::ReadWireRecord<rec::PowerDetect>(pdet);
    const double target = rec::Hundredths(record.targetPower);
    const double real = rec::Hundredths(record.realPower);
    BSP_LOGI(kTagFtr, "FtrRfPdetRecord targetPower = %.2f, realPower = %.2f, arfcn = %d", target,
             real, record.arfcn);
    // The record kind leads the text, followed by target, real and arfcn; both powers are written
    // with two decimals.
    rec::WriteRecord(slotId, "%d,%.2f,%.2f,%d", rec::kRecordRfPowerDetect, target, real,
                     record.arfcn);
}

// Handler for scene 3: copies one word and writes it after the record kind, as "kind,value".
void FtrRfFaultRecord(int slotId, void* faultScene) {
    if (faultScene == nullptr) {
        BSP_LOGE(kTagFtr, "FtrRfFaultRecord error for null");
        return;
    }
    const auto value = rec::ReadWireRecord<int32_t>(faultScene);
    BSP_LOGI(kTagFtr, "FtrRfFaultRecord faultScene = %d", value);
    rec::WriteRecord(slotId, "%d,%d", rec::kRecordRfFault, value);
}

// Handler for scene 4, with the same two-field record as FtrRfFaultRecord; only the kind tells the
// two apart.
void FtrRftempRecord(int slotId, void* temperature) {
    if (temperature == nullptr) {
        BSP_LOGE(kTagFtr, "FtrRftempRecord error for null");
        return;
    }
    const auto value = rec::ReadWireRecord<int32_t>(temperature);
    BSP_LOGI(kTagFtr, "FtrRftempRecord temperature = %d", value);
    rec::WriteRecord(slotId, "%d,%d", rec::kRecordRfTemperature, value);
}

// Has no row in kSceneRoutes, so FtrCpAbnormalHandle does not reach it or check a length for it.
// Its caller must ensure that a whole TxPower is readable at txPower.
void FtrTxPowerRecord(int slotId, void* txPower) {
    if (txPower == nullptr) {
        BSP_LOGE(kTagFtr, "FtrTxPowerRecord error for null");
        return;
    }
    const auto record = rec::ReadWireRecord<rec::TxPower>(txPower);
    const double target = rec::Hundredths(record.targetPower);
    const double real = rec::Hundredths(record.realPower);
    BSP_LOGI(kTagFtr, "FtrTxPowerRecord targetPower = %.2f, realPower = %.2f, rssi = %d, arfcn = %d",
             target, real, record.rssi, record.arfcn);
    // Here rssi comes before arfcn, so arfcn is the fifth field, while in the power detection
    // record it is the fourth.
    rec::WriteRecord(slotId, "%d,%.2f,%.2f,%d,%d", rec::kRecordTxPower, target, real, record.rssi,
                     record.arfcn);
}

}  // namespace bspserv
