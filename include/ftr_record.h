#ifndef BSPADAPTEE_FTR_RECORD_H
#define BSPADAPTEE_FTR_RECORD_H

#include <cstdint>

#include "bsp_export.h"

namespace bspserv {

// Fault events; each comes with a pointer to its info record.
enum TTFtrFaultId : int32_t {
    FTR_POWER_ON = 0,   // MSG_POWER_ON_INFO
    FTR_POWER_OFF = 1,  // MSG_POWER_OFF_INFO
    FTR_SOCKET = 2,     // MSG_SOCKET_INFO
    FTR_REJECT = 3,     // MSG_REJECT_INFO
    FTR_DCXO = 4,       // one int32_t DCXO value
};

struct MSG_POWER_ON_INFO {
    int32_t result;
    int32_t psTime;
    int32_t socketTime;
    int32_t smState;
    int32_t radioState;
};

struct MSG_POWER_OFF_INFO {
    int32_t result;
    int32_t time;
    int32_t smState;
    int32_t radioState;
};

struct MSG_SOCKET_INFO {
    int32_t result;
    int32_t errNum;
    int32_t smState;
};

struct MSG_REJECT_INFO {
    int32_t rejectCause;
    int32_t beamId;
    int32_t arfcn;
};

// Dispatchers: TT record frames from the receive thread, fault events from
// the adapter and the host.
BSP_EXPORT void FtrHandleDispatchMsg(unsigned int msgType, int slotId, char* frame);
BSP_EXPORT void FtrFaultHandleMsg(TTFtrFaultId faultId, int slotId, void* info);
BSP_EXPORT void FtrWriteToProtocol(int slotId, unsigned char type, const unsigned char* text);
BSP_EXPORT void SetPowerStatusInfoInit();
BSP_EXPORT void FtrUeParamererRecord(int slotId, char* frame);

// Unsolicited error indications.
BSP_EXPORT void FtrSmsRecord(int slotId, char* frame);
BSP_EXPORT void FtrCallRecord(int slotId, char* frame);
BSP_EXPORT void FtrNetworkRecord(int slotId, char* frame);

// Power, socket, reject, DCXO and boot records.
BSP_EXPORT void FtrPsInitRecord(int slotId, char* frame);
BSP_EXPORT void FtrPowerOnRecord(int slotId, MSG_POWER_ON_INFO* info);
BSP_EXPORT void FtrPowerOffRecord(int slotId, MSG_POWER_OFF_INFO* info);
BSP_EXPORT void FtrSocketRecord(int slotId, MSG_SOCKET_INFO* info);
BSP_EXPORT void FtrRejectRecord(int slotId, MSG_REJECT_INFO* info);
BSP_EXPORT void FtrDcxoRecord(int slotId, const int* dcxo);

// Event reports.
BSP_EXPORT void FtrCpAbnormalHandle(int slotId, char* frame);
BSP_EXPORT void FtrAprReport(void* crash);
BSP_EXPORT void FtrRfPdetRecord(int slotId, void* pdet);
BSP_EXPORT void FtrRfFaultRecord(int slotId, void* faultScene);
BSP_EXPORT void FtrRftempRecord(int slotId, void* temperature);
BSP_EXPORT void FtrTxPowerRecord(int slotId, void* txPower);

}  // namespace bspserv

#endif  // BSPADAPTEE_FTR_RECORD_H
