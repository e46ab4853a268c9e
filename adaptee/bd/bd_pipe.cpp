#include "adaptee/bd/bd_pipe.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "adaptee/bd/bd_sentences.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "common/fd_wait.h"
#include "common/sync_wait.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace bdpipe {
namespace {

using bsp::log::kTagBD;
using namespace bdtext;

constexpr auto kTimedRead = std::chrono::seconds(3);
constexpr auto kGatherRound = std::chrono::seconds(2);
constexpr int kPipeReadyTries = 5;
constexpr auto kPipeReadyPause = std::chrono::seconds(1);
constexpr auto kStartPause = std::chrono::seconds(3);
constexpr auto kBurstForwardPause = std::chrono::milliseconds(100);
// Reads at most of what waits in the answer pipe before an exchange.
constexpr int kMaxStaleReads = 8;

// One read of what the pipe holds, waiting for it no longer than the
// deadline (the read end is non-blocking): the read's return, or -1 with
// errno ETIMEDOUT when nothing came in time.
ssize_t ReadWithin(int fd, char* dest, size_t size, const bsp::Deadline& deadline) {
    for (;;) {
        const bsp::FdWait wait = bsp::WaitReadable(fd, deadline);
        if (wait == bsp::FdWait::kTimeout) {
            errno = ETIMEDOUT;
            return -1;
        }
        // A failed wait reads all the same and reports what the read gives.
        const ssize_t n = TEMP_FAILURE_RETRY(read(fd, dest, size));
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || wait == bsp::FdWait::kFailed) {
            return n;
        }
    }
}

bool TimedOut(ssize_t n) {
    return n < 0 && errno == ETIMEDOUT;
}

Channel& Ch() {
    return TheChannel();
}

// The held answer bytes to a factory client, then an empty buffer. With
// nothing held (no answer came, or the read failed) the tool gets "ERROR",
// never an answer of no bytes that it would wait for.
void ForwardAndClear(int sock) REQUIRES(ChannelLock()) {
    const size_t size = ForwardSize(Ch().AckLength());
    if (size == 0) {
        BSP_LOGE(kTagBD, "SendAndRcvByPipe: no answer to forward, ERROR sent");
        SendText(sock, kError);
    } else {
        SendToClient(sock, Ch().Ack(), size);
    }
    Ch().ClearAck();
}

// A read after the bytes already held, as a gathering makes it, by
// readInto(dest, room): the new count, or the read's return when it brought
// nothing.
template <typename Read>
ssize_t GatherWith(Read readInto) REQUIRES(ChannelLock()) {
    const int64_t held = Ch().AckLength();
    const ssize_t n = readInto(Ch().Ack() + GatherOffset(held), GatherRoom(held));
    if (n > 0) Ch().SetAckLength(static_cast<int64_t>(GatherOffset(held)) + n);
    return n;
}

// A gathering read that waits for bytes no longer than the deadline.
ssize_t GatherRead(int fd, const bsp::Deadline& deadline) REQUIRES(ChannelLock()) {
    return GatherWith([&](char* dest, size_t room) { return ReadWithin(fd, dest, room, deadline); });
}

// A gathering read of a pipe already found readable: it does not wait.
ssize_t GatherReadReady(int fd) REQUIRES(ChannelLock()) {
    return GatherWith(
        [fd](char* dest, size_t room) { return TEMP_FAILURE_RETRY(read(fd, dest, room)); });
}

}  // namespace

bool WriteBytes(int fd, const char* data, size_t size) {
    if (fd < 0) return false;
    // SIGPIPE is raised in the writing thread; keep it blocked for the write
    // and take the one a departed reader raised, unless one was already
    // pending before (that one belongs to someone else).
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = TEMP_FAILURE_RETRY(write(fd, data, size));
    const int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n == static_cast<ssize_t>(size);
}

bool WriteSentenceLocked(const char* text, Pipe pipe) {
    return WriteBytes(Ch().Fd(pipe), text, std::strlen(text) + 1);
}

bool SendToClient(int sock, const char* data, size_t size) {
    if (size == 0) return true;
    if (bsp::SendAllWithin(sock, data, size, bsp::Deadline::SyncFromNow())) return true;
    // A client that does not take its answer holds nobody up: it is let go,
    // and the server's next read of it sees the end.
    BSP_LOGE(kTagBD, "factory client dropped: answer not sent (%s)",
             bsp::text::ErrnoString(errno).c_str());
    shutdown(sock, SHUT_RDWR);
    return false;
}

