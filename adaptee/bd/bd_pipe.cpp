#include "adaptee/bd/bd_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bd_adaptee.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace bdpipe {
namespace {

using bsp::log::kTagBD;
using Clock = std::chrono::steady_clock;

constexpr int kTimedReadMs = 3000;
constexpr int kGatherRoundMs = 2000;
constexpr int kPipeReadyTries = 5;
constexpr auto kPipeReadyPause = std::chrono::seconds(1);
constexpr auto kStartPause = std::chrono::seconds(3);
constexpr auto kBurstForwardPause = std::chrono::milliseconds(100);

constexpr char kOk[] = "OK";
constexpr char kError[] = "ERROR";

bsp::Mutex gChannelLock;

enum class WaitResult { kReady, kTimeout, kFailed };

// Waits until fd is readable, at most ms; an interrupted wait goes on with
// the time left.
WaitResult WaitReadable(int fd, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc > 0) return (p.revents & POLLNVAL) != 0 ? WaitResult::kFailed : WaitResult::kReady;
        if (rc == 0) return WaitResult::kTimeout;
        if (errno != EINTR) return WaitResult::kFailed;
    }
}

ssize_t ReadInto(int fd, char* dest, size_t size) {
    return TEMP_FAILURE_RETRY(read(fd, dest, size));
}

char* Ack() {
    return BDAdaptee::mRdAckString;
}

void SendText(int sock, const char* text) {
    SendToClient(sock, text, std::strlen(text));
}

// The held answer bytes to a factory client, then an empty buffer.
void ForwardAndClear(int sock) REQUIRES(ChannelLock()) {
    SendToClient(sock, Ack(), ForwardSize(BDAdaptee::mRdAcklength));
    ClearBufferLocked();
}

void ClosePipe(std::atomic<int>& slot) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) close(fd);
}

}  // namespace

bsp::Mutex& ChannelLock() {
    return gChannelLock;
}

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

bool WriteSentenceLocked(const char* text) {
    return WriteBytes(BDAdaptee::mPipeWriteRsmc, text, std::strlen(text) + 1);
}

bool OpenPipeLocked(std::atomic<int>& slot, const char* path, int flags) {
    android::base::unique_fd fd = bsp::dev::Open(path, flags);
    ClosePipe(slot);
    slot = fd.ok() ? fd.release() : -1;
    return slot >= 0;
}

void SendToClient(int sock, const char* data, size_t size) {
    if (size > 0) (void)TEMP_FAILURE_RETRY(send(sock, data, size, MSG_NOSIGNAL));
}

void ClosePipesLocked() {
    ClosePipe(BDAdaptee::mPipeWriteCmd);
    ClosePipe(BDAdaptee::mPipeWriteRsmc);
    ClosePipe(BDAdaptee::mPipeReadRsmc);
}

void ClearBufferLocked() {
    bsp::MemsetS(Ack(), kAckSize, 0, kAckSize);
    BDAdaptee::mRdAcklength = 0;
}

void PipeReadLocked() {
    BSP_LOGD(kTagBD, "PipeRead: pipe READ enter");
    const int fd = BDAdaptee::mPipeReadRsmc;
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return;
    }
    const ssize_t n = ReadInto(fd, Ack(), kMaxRead);
    BSP_LOGD(kTagBD, "PipeRead: value of size= %zd\n", n);
    BDAdaptee::mRdAcklength = n;
    if (n == -1) {
        BSP_LOGE(kTagBD, "Error reading from named pipe");
    } else if (n == 0) {
        BSP_LOGE(kTagBD, "Error Pipe closed by the other process");
    }
}

