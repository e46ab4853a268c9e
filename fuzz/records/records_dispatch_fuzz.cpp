// Arbitrary payloads in each of the six TT record messages, framed as the
// receive loop leaves them: header, payload, one NUL behind and nothing more.
// The first input byte picks the message type.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftr_record.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kRecordTypes[] = {0x1050b, 0x1050d, 0x1050e, 0x1050f, 0x10510, 0x10513};
constexpr size_t kMaxPayload = 1012;
// The stand-ins append every record; empty their files now and then so that
// a long run does not fill the disk.
constexpr unsigned kRunsPerTruncate = 2048;
constexpr const char* kWrittenFiles[] = {"/data/log/ftr/protocol.log",
                                         "/data/log/fenview/events.log"};

void PutLe32(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    bspfuzz::DeviceRoot();
    return 0;
}

// The replay runs without the initializer: the root is made on first use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = bspfuzz::DeviceRoot();
    if (size == 0) {
        return 0;
    }
    const uint32_t type = kRecordTypes[data[0] % (sizeof(kRecordTypes) / sizeof(kRecordTypes[0]))];
    const size_t payloadSize = size - 1 > kMaxPayload ? kMaxPayload : size - 1;

    std::vector<char> frame(12 + payloadSize + 1);
    PutLe32(frame.data(), type);
    PutLe32(frame.data() + 4, static_cast<uint32_t>(payloadSize));
    PutLe32(frame.data() + 8, 0);
    if (payloadSize > 0) {
        std::memcpy(frame.data() + 12, data + 1, payloadSize);
    }
    frame.back() = '\0';
    bspserv::FtrHandleDispatchMsg(type, 0, frame.data());

    static unsigned runs = 0;
    if (++runs % kRunsPerTruncate == 0) {
        for (const char* file : kWrittenFiles) {
            if (truncate((root + file).c_str(), 0) != 0 && errno != ENOENT) {
                std::perror("truncate");
            }
        }
    }
    return 0;
}
