#include "adaptee/bd/bd_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/device_access.h"
#include "platform/bsp_safe.h"

namespace bspserv::bdpipe {
namespace {

bsp::Mutex gChannelLock;

struct PipeRow {
    const char* path;
    int flags;
};

// In the order of Pipe.
constexpr PipeRow kPipes[] = {
    {kCmdPipe, O_WRONLY},
    {kWrPipe, O_WRONLY},
    {kRdPipe, O_RDONLY},
};

void CloseSlot(std::atomic<int>& slot) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) close(fd);
}

}  // namespace

bsp::Mutex& ChannelLock() {
    return gChannelLock;
}

std::atomic<int>& Channel::Slot(Pipe pipe) const {
    switch (pipe) {
        case Pipe::kCmd:
            return m_store.cmdFd;
        case Pipe::kWr:
            return m_store.wrFd;
        case Pipe::kRd:
            break;
    }
    return m_store.rdFd;
}

bool Channel::Open(Pipe pipe) {
    const PipeRow& row = kPipes[static_cast<int>(pipe)];
    android::base::unique_fd fd = bsp::dev::Open(row.path, row.flags);
    std::atomic<int>& slot = Slot(pipe);
    CloseSlot(slot);
    slot = fd.ok() ? fd.release() : -1;
    return slot >= 0;
}

void Channel::CloseAll() {
    CloseSlot(m_store.cmdFd);
    CloseSlot(m_store.wrFd);
    CloseSlot(m_store.rdFd);
}

void Channel::ClearAck() {
    bsp::MemsetS(m_store.ack, kAckSize, 0, kAckSize);
    m_store.ackLength = 0;
}

}  // namespace bspserv::bdpipe
