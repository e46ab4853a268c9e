// Input: one frame in the receive buffer, up to 1025 bytes, its header not
// trusted. Behind a frame of up to 1024 bytes the buffer holds a NUL, as the
// receive loop leaves it; a 1025-byte one must be refused. Every incoming
// route is reached: the host callback, the record dispatch, the two waiters
// and the drop.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_log.h"
#include "fuzz/tt/tt_fuzz_adapter.h"

namespace {

constexpr size_t kRecvBufLen = 1025;
size_t g_size = 0;

int OnMsg(bool, unsigned int type, char* frame) {
    // What a host does: read the header, then the payload it announces,
    // within what arrived.
    uint32_t header[3];
    std::memcpy(header, frame, sizeof(header));
    if (header[0] != type) {
        __builtin_trap();
    }
    const size_t len = header[1] < g_size - 12 ? header[1] : g_size - 12;
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i) {
        sum += static_cast<unsigned char>(frame[12 + i]);
    }
    return static_cast<int>(sum & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bspserv::TTAdaptee* tt = bspfuzz::TtAdapter(&OnMsg);
    if (tt == nullptr) {
        return 0;
    }
    if (size > kRecvBufLen) {
        size = kRecvBufLen;
    }
    char* buf = tt->GetSocketRecvBuf();
    std::memset(buf, 0, kRecvBufLen);
    std::memcpy(buf, data, size);
    g_size = size;
    tt->MsgDispatch(buf, static_cast<int>(size));
    return 0;
}
