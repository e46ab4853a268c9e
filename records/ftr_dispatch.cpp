// Entry to the records: TT record frames from the receive thread and fault
// events from the adapter and the host, routed to their builders.
#include "bsp_utils.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "records/frame_words.h"
#include "tt_msg_types.h"
#include "ttwire/wire_records.h"

namespace bsp::records {
namespace {

namespace ttmsg = bspserv::ttmsg;

// The one paraType that FtrUeParamererRecord turns into a record; a frame with another value is
// logged and dropped.
inline constexpr int32_t kParaTypeTxPower = 1;

// A handler gets the frame pointer just as the dispatcher received it, header included and not
// checked for null, so each handler has to make its own checks before it reads.
struct MessageRoute {
    unsigned int msgType;
    void (*handle)(int slotId, char* frame);
};
// The scan in FtrHandleDispatchMsg stops at the first match, so a second row with the same msgType
// would not be reached.
constexpr MessageRoute kMessageRoutes[] = {
    {ttmsg::kPsInitRecord, bspserv::FtrPsInitRecord},          // protocol stack initialised
    {ttmsg::kSmsRecord, bspserv::FtrSmsRecord},                // +SMSERROR
    {ttmsg::kCallRecord, bspserv::FtrCallRecord},              // +CALLERROR
    {ttmsg::kNetworkRecord, bspserv::FtrNetworkRecord},        // +OOSINFO
    {ttmsg::kCpAbnormalRecord, bspserv::FtrCpAbnormalHandle},  // CP abnormal, by scene
    {ttmsg::kUeParamRecord, bspserv::FtrUeParamererRecord},    // UE parameters, by paraType
};

// info carries no type of its own: faultId alone decides which struct the pointer is cast to.
struct FaultRoute {
    bspserv::TTFtrFaultId faultId;
    void (*handle)(int slotId, void* info);
};
// The casts are unchecked, so the sender of a fault must pass the struct that its id's row names;
// a wrong pairing still compiles. Null passes through the cast unchanged and is left to the
// builder.
constexpr FaultRoute kFaultRoutes[] = {
    {bspserv::FTR_POWER_ON,
     [](int slotId, void* info) {
         bspserv::FtrPowerOnRecord(slotId, static_cast<bspserv::MSG_POWER_ON_INFO*>(info));
     }},
    {bspserv::FTR_POWER_OFF,
     [](int slotId, void* info) {
         bspserv::FtrPowerOffRecord(slotId, static_cast<bspserv::MSG_POWER_OFF_INFO*>(info));
     }},
    {bspserv::FTR_SOCKET,
     [](int slotId, void* info) {
         bspserv::FtrSocketRecord(slotId, static_cast<bspserv::MSG_SOCKET_INFO*>(info));
     }},
    {bspserv::FTR_REJECT,
     [](int slotId, void* info) {
         bspserv::FtrRejectRecord(slotId, static_cast<bspserv::MSG_REJECT_INFO*>(info));
     }},
    {bspserv::FTR_DCXO,
     [](int slotId, void* info) { bspserv::FtrDcxoRecord(slotId, static_cast<const int*>(info)); }},
};

}  // namespace
}  // namespace bsp::records

namespace bspserv {

using bsp::log::kTagFtr;
namespace rec = bsp::records;

void FtrHandleDispatchMsg(unsigned int msgType, int slotId, char* frame) {
    BSP_LOGI(kTagFtr, "FtrHandleDispatchMsg msgType = 0x%X", msgType);
    // Checked ahead of the table, so no builder runs in factory mode, whatever the message.
    if (IsFactoryMode()) {
        BSP_LOGE(kTagFtr, "FtrHandleDispatchMsg factory mode, no need record");
        return;
    }
    for (const rec::MessageRoute& route : rec::kMessageRoutes) {
        if (route.msgType == msgType) {
            route.handle(slotId, frame);
            return;
        }
    }
}

// Reads the payload in two steps, as its length depends on its first word: first enough bytes for
// paraType, then, once the type is known, enough for the data behind it.
void FtrUeParamererRecord(int slotId, char* frame) {
    if (frame == nullptr) {
        BSP_LOGE(kTagFtr, "FtrUeParamererRecord error for null");
        return;
    }
    if (!rec::PayloadHolds(frame, sizeof(int32_t), "FtrUeParamererRecord")) {
        return;
    }
    const int32_t paraType = rec::ReadFrameWord(frame, rec::kSubKindOffset);
    BSP_LOGI(kTagFtr, "FtrUeParamererRecord paraType = %d", paraType);
    if (paraType != rec::kParaTypeTxPower) {
        return;
    }
    // The first check covered just the 4 bytes of paraType. FtrTxPowerRecord is handed a bare
    // pointer without a length, so the whole TxPower must be proved present here.
    if (!rec::PayloadHolds(frame, sizeof(int32_t) + sizeof(rec::TxPower), "FtrUeParamererRecord")) {
        return;
    }
    FtrTxPowerRecord(slotId, frame + rec::kSubKindDataOffset);
}

// Runs the builder in the caller's thread, so info has to stay valid just until this returns. An
// id without a row is logged and dropped.
void FtrFaultHandleMsg(TTFtrFaultId faultId, int slotId, void* info) {
    BSP_LOGI(kTagFtr, "FtrFaultHandleMsg faultId =%d", static_cast<int>(faultId));
    // Returning here also skips the builders' side effects: a power-on reported in factory mode
    // does not reach MarkPowerOn.
    if (IsFactoryMode()) {
        BSP_LOGE(kTagFtr, "FtrFaultHandleMsg factory mode, no need record");
        return;
    }
    for (const rec::FaultRoute& route : rec::kFaultRoutes) {
        if (route.faultId == faultId) {
            route.handle(slotId, info);
            return;
        }
    }
}

}  // namespace bspserv