void SendText(int sock, const char* text) {
    SendToClient(sock, text, std::strlen(text));
}

void DrainStaleLocked() {
    const int fd = Ch().Fd(Pipe::kRd);
    if (fd >= 0) {
        for (int i = 0; i < kMaxStaleReads; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            char stale[kAckSize] = {};
            const ssize_t n = TEMP_FAILURE_RETRY(read(fd, stale, kMaxRead));
            if (n <= 0) break;
            BSP_LOGE(kTagBD, "stale answer dropped: %d bytes: %s", static_cast<int>(n), stale);
        }
    }
    Ch().ClearAck();
}

bool PipeReadLocked() {
    BSP_LOGD(kTagBD, "PipeRead: pipe READ enter");
    const int fd = Ch().Fd(Pipe::kRd);
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return true;
    }
    ssize_t n = -1;
    {
        const bsp::WaitBudget::Spend wait(Ch().Budget());
        n = ReadWithin(fd, Ch().Ack(), kMaxRead, wait.When());
    }
    if (TimedOut(n)) {
        BSP_LOGE(kTagBD, "PipeRead: no answer within %d seconds", bsp::Deadline::kSyncSeconds);
        return false;
    }
    BSP_LOGD(kTagBD, "PipeRead: value of size= %zd\n", n);
    Ch().SetAckLength(n);
    if (n == -1) {
        BSP_LOGE(kTagBD, "Error reading from named pipe");
    } else if (n == 0) {
        BSP_LOGE(kTagBD, "Error Pipe closed by the other process");
    }
    return true;
}

int PipeTimeoutReadLocked() {
    const int fd = Ch().Fd(Pipe::kRd);
    BSP_LOGD(kTagBD, "PipeTimeoutRead enter, mPipeReadRsmc:%d", fd);
    if (fd == -1) {
        BSP_LOGE(kTagBD, "PipeTimeoutRead: opening named pipes fail");
        return BSP_ERR_PIPE_NOT_OPEN;
    }
    bsp::FdWait ready = bsp::FdWait::kTimeout;
    {
        // The chip's 3 seconds, or what is left of the budget if less.
        const bsp::WaitBudget::Spend wait(Ch().Budget(), kTimedRead);
        ready = bsp::WaitReadable(fd, wait.When());
    }
    switch (ready) {
        case bsp::FdWait::kFailed:
            BSP_LOGE(kTagBD, "PipeTimeoutRead: Error in select");
            return BSP_ERR_PIPE_WAIT;
        case bsp::FdWait::kTimeout:
            BSP_LOGD(kTagBD,
                     "PipeTimeoutRead: Select timeout: No message received in 3 seconds. Closing "
                     "the pipe");
            return BSP_ERR_PIPE_TIMEOUT;
        case bsp::FdWait::kReady:
            break;
    }
    BSP_LOGD(kTagBD, "PipeTimeoutRead: pipe read start");
    char* const ack = Ch().Ack();
    const ssize_t n = TEMP_FAILURE_RETRY(read(fd, ack, kMaxRead));
    Ch().SetAckLength(n);
    BSP_LOGD(kTagBD, "PipeTimeoutRead: pipe read end: pipeBytesRead = %d", static_cast<int>(n));
    if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            BSP_LOGD(kTagBD, "check pipeBytesRead = %x, i = %d",
                     static_cast<unsigned>(static_cast<unsigned char>(ack[i])), static_cast<int>(i));
        }
        BSP_LOGD(kTagBD, "PipeTimeoutRead: mRdAckString= %s", ack);
    } else {
        BSP_LOGE(kTagBD, "PipeTimeoutRead: No more data or error, exit the loop");
    }
    return 0;
}

void CheckIsPipeReadyLocked(int sock) {
    for (int attempt = 0; attempt < kPipeReadyTries; ++attempt) {
        struct stat st {};
        if (bsp::dev::Stat(kRdPipe, &st) == 0) {
            if (S_ISFIFO(st.st_mode)) {
                BSP_LOGI(kTagBD, "Named pipe exists. Opening...");
                return;
            }
            BSP_LOGI(kTagBD, "File exists but is not a named pipe. Waiting...");
        } else {
            BSP_LOGI(kTagBD, "Named pipe does not exist. Waiting...");
        }
        bsp::Pause(kPipeReadyPause);
    }
    BSP_LOGE(kTagBD, "Unable to create device node, chip startup failed");
    SendText(sock, kError);
    Ch().ClearAck();
}

