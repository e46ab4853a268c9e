#ifndef BSPADAPTEE_TTWIRE_TT_WIRE_H
#define BSPADAPTEE_TTWIRE_TT_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Frames exchanged with the TT protocol stack, the same in both directions:
//   offset 0  u32 message type
//   offset 4  u32 payload length (0..1012)
//   offset 8  s32 slot id (-1 for frames not tied to a slot)
//   offset 12 payload (AT text without its NUL, or binary data)
// All fields little-endian, the device's own byte order. The TT adapter
// builds and reads them; the records read the frames it hands over.
namespace bsp::ttwire {

struct FrameHeader {
    uint32_t msgType;
    uint32_t length;
    int32_t slotId;
};
static_assert(sizeof(FrameHeader) == 12, "TT frame header is 12 bytes");
static_assert(offsetof(FrameHeader, msgType) == 0, "type at offset 0");
static_assert(offsetof(FrameHeader, length) == 4, "payload length at offset 4");
static_assert(offsetof(FrameHeader, slotId) == 8, "slot id at offset 8");

inline constexpr size_t kHeaderLen = sizeof(FrameHeader);
inline constexpr size_t kMaxPayloadLen = 1012;
inline constexpr size_t kMaxFrameLen = kHeaderLen + kMaxPayloadLen;  // 1024
// A whole frame plus one byte, so a NUL can always follow a received payload.
inline constexpr size_t kRecvBufLen = kMaxFrameLen + 1;  // 1025

inline FrameHeader ReadHeader(const char* frame) {
    FrameHeader h;
    std::memcpy(&h, frame, sizeof(h));
    return h;
}

inline void WriteHeader(char* frame, uint32_t msgType, uint32_t length, int32_t slotId) {
    const FrameHeader h{msgType, length, slotId};
    std::memcpy(frame, &h, sizeof(h));
}

}  // namespace bsp::ttwire

#endif  // BSPADAPTEE_TTWIRE_TT_WIRE_H
