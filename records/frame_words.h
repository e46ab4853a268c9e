#ifndef BSPADAPTEE_RECORDS_FRAME_WORDS_H
#define BSPADAPTEE_RECORDS_FRAME_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bsp_log.h"
#include "ttwire/tt_wire.h"

// Reading the words of a received TT frame (ttwire/tt_wire.h): the words
// sit at byte offsets that need not be aligned, so they are always copied out.
namespace bsp::records {

inline constexpr size_t kFrameHeaderSize = ttwire::kHeaderLen;
// The sub-kind (scene, paraType) is the first payload word; its data follows.
inline constexpr size_t kSubKindOffset = kFrameHeaderSize;
inline constexpr size_t kSubKindDataOffset = kFrameHeaderSize + sizeof(int32_t);

// A fixed layout of fixed-width words, copied out of a byte buffer.
template <typename T>
T ReadWireRecord(const void* bytes) {
    T record;
    std::memcpy(&record, bytes, sizeof(record));
    return record;
}

inline int32_t ReadFrameWord(const char* frame, size_t offset) {
    return ReadWireRecord<int32_t>(frame + offset);
}

// The payload length the receive loop checked and read; the words behind
// it do not belong to this frame.
inline uint32_t FramePayloadLength(const char* frame) {
    return ttwire::ReadHeader(frame).length;
}

// True when the frame's payload holds at least `need` bytes; otherwise logs
// "<who> payload too short: <length>" and gives false.
inline bool PayloadHolds(const char* frame, size_t need, const char* who) {
    const uint32_t length = FramePayloadLength(frame);
    if (length < need) {
        BSP_LOGE(log::kTagFtr, "%s payload too short: %u", who, length);
        return false;
    }
    return true;
}

}  // namespace bsp::records

#endif  // BSPADAPTEE_RECORDS_FRAME_WORDS_H
