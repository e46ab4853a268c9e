/*
 * Sends ioctl-style requests to a chip driver node, with one of two implementations chosen at
 * build time. The phone build wraps open and ioctl directly. The other build connects a stream
 * socket in Open, and Request then makes one blocking exchange on it: pack the argument, send the
 * whole message, read a whole answer, check it and copy the argument back. Either way a failure
 * shows as an invalid node or a negative result.
 */
#include "platform/chip_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bsp_target.h"

#if BSPADAPTEE_ON_PHONE
#include <sys/ioctl.h>
#else
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/chip_driver_wire.h"
#include "platform/device_path.h"
#endif

namespace bsp::platform {

using android::base::unique_fd;

#if BSPADAPTEE_ON_PHONE

ChipDriverNode ChipDriverNode::Open(const char* path) {
    return ChipDriverNode(unique_fd(TEMP_FAILURE_RETRY(open(path, O_RDONLY | O_CLOEXEC))));
}

// The size goes unused because ioctl takes only a pointer; arg must be as large as the request
// number implies.
int ChipDriverNode::Request(uint32_t number, void* arg, size_t /*argSize*/) {
    return TEMP_FAILURE_RETRY(ioctl(m_fd.get(), number, arg));
}

#else

namespace {

// Not libbase's WriteFully and ReadFully: a driver that went away must not
// raise SIGPIPE in the host process (send with MSG_NOSIGNAL), and an answer
// cut short must fail with EIO, which ReadFully leaves unset.
bool SendAll(int fd, const uint8_t* data, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        // A stream socket may take fewer bytes than offered, so each pass resumes at sent: after
        // 30 of 80 bytes the next call offers the remaining 50.
        const ssize_t n = TEMP_FAILURE_RETRY(send(fd, data + sent, len - sent, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* data, size_t len) {
    size_t got = 0;
    while (got < len) {
        const ssize_t n = TEMP_FAILURE_RETRY(recv(fd, data + got, len - got, 0));
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ChipDriverNode ChipDriverNode::Open(const char* path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // With a non-null path and a real buffer, mapping fails only when the result and its NUL do
    // not fit sun_path, hence ENAMETOOLONG.
    if (path == nullptr || !MapDevicePath(path, addr.sun_path, sizeof(addr.sun_path))) {
        errno = path == nullptr ? EFAULT : ENAMETOOLONG;
        return ChipDriverNode(unique_fd());
    }
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        return ChipDriverNode(unique_fd());
    }
    // A local connect does not return EINTR with the connection pending.
    if (TEMP_FAILURE_RETRY(
            connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr))) != 0) {
        return ChipDriverNode(unique_fd());
    }
    return ChipDriverNode(std::move(fd));
}

int ChipDriverNode::Request(uint32_t number, void* arg, size_t argSize) {
    if (!m_fd.ok()) {
        errno = EBADF;
        return -1;
    }
    if (argSize > chipwire::kMaxArg || (arg == nullptr && argSize > 0)) {
        errno = EINVAL;
        return -1;
    }
    chipwire::Request req{};
    req.magic = chipwire::kRequestMagic;
    req.number = number;
    req.argLen = static_cast<uint32_t>(argSize);
    if (argSize > 0) {
        std::memcpy(req.arg, arg, argSize);
    }
    uint8_t bytes[chipwire::kMessageLen];
    std::memcpy(bytes, &req, sizeof(req));
    if (!SendAll(m_fd.get(), bytes, sizeof(bytes)) || !RecvAll(m_fd.get(), bytes, sizeof(bytes))) {
        return -1;
    }
    chipwire::Answer answer{};
    // The answer must repeat the caller's length, so the copy back fills exactly argSize bytes: 8
    // sent and 12 answered fails with EIO.
    if (!chipwire::DecodeAnswer(bytes, &answer) || answer.argLen != argSize) {
        errno = EIO;
        return -1;
    }
    if (answer.result < 0) {
        // A failed result carrying no positive error still sets errno, so the caller does not read
        // a stale value.
        errno = answer.error > 0 ? answer.error : EIO;
        return -1;
    }
    if (argSize > 0) {
        std::memcpy(arg, answer.arg, argSize);
    }
    return answer.result;
}

#endif

}  // namespace bsp::platform
