// Input: a host frame. The first 8 bytes are msgId and msgLen, the rest the
// host's data, which need not hold msgLen bytes; a frame that is built is
// dumped, and so is the input itself read as a whole 1024-byte frame, with
// any record counts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adaptee/bd/bd_eph_relay.h"
#include "bd_eph.h"
#include "fuzz/fuzz_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int32_t head[2];
    std::memcpy(head, data, sizeof(head));
    const std::vector<unsigned char> body(data + 8, data + size);
    bspserv::EPH_MSG_RAW_DATA_ST frame;
    if (bspserv::bdeph::BuildFrame(head[0], head[1], body, &frame) == 0) {
        bspserv::EPhMsgInfoDump(&frame);
    }
    bspserv::EPH_MSG_RAW_DATA_ST raw{};
    std::memcpy(&raw, data, size < sizeof(raw) ? size : sizeof(raw));
    bspserv::EPhMsgInfoDump(&raw);
    return 0;
}