int PipeTimeoutReadLocked() {
    const int fd = BDAdaptee::mPipeReadRsmc;
    BSP_LOGD(kTagBD, "PipeTimeoutRead enter, mPipeReadRsmc:%d", fd);
    if (fd == -1) {
        BSP_LOGE(kTagBD, "PipeTimeoutRead: opening named pipes fail");
        return BSP_ERR_PIPE_NOT_OPEN;
    }
    switch (WaitReadable(fd, kTimedReadMs)) {
        case WaitResult::kFailed:
            BSP_LOGE(kTagBD, "PipeTimeoutRead: Error in select");
            return BSP_ERR_PIPE_WAIT;
        case WaitResult::kTimeout:
            BSP_LOGD(kTagBD,
                     "PipeTimeoutRead: Select timeout: No message received in 3 seconds. Closing "
                     "the pipe");
            return BSP_ERR_PIPE_TIMEOUT;
        case WaitResult::kReady:
            break;
    }
    BSP_LOGD(kTagBD, "PipeTimeoutRead: pipe read start");
    const ssize_t n = ReadInto(fd, Ack(), kMaxRead);
    BDAdaptee::mRdAcklength = n;
    BSP_LOGD(kTagBD, "PipeTimeoutRead: pipe read end: pipeBytesRead = %d", static_cast<int>(n));
    if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            BSP_LOGD(kTagBD, "check pipeBytesRead = %x, i = %d",
                     static_cast<unsigned>(static_cast<unsigned char>(Ack()[i])),
                     static_cast<int>(i));
        }
        BSP_LOGD(kTagBD, "PipeTimeoutRead: mRdAckString= %s", Ack());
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
        std::this_thread::sleep_for(kPipeReadyPause);
    }
    BSP_LOGE(kTagBD, "Unable to create device node, chip startup failed");
    SendText(sock, kError);
    ClearBufferLocked();
}

void EnableHandshakeLocked(const char* retryLog) {
    if (PipeTimeoutReadLocked() == BSP_ERR_PIPE_TIMEOUT) {
        WriteBytes(BDAdaptee::mPipeWriteRsmc, kEnableCmd, sizeof(kEnableCmd) - 1);
        ClearBufferLocked();
        PipeReadLocked();
        BSP_LOGD(kTagBD, "3sec timeout try again: mRdAckString= %s", Ack());
    }
    if (AnswerContains(Ack(), kAckSize, kEnableTag)) return;
    BSP_LOGD(kTagBD, "$SMSTA try again: mRdAckString= %s", Ack());
    if (HasDoubleReply(Ack(), kAckSize)) {
        bsp::StrcpyS(Ack(), kAckSize, kEnableOk);
        BSP_LOGD(kTagBD, "double reply: mRdAckString= %s", Ack());
        return;
    }
    ClearBufferLocked();
    WriteBytes(BDAdaptee::mPipeWriteRsmc, kEnableCmd, sizeof(kEnableCmd) - 1);
    BSP_LOGD(kTagBD, "%s", retryLog);
    PipeReadLocked();
    BSP_LOGD(kTagBD, "$SMSTA try again: mRdAckString= %s", Ack());
}

void HandleDiagSrxCmdLocked() {
    BSP_LOGD(kTagBD, "HandleDiagSrxCmd enter");
    const int fd = BDAdaptee::mPipeReadRsmc;
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return;
    }
    for (int round = 0; round < BDAdaptee::mRxTimes; ++round) {
        const WaitResult wait = WaitReadable(fd, kGatherRoundMs);
        if (wait == WaitResult::kTimeout) {
            BSP_LOGD(kTagBD, "Timeout: No message received in 2 seconds. Closing the pipe");
            return;
        }
        if (wait == WaitResult::kFailed) {
            // The gathering ends with what it holds; the host process goes on.
            BSP_LOGE(kTagBD, "Error in select");
            return;
        }
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: before read");
        const int64_t held = BDAdaptee::mRdAcklength;
        const ssize_t n = ReadInto(fd, Ack() + GatherOffset(held), GatherRoom(held));
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: pipeBytesRead = %d", static_cast<int>(n));
        if (n <= 0) {
            BSP_LOGE(kTagBD, "No more data or error, exit the loop");
            return;
        }
        BDAdaptee::mRdAcklength = static_cast<int64_t>(GatherOffset(held)) + n;
        BSP_LOGD(kTagBD, "HandleDiagSrxCmd: mRdAcklength = %d",
                 static_cast<int>(BDAdaptee::mRdAcklength));
    }
}

