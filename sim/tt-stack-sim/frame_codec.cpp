/*
 * Converts between frame headers and their wire bytes by copying the 12-byte WireHeader as it lies
 * in memory, and builds whole frames by appending the payload behind it.
 */
#include "sim/tt-stack-sim/frame_codec.h"

#include <cstring>

#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace ttsim {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "frames are copied in host order, which must be little-endian");

WireHeader ReadHeader(const char* bytes) {
    WireHeader header;
    // Copied rather than read through a cast pointer, because a header inside a receive buffer
    // need not be aligned.
    std::memcpy(&header, bytes, sizeof(header));
    return header;
}

std::string EncodeHeader(uint32_t type, uint32_t length, int32_t slot) {
    const WireHeader header{type, length, slot};
    std::string out(sizeof(header), '\0');
    std::memcpy(out.data(), &header, sizeof(header));
    return out;
}

std::string EncodeFrame(uint32_t type, int32_t slot, const std::string& payload) {
    const WireHeader header{type, static_cast<uint32_t>(payload.size()), slot};
    std::string out;
    out.reserve(sizeof(header) + payload.size());
    out.append(reinterpret_cast<const char*>(&header), sizeof(header));
    out.append(payload);
    return out;
}

}  // namespace ttsim
