// Records of the TT modem's life cycle and link: boot state, power-on,
// power-off, a failed send, a network reject and the DCXO value sent.
#include "bsp_result.h"
#include "common/text.h"
#include "ftr_record.h"
#include "platform/bsp_log.h"
#include "records/boot_state_file.h"
#include "records/frame_words.h"
#include "records/ftr_writer.h"
#include "records/power_status.h"
#include "tt_types.h"
#include "ttwire/wire_records.h"

namespace bspserv {

using bsp::log::kTagFtr;
namespace rec = bsp::records;

// Writes the state before the time, the reverse of the log line. Both are printed unsigned, so a
// word of -1 would appear as 4294967295.
void FtrPsInitRecord(int slotId, char* frame) {
    if (frame == nullptr) {
        BSP_LOGE(kTagFtr, "FtrPsInitRecord error for null");
        return;
    }
    if (!rec::PayloadHolds(frame, sizeof(rec::PsInitPayload), "FtrPsInitRecord")) {
        return;
    }
    const auto words = rec::ReadWireRecord<rec::PsInitPayload>(frame + rec::kFrameHeaderSize);
    BSP_LOGI(kTagFtr, "FtrPsInitRecord bootTime = %d, bootState = %d", words.bootTime,
             words.bootState);
    rec::WriteRecord(slotId, "%d,%u,%u", rec::kRecordBootState,
                     static_cast<unsigned>(words.bootState), static_cast<unsigned>(words.bootTime));
}

// A power-on record is written whatever the result; the result decides what else happens before
// it.
void FtrPowerOnRecord(int slotId, MSG_POWER_ON_INFO* info) {
    if (info == nullptr) {
        return;
    }
    BSP_LOGI(kTagFtr,
             "FtrPowerOnRecord slotId=%d, result=%d, psTime=%d, socketTime= %d, smState=%d, "
             "radioState = %d",
             slotId, info->result, info->psTime, info->socketTime, info->smState, info->radioState);
    // On a chip timeout the boot state comes from TakeCpBootState instead of a frame. It goes out
    // under the same record id as in FtrPsInitRecord, with 0 as boot time, and ahead of the
    // power-on record.
    if (info->result == BSP_ERR_CHIP_TIMEOUT) {
        const int32_t bootState = rec::TakeCpBootState();
        rec::WriteRecord(slotId, "%d,%u,%u", rec::kRecordBootState,
                         static_cast<unsigned>(bootState), 0u);
    }
    // A failed power-on must not start the on-time, or the next power-off would report seconds
    // counted from it.
    if (info->result == BSP_SUCCESS) {
        rec::MarkPowerOn();
    }
    rec::WriteRecord(slotId, "%d,%d,%u,%u,%d,%d", rec::kRecordPowerOn, info->result,
                     static_cast<unsigned>(info->psTime), static_cast<unsigned>(info->socketTime),
                     info->smState, info->radioState);
}

void FtrPowerOffRecord(int slotId, MSG_POWER_OFF_INFO* info) {
    if (info == nullptr) {
        return;
    }
    BSP_LOGI(kTagFtr, "FtrPowerOffRecord slotId=%d, result=%d, time=%d, smState=%d, radioState=%d",
             slotId, info->result, info->time, info->smState, info->radioState);
    // Called for a failed power-off too, because the call also clears the pending power-on;
    // onSeconds is then 0. With a success 62600 ms after the power-on, (62600 + 500) / 1000 gives
    // 63.
    const uint32_t onSeconds = rec::TakePowerOnSeconds(info->result == BSP_SUCCESS);
    rec::WriteRecord(slotId, "%d,%d,%u,%d,%d,%u", rec::kRecordPowerOff, info->result,
                     static_cast<unsigned>(info->time), info->smState, info->radioState, onSeconds);
}

void FtrSocketRecord(int slotId, MSG_SOCKET_INFO* info) {
    if (info == nullptr) {
        return;
    }
    // The text is made from the errNum stored in info, not from the thread's current errno, which
    // other calls may have changed since the send failed.
    const bsp::text::ErrnoString errorText(info->errNum);
    BSP_LOGI(kTagFtr, "FtrSocketRecord slotId=%d, result=%d, smState=%d, errno=%d, strerr=%s",
             slotId, info->result, info->smState, info->errNum, errorText.c_str());
    // In other states the failure is left at the log line above and no record is written.
    if (info->smState == TT_SM_STATE_WORKING) {
        rec::WriteRecord(slotId, "%d,%d,%d,%s", rec::kRecordSocketFailure, info->result,
                         info->errNum, errorText.c_str());
    }
}

// A cause of 0 or BSP_MISSING_VALUE counts as no reject: it is dropped before the log line, so it
// leaves no trace at all.
void FtrRejectRecord(int slotId, MSG_REJECT_INFO* info) {
    if (info == nullptr || info->rejectCause == 0 || info->rejectCause == BSP_MISSING_VALUE) {
        return;
    }
    BSP_LOGI(kTagFtr, "FtrRejectRecord slotId=%d, rejectCause=%d, beamId=%d, arfcn=%d", slotId,
             info->rejectCause, info->beamId, info->arfcn);
    rec::WriteRecord(slotId, "%d,%d,%d,%d", rec::kRecordNetworkReject, info->rejectCause,
                     info->beamId, info->arfcn);
}

// The value is read through the pointer during the call and the pointer is not kept, so the caller
// may pass the address of a local.
void FtrDcxoRecord(int slotId, const int* dcxo) {
    if (dcxo == nullptr) {
        BSP_LOGE(kTagFtr, "FtrDcxoRecord error for null");
        return;
    }
    BSP_LOGI(kTagFtr, "FtrDcxoRecord dcxo = %d", *dcxo);
    rec::WriteRecord(slotId, "%d,%d", rec::kRecordDcxo, *dcxo);
}

}  // namespace bspserv
