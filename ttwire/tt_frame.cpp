/*
 * Sums the piece sizes and checks the room before writing anything, then puts the header and the
 * pieces into the caller's buffer; the total can be read back from the header alone.
 */
#include "ttwire/tt_frame.h"

#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv::ttframe {

using bsp::log::kTagTT;

int Encode(char* out, size_t capacity, uint32_t msgType, int32_t slotId,
           std::initializer_list<Piece> pieces) {
    if (out == nullptr) {
        BSP_LOGE(kTagTT, "Construct Message buff for 0x%x is NULL", msgType);
        return BSP_ERR_NO_BUFFER;
    }
    size_t length = 0;
    for (const Piece& piece : pieces) {
        length += piece.size;
    }
    // Testing for the header first keeps the subtraction from wrapping; a 128-byte buffer takes at
    // most 116 payload bytes.
    if (capacity < kHeaderLen || length > capacity - kHeaderLen) {
        BSP_LOGE(kTagTT, "CommandConstruct memcpy_s failed");
        return BSP_ERR_SAFE_COPY;
    }
    WriteHeader(out, msgType, static_cast<uint32_t>(length), slotId);
    size_t at = kHeaderLen;
    for (const Piece& piece : pieces) {
        // An empty piece is skipped, so its data may be null; a failed copy leaves the header and
        // earlier pieces in `out`.
        if (piece.size != 0 && bsp::MemcpyS(out + at, capacity - at, piece.data, piece.size) != 0) {
            BSP_LOGE(kTagTT, "CommandConstruct memcpy_s failed");
            return BSP_ERR_SAFE_COPY;
        }
        at += piece.size;
    }
    return BSP_SUCCESS;
}

int TotalLength(const char* frame) {
    if (frame == nullptr) {
        return BSP_MISSING_VALUE;
    }
    // Added in 64 bits because a length of 4294967295 plus 12 would wrap to 11 in 32 bits.
    const uint64_t total = uint64_t{ReadHeader(frame).length} + kHeaderLen;
    return total > static_cast<uint64_t>(BSP_MISSING_VALUE) ? BSP_MISSING_VALUE
                                                            : static_cast<int>(total);
}

}  // namespace bspserv::ttframe
