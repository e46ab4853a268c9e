#ifndef BSPADAPTEE_NV_NV_REPORT_H
#define BSPADAPTEE_NV_NV_REPORT_H

#include <cstdint>

// The kinds of BdSendNvAbnormalToFtr.
namespace bsp::nv {

enum NvAbnormalKind : int32_t {
    kNvFileUnreadable = 1,
    kNvRecordInvalid = 2,
};

// The error event the reports go under.
inline constexpr int kNvAbnormalEvent = 904211487;

}  // namespace bsp::nv

#endif  // BSPADAPTEE_NV_NV_REPORT_H
