/*
 * Opens, stores and closes the descriptors of the three named pipes and clears the answer buffer,
 * all in storage the Channel only refers to. Opening works on a local descriptor, retried while a
 * write end has no reader, and then puts it into the pipe's slot. Callers hold ChannelLock()
 * throughout; an Operation takes it and refills the waiting budget that the one-argument Open()
 * draws on.
 */
#include "adaptee/bd/bd_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/device_access.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv::bdpipe {
namespace {

bsp::Mutex gChannelLock;

// Between two tries of a write end that has no reader yet.
constexpr auto kOpenRetryPause = std::chrono::milliseconds(50);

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
    // The slot reads -1 before the descriptor is closed, so nobody can pick up a number the system
    // may already have reused. A second call finds -1 and closes nothing.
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

bool Channel::Open(Pipe pipe, const bsp::Deadline& deadline) {
    const PipeRow& row = kPipes[static_cast<int>(pipe)];
    android::base::unique_fd fd = bsp::dev::Open(row.path, row.flags | O_NONBLOCK);
    // ENXIO: nobody reads the pipe yet.
    while (!fd.ok() && errno == ENXIO && !deadline.Expired()) {
        // The pause is cut to the time left: with 30 ms remaining it sleeps 30 ms, not 50.
        bsp::Pause(std::min<std::chrono::nanoseconds>(
            kOpenRetryPause, std::chrono::nanoseconds(deadline.RemainingNs())));
        fd = bsp::dev::Open(row.path, row.flags | O_NONBLOCK);
    }
    if (!fd.ok() && errno == ENXIO) {
        BSP_LOGE(bsp::log::kTagBD, "%s: nobody opened the other end within %d seconds", row.path,
                 bsp::Deadline::kSyncSeconds);
    }
    std::atomic<int>& slot = Slot(pipe);
    // The old descriptor goes even if the new open failed, so the slot then ends at -1 and not at
    // a stale pipe.
    CloseSlot(slot);
    slot = fd.ok() ? fd.release() : -1;
    return slot >= 0;
}

bool Channel::Open(Pipe pipe) {
    const bsp::WaitBudget::Spend wait(m_budget);
    return Open(pipe, wait.When());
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