void EnableHandshakeLocked(const char* retryLog) {
    Channel& ch = Ch();
    if (PipeTimeoutReadLocked() == BSP_ERR_PIPE_TIMEOUT) {
        WriteBytes(ch.Fd(Pipe::kWr), kEnableCmd, sizeof(kEnableCmd) - 1);
        ch.ClearAck();
        PipeReadLocked();
        BSP_LOGD(kTagBD, "3sec timeout try again: mRdAckString= %s", ch.Ack());
    }
    if (AnswerContains(ch.Ack(), kAckSize, kEnableTag)) return;
    BSP_LOGD(kTagBD, "$SMSTA try again: mRdAckString= %s", ch.Ack());
    if (HasDoubleReply(ch.Ack(), kAckSize)) {
        bsp::StrcpyS(ch.Ack(), kAckSize, kEnableOk);
        BSP_LOGD(kTagBD, "double reply: mRdAckString= %s", ch.Ack());
        return;
    }
    ch.ClearAck();
    WriteBytes(ch.Fd(Pipe::kWr), kEnableCmd, sizeof(kEnableCmd) - 1);
    BSP_LOGD(kTagBD, "%s", retryLog);
    PipeReadLocked();
    BSP_LOGD(kTagBD, "$SMSTA try again: mRdAckString= %s", ch.Ack());
}

void HandleDiagSrxCmdLocked() {
    BSP_LOGD(kTagBD, "HandleDiagSrxCmd enter");
    const int fd = Ch().Fd(Pipe::kRd);
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return;
    }
    // The count is read afresh each round, and never holds the channel for
    // more rounds than kMaxRxTimes.
    for (int round = 0; round < std::min(bdstate::Shared().rxTimes.load(), kMaxRxTimes); ++round) {
        bsp::FdWait wait = bsp::FdWait::kTimeout;
        {
            const bsp::WaitBudget::Spend slot(Ch().Budget(), kGatherRound);
            wait = bsp::WaitReadable(fd, slot.When());
        }
        if (wait == bsp::FdWait::kTimeout) {
            BSP_LOGD(kTagBD, "Timeout: No message received in 2 seconds. Closing the pipe");
            return;
        }
        if (wait == bsp::FdWait::kFailed) {
            // The gathering ends with what it holds; the host process goes on.
            BSP_LOGE(kTagBD, "Error in select");
            return;
        }
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: before read");
        const ssize_t n = GatherReadReady(fd);
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: pipeBytesRead = %d", static_cast<int>(n));
        if (n <= 0) {
            BSP_LOGE(kTagBD, "No more data or error, exit the loop");
            return;
        }
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: mRdAcklength = %d", static_cast<int>(Ch().AckLength()));
    }
}

void HandleSrxOffLocked(int sock) {
    BSP_LOGD(kTagBD, "HandleSrxOff: pipe READ ready");
    const int fd = Ch().Fd(Pipe::kRd);
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        // No confirmation can come: the tool is told so.
        SendText(sock, kError);
        return;
    }
    // Answers other than the confirmation are dropped, within the
    // operation's budget: a chip service that keeps talking cannot hold the
    // channel.
    for (;;) {
        ssize_t n = -1;
        {
            const bsp::WaitBudget::Spend wait(Ch().Budget());
            n = GatherRead(fd, wait.When());
        }
        if (TimedOut(n)) {
            BSP_LOGE(kTagBD, "HandleSrxOff: no confirmation within %d seconds",
                     bsp::Deadline::kSyncSeconds);
        } else {
            BSP_LOGD(kTagBD, "HandleSrxOff: pipeBytesRead = %d", static_cast<int>(n));
        }
        if (n <= 0) {
            BSP_LOGE(kTagBD, "No more data or error, exit the loop");
            // The tool is told instead of waiting for an answer that will
            // not come.
            SendText(sock, kError);
            Ch().ClearAck();
            return;
        }
        if (AnswerContains(Ch().Ack(), kAckSize, kSrxOk)) {
            ForwardAndClear(sock);
            return;
        }
        Ch().ClearAck();
        BSP_LOGD(kTagBD, "HandleSrxOff: mRdAcklength = %d", static_cast<int>(Ch().AckLength()));
    }
}

