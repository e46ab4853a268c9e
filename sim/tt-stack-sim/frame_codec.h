#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_FRAME_CODEC_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_FRAME_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ttsim {

// The frame header as it lies on the wire, in the device's (little-endian)
// byte order.
struct WireHeader {
    uint32_t type;
    uint32_t length;
    int32_t slot;
};
static_assert(sizeof(WireHeader) == 12, "frame header is 12 bytes");
static_assert(offsetof(WireHeader, type) == 0, "type at 0");
static_assert(offsetof(WireHeader, length) == 4, "payload length at 4");
static_assert(offsetof(WireHeader, slot) == 8, "slot id at 8");

// Reads the header from the first 12 bytes of `bytes`; the caller has
// checked that they are there.
WireHeader ReadHeader(const char* bytes);

// A header alone, announcing `length` payload bytes whether or not they follow.
std::string EncodeHeader(uint32_t type, uint32_t length, int32_t slot);

}  // namespace ttsim

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_FRAME_CODEC_H
