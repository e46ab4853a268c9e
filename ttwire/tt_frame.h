#ifndef BSPADAPTEE_TTWIRE_TT_FRAME_H
#define BSPADAPTEE_TTWIRE_TT_FRAME_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>

#include "ttwire/tt_wire.h"

// Building TT frames (layout in ttwire/tt_wire.h). Every sender builds its
// frame here; nothing in this file knows about sockets.
namespace bspserv::ttframe {

using bsp::ttwire::FrameHeader;
using bsp::ttwire::kHeaderLen;
using bsp::ttwire::kMaxFrameLen;
using bsp::ttwire::kMaxPayloadLen;
using bsp::ttwire::kRecvBufLen;
using bsp::ttwire::ReadHeader;
using bsp::ttwire::WriteHeader;

// Buffer of the synchronous requests: one whole frame.
inline constexpr size_t kSyncFrameBufLen = kMaxFrameLen;

// Outgoing frames are built in one of three buffer sizes, by payload length.
inline constexpr size_t FrameSizeClass(size_t payloadLen) {
    if (payloadLen < 116) {
        return 128;
    }
    if (payloadLen < 500) {
        return 512;
    }
    return 1024;
}

// Bytes that go behind the header, in order.
struct Piece {
    const void* data;
    size_t size;
};

// Writes the header (type, the pieces' total length, slot) and the pieces
// into `out`, which holds `capacity` bytes. 0; 1025 when there is no buffer;
// 1003 (after "CommandConstruct memcpy_s failed") when a piece is missing or
// the pieces do not fit.
int Encode(char* out, size_t capacity, uint32_t msgType, int32_t slotId,
           std::initializer_list<Piece> pieces);

// The whole length a frame announces (payload + 12); 2147483647 for no frame
// or a length beyond int.
int TotalLength(const char* frame);

// The buffer of one outgoing frame, allocated for the request and freed
// after its send.
class OutFrame {
public:
    explicit OutFrame(size_t capacity)
        : m_buf(new (std::nothrow) char[capacity]), m_capacity(m_buf ? capacity : 0) {}

    bool Allocated() const { return m_buf != nullptr; }
    int Encode(uint32_t msgType, int32_t slotId, std::initializer_list<Piece> pieces) {
        return ttframe::Encode(m_buf.get(), m_capacity, msgType, slotId, pieces);
    }
    char* Data() { return m_buf.get(); }

private:
    std::unique_ptr<char[]> m_buf;
    size_t m_capacity;
};

}  // namespace bspserv::ttframe

#endif  // BSPADAPTEE_TTWIRE_TT_FRAME_H