// The diagnostic start: the engine is told, the chip pipes are opened and
// the handshake's answer is kept for the factory tool. False when a pipe
// could not be opened (the tool has had "ERROR").
bool DiagStartLocked(const char* cmd, int sock) REQUIRES(ChannelLock()) {
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: send receive start/off chip diag cmd");
    Channel& ch = Ch();
    const bool cmdOpen = ch.Open(Pipe::kCmd);
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: pipe WRITE open ready");
    if (!cmdOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        SendText(sock, kError);
        return false;
    }
    WriteSentenceLocked(cmd, Pipe::kCmd);
    SendText(sock, kOk);
    CheckIsPipeReadyLocked(sock);
    bsp::Pause(kStartPause);
    const bool rdOpen = ch.Open(Pipe::kRd);
    const bool wrOpen = ch.Open(Pipe::kWr);
    if (!rdOpen || !wrOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        SendText(sock, kError);
        return false;
    }
    bsp::MemsetS(ch.Query(), kAckSize, 0, kAckSize);
    ch.SetQueryLength(0);
    EnableHandshakeLocked("$SMSTA try again: 111");
    if (bsp::StrcpyS(ch.Query(), kAckSize, ch.Ack()) == 0) {
        BSP_LOGD(kTagBD, "SendAndRcvByPipe: qurey copy suc");
        ch.SetQueryLength(static_cast<int64_t>(ForwardSize(ch.AckLength())));
    }
    return true;
}

void PipeRead() {
    const Operation op;
    PipeReadLocked();
}

int PipeTimeoutRead() {
    const Operation op;
    return PipeTimeoutReadLocked();
}

void CheckIsPipeReady(int sock) {
    const Operation op;
    CheckIsPipeReadyLocked(sock);
}

void ClearBuffer() {
    const Operation op;
    Ch().ClearAck();
}

void HandleDiagSrxCmd() {
    const Operation op;
    HandleDiagSrxCmdLocked();
}

void HandleSrxOff(int sock) {
    const Operation op;
    HandleSrxOffLocked(sock);
}

int SendAndRcvByPipe(const char* cmd, int sock) {
    if (cmd == nullptr) return 0;
    const Operation op;
    const DiagKind kind = ClassifyDiag(cmd);
    if (kind == DiagKind::kStart && !DiagStartLocked(cmd, sock)) return 0;
    // What an earlier exchange left in the answer pipe is not this
    // sentence's answer; a gathering starts from an empty buffer.
    if (kind != DiagKind::kStart && kind != DiagKind::kStop) DrainStaleLocked();
    WriteSentenceLocked(cmd);
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: diag cmd = %s", cmd);
    switch (kind) {
        case DiagKind::kStart:
            break;
        case DiagKind::kBurst:
            PipeReadLocked();
            bsp::Pause(kBurstForwardPause);
            ForwardAndClear(sock);
            BSP_LOGD(kTagBD, "SendAndRcvByPipe: send forward return value done");
            break;
        case DiagKind::kSrxOff:
            BSP_LOGD(kTagBD, "SRXoff now: diag cmd = %s", cmd);
            HandleSrxOffLocked(sock);
            BSP_LOGD(kTagBD, "SendAndRcvByPipe: send forward return value done");
            break;
        case DiagKind::kOther:
            PipeReadLocked();
            ForwardAndClear(sock);
            BSP_LOGD(kTagBD, "SendAndRcvByPipe: send forward return value done");
            break;
        case DiagKind::kSrxOn:
            HandleDiagSrxCmdLocked();
            ForwardAndClear(sock);
            BSP_LOGD(kTagBD, "SendAndRcvByPipe: send $SMSRX return value done");
            break;
        case DiagKind::kStop:
            BSP_LOGD(kTagBD, "SendAndRcvByPipe: chipset off, clean socket ");
            SendText(sock, kOk);
            WriteSentenceLocked(cmd);
            Ch().ClearAck();
            // The factory server owns the connection and closes it; ending it
            // here lets its read loop see the end without a descriptor that
            // could meanwhile belong to someone else.
            shutdown(sock, SHUT_RDWR);
            Ch().CloseAll();
            break;
    }
    return 0;
}

}  // namespace bdpipe
}  // namespace bspserv
