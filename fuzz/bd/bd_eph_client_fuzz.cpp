// Input: the bytes an ephemeris client writes, frames of any header. The
// reader runs over a socket pair until the bytes end; every message it hands
// on must be one the callback may read msgLen + 1 body bytes of.
#include <android-base/unique_fd.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "adaptee/bd/bd_eph_relay.h"
#include "bd_adaptee.h"
#include "fuzz/fuzz_log.h"

namespace {

// Well within a socket pair's buffer, so the whole input is written before
// the reader starts.
constexpr size_t kMaxInput = 64 * 1024;

int OnMessage(int, int msgLen, const char* body) {
    if (msgLen < 0 || msgLen > 31) __builtin_trap();
    unsigned sum = 0;
    for (int i = 0; i <= msgLen; ++i) sum += static_cast<unsigned char>(body[i]);
    return static_cast<int>(sum & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    android::base::unique_fd client(fds[1]);
    auto conn = std::make_shared<const android::base::unique_fd>(fds[0]);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = send(client.get(), data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    shutdown(client.get(), SHUT_WR);
    bspserv::BDAdaptee::m_EphHandleMsgFn = OnMessage;
    bspserv::bdeph::RunReader(nullptr, conn);
    return 0;
}