void HandleSrxOffLocked(int sock) {
    BSP_LOGD(kTagBD, "HandleSrxOff: pipe READ ready");
    const int fd = BDAdaptee::mPipeReadRsmc;
    if (fd == -1) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        return;
    }
    for (;;) {
        const int64_t held = BDAdaptee::mRdAcklength;
        const ssize_t n = ReadInto(fd, Ack() + GatherOffset(held), GatherRoom(held));
        BSP_LOGD(kTagBD, "HandleSrxOff: pipeBytesRead = %d", static_cast<int>(n));
        if (n <= 0) {
            BSP_LOGE(kTagBD, "No more data or error, exit the loop");
            return;
        }
        BDAdaptee::mRdAcklength = static_cast<int64_t>(GatherOffset(held)) + n;
        if (AnswerContains(Ack(), kAckSize, kSrxOk)) {
            ForwardAndClear(sock);
            return;
        }
        ClearBufferLocked();
        BSP_LOGD(kTagBD, "HandleSrxOff: mRdAcklength = %d",
                 static_cast<int>(BDAdaptee::mRdAcklength));
    }
}

// The diagnostic start: the engine is told, the chip pipes are opened and
// the handshake's answer is kept for the factory tool. False when a pipe
// could not be opened (the tool has had "ERROR").
bool DiagStartLocked(const char* cmd, int sock) REQUIRES(ChannelLock()) {
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: send receive start/off chip diag cmd");
    const bool cmdOpen = OpenPipeLocked(BDAdaptee::mPipeWriteCmd, kCmdPipe, O_WRONLY);
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: pipe WRITE open ready");
    if (!cmdOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        SendText(sock, kError);
        return false;
    }
    WriteBytes(BDAdaptee::mPipeWriteCmd, cmd, std::strlen(cmd) + 1);
    SendText(sock, kOk);
    CheckIsPipeReadyLocked(sock);
    std::this_thread::sleep_for(kStartPause);
    const bool rdOpen = OpenPipeLocked(BDAdaptee::mPipeReadRsmc, kRdPipe, O_RDONLY);
    const bool wrOpen = OpenPipeLocked(BDAdaptee::mPipeWriteRsmc, kWrPipe, O_WRONLY);
    if (!rdOpen || !wrOpen) {
        BSP_LOGE(kTagBD, "opening named pipes fail");
        SendText(sock, kError);
        return false;
    }
    bsp::MemsetS(BDAdaptee::mQueryAckString, kAckSize, 0, kAckSize);
    BDAdaptee::mQueryAckLength = 0;
    EnableHandshakeLocked("$SMSTA try again: 111");
    if (bsp::StrcpyS(BDAdaptee::mQueryAckString, kAckSize, Ack()) == 0) {
        BSP_LOGD(kTagBD, "SendAndRcvByPipe: qurey copy suc");
        BDAdaptee::mQueryAckLength = static_cast<int64_t>(ForwardSize(BDAdaptee::mRdAcklength));
    }
    return true;
}

void PipeRead() {
    bsp::MutexGuard lock(ChannelLock());
    PipeReadLocked();
}

int PipeTimeoutRead() {
    bsp::MutexGuard lock(ChannelLock());
    return PipeTimeoutReadLocked();
}

void CheckIsPipeReady(int sock) {
    bsp::MutexGuard lock(ChannelLock());
    CheckIsPipeReadyLocked(sock);
}

void ClearBuffer() {
    bsp::MutexGuard lock(ChannelLock());
    ClearBufferLocked();
}

void HandleDiagSrxCmd() {
    bsp::MutexGuard lock(ChannelLock());
    HandleDiagSrxCmdLocked();
}

void HandleSrxOff(int sock) {
    bsp::MutexGuard lock(ChannelLock());
    HandleSrxOffLocked(sock);
}

int SendAndRcvByPipe(const char* cmd, int sock) {
    if (cmd == nullptr) return 0;
    bsp::MutexGuard lock(ChannelLock());
    const DiagKind kind = ClassifyDiag(cmd);
    if (kind == DiagKind::kStart && !DiagStartLocked(cmd, sock)) return 0;
    WriteSentenceLocked(cmd);
    BSP_LOGD(kTagBD, "SendAndRcvByPipe: diag cmd = %s", cmd);
    switch (kind) {
        case DiagKind::kStart:
            break;
        case DiagKind::kBurst:
            PipeReadLocked();
            std::this_thread::sleep_for(kBurstForwardPause);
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
            ClearBufferLocked();
            // The factory server owns the connection and closes it; ending it
            // here lets its read loop see the end without a descriptor that
            // could meanwhile belong to someone else.
            shutdown(sock, SHUT_RDWR);
            ClosePipesLocked();
            break;
    }
    return 0;
}

}  // namespace bdpipe
}  // namespace bspserv
