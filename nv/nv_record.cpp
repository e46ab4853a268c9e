// The calibration record's validity, its repair and its parity.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bsp_nv.h"
#include "platform/bsp_log.h"

namespace {

enum class Repair {
    kFlag,  // any non-zero byte becomes 1
    kZero,  // an out-of-range value becomes 0
};

// One checked byte: where it sits, how to read its sign, its inclusive range and its repair. The
// range decides validity for both repair kinds, but a kFlag repair does not consult it.
struct FieldRule {
    size_t offset;
    bool isSigned;
    int32_t min;
    int32_t max;
    Repair repair;
};

// Only the first four bytes are checked; initFo, voc and the rest take any value.
constexpr FieldRule kRules[] = {
    {offsetof(OryxRsmcNvme, vaild), false, 0, 1, Repair::kFlag},
    {offsetof(OryxRsmcNvme, upc1), true, -52, 102, Repair::kZero},
    {offsetof(OryxRsmcNvme, upc), true, -52, 102, Repair::kZero},
    {offsetof(OryxRsmcNvme, foVaild), false, 0, 1, Repair::kFlag},
};
// Size of the head copies that the rule offsets index, so a rule at offset 4 or beyond would run
// past them; the assertion below stops the build instead.
constexpr size_t kCheckedBytes = 4;

constexpr bool RulesStayInCheckedBytes() {
    for (const FieldRule& rule : kRules) {
        if (rule.offset >= kCheckedBytes) {
            return false;
        }
    }
    return true;
}
static_assert(RulesStayInCheckedBytes(), "a rule reaches past the checked bytes");

// The sign matters for the range test: byte 0xCC is -52 when signed, just inside the limits, but
// 204 when unsigned.
int32_t FieldValue(const FieldRule& rule, uint8_t byte) {
    return rule.isSigned ? static_cast<int32_t>(static_cast<int8_t>(byte))
                         : static_cast<int32_t>(byte);
}

bool FieldIsValid(const FieldRule& rule, uint8_t byte) {
    return IsVaildValue(FieldValue(rule, byte), rule.max, rule.min);
}

// A flag byte of 7 becomes 1. A signed byte 0xCB is -53, below the minimum, and becomes 0, while
// 0x66, which is 102, is kept.
uint8_t RepairedField(const FieldRule& rule, uint8_t byte) {
    if (rule.repair == Repair::kFlag) {
        return byte != 0 ? 1 : 0;
    }
    return FieldIsValid(rule, byte) ? byte : 0;
}

}  // namespace

// Both ends are inclusive, and max comes before min in the argument list.
bool IsVaildValue(int32_t value, int32_t max, int32_t min) {
    return min <= value && value <= max;
}

int32_t VaildValue(int32_t value, int32_t max, int32_t min, int32_t def) {
    return IsVaildValue(value, max, min) ? value : def;
}

bool IsVaildOryxRsmcNvme(const OryxRsmcNvme* nvme) {
    if (nvme == nullptr) {
        return false;
    }
    uint8_t head[kCheckedBytes];
    std::memcpy(head, nvme, sizeof(head));
    bool valid = true;
    for (const FieldRule& rule : kRules) {
        valid = valid && FieldIsValid(rule, head[rule.offset]);
    }
    return valid;
}

// Repairs the record in place but returns whether it was valid before that, so the check has to
// run first. With upc1 at 112 the result is false and upc1 becomes 0. The parity field is not
// recomputed.
bool VaildOryxRsmcNvme(OryxRsmcNvme* nvme) {
    if (nvme == nullptr) {
        return false;
    }
    const bool valid = IsVaildOryxRsmcNvme(nvme);
    uint8_t head[kCheckedBytes];
    std::memcpy(head, nvme, sizeof(head));
    for (const FieldRule& rule : kRules) {
        head[rule.offset] = RepairedField(rule, head[rule.offset]);
    }
    std::memcpy(nvme, head, sizeof(head));
    return valid;
}

// XOR of the bytes: 0x01, 0x10 and 0x01 give 0x10. Null data or a length of zero or less gives 0.
uint8_t ParityGenerate(const uint8_t* data, int32_t len) {
    uint8_t result = 0;
    if (data != nullptr) {
        for (int32_t i = 0; i < len; ++i) {
            result = static_cast<uint8_t>(result ^ data[i]);
        }
    }
    BSP_LOGI(bsp::log::kTagNv, "ParityGenerate: result = %x", static_cast<unsigned>(result));
    return result;
}
