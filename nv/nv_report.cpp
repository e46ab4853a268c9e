// The NV fault report to the platform's record facility.
#include "nv/nv_report.h"

#include "bsp_nv.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "platform/ftr/ftr_userspace_interface.h"

// Kinds other than the two known ones are dropped without a log entry. Nothing is returned, so a
// failed report never changes the outcome of the NV read that raised it.
void BdSendNvAbnormalToFtr(int32_t kind) {
    if (kind != bsp::nv::kNvFileUnreadable && kind != bsp::nv::kNvRecordInvalid) {
        return;
    }
    // "NV_Abnormal 1": 13 bytes, sent without the NUL.
    char text[16];
    // The returned count excludes the NUL and is passed on as the event's length, so zero or a
    // negative value must stop here.
    const int length = bsp::SprintfS(text, sizeof(text), "NV_Abnormal %d", kind);
    if (length <= 0) {
        BSP_LOGE(bsp::log::kTagNv, "BdSendNvAbnormalToFtr: format failed:%d", length);
        return;
    }
    const int result = ftr_userspace_write_errno(bsp::nv::kNvAbnormalEvent, text, length);
    if (result != 0) {
        BSP_LOGE(bsp::log::kTagNv,
                 "BdSendNvAbnormalToFtr:BdFtrReport ftr_userspace_write_errno failed:%d", result);
        return;
    }
    BSP_LOGE(bsp::log::kTagNv, "BdSendNvAbnormalToFtr:ftr report:%s success\n", text);
}
