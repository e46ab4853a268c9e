#ifndef BSPADAPTEE_PLATFORM_CHIP_DRIVER_H
#define BSPADAPTEE_PLATFORM_CHIP_DRIVER_H

#include <android-base/unique_fd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

// One open node of a chip driver ("/dev/bd_chip"), asked one request at a
// time. On the phone it is the node itself, opened read-only and asked with
// ioctl. Off the phone it is a connection to a driver simulator that listens
// on a local socket at the mapped node path (platform/chip_driver_wire.h).
// The adapter opens a node per operation and closes it when done.
namespace bsp::platform {

class ChipDriverNode {
public:
    // Opens the node; Valid() is false (errno set) when that fails.
    static ChipDriverNode Open(const char* path);

    bool Valid() const { return m_fd.ok(); }

    // ioctl(node, number, arg): arg holds argSize bytes, read by the driver
    // and rewritten with its answer. A negative result is a failure (errno
    // set); the bytes are then left as they were.
    int Request(uint32_t number, void* arg, size_t argSize);

private:
    explicit ChipDriverNode(android::base::unique_fd fd) : m_fd(std::move(fd)) {}

    android::base::unique_fd m_fd;
};

}  // namespace bsp::platform

#endif  // BSPADAPTEE_PLATFORM_CHIP_DRIVER_H
