// Input: what a factory client sends, as a list of reads: each a length
// byte and that many bytes (cut to the 199 bytes one read takes), the first
// being the command code. Every read is dispatched as HandleClient does,
// with the answers going to a socket pair that is drained after each. NV
// commands work on a file under a device root of this process; the chip
// pipes and the driver are not there, so those commands fail at once.
// Starting the chip ("A,2") waits seconds for pipes that never come, so a
// start is skipped.
#include <android-base/unique_fd.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adaptee/bd/bd_factory.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsStart(const char* buf) {
    const uint8_t code = static_cast<uint8_t>(buf[0]);
    return (code == 0x10 || code == 0x12 || code == 0x13) && std::strcmp(buf + 1, "A,2") == 0;
}

void Drain(int fd) {
    char sink[1024];
    while (recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bspfuzz::DeviceRoot({"/mnt/vendor/persist/oryx_sat"});
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    android::base::unique_fd tool(fds[0]);
    android::base::unique_fd server(fds[1]);
    size_t pos = 0;
    while (pos < size) {
        size_t len = data[pos++];
        if (len == 0) continue;
        len = len < size - pos ? len : size - pos;
        char buf[bspserv::bdfactory::kReceiveBuffer] = {};
        const size_t n =
            len < bspserv::bdfactory::kMaxCommand ? len : bspserv::bdfactory::kMaxCommand;
        std::memcpy(buf, data + pos, n);
        pos += len;
        if (n == 0 || IsStart(buf)) continue;
        bspserv::bdfactory::Dispatch(buf, server.get());
        Drain(tool.get());
    }
    return 0;
}
