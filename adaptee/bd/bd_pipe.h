#ifndef BSPADAPTEE_ADAPTEE_BD_BD_PIPE_H
#define BSPADAPTEE_ADAPTEE_BD_BD_PIPE_H

#include <cstddef>
#include <cstdint>

#include "adaptee/bd/bd_channel.h"
#include "common/bsp_mutex.h"

// The named-pipe command channel's operations: writing a sentence, reading
// answers with and without a time limit, the enable handshake after a
// start, and the factory dispatcher. The power operations and the RF tests
// build on them. Internal to the library.
//
// The *Locked functions are for callers that hold ChannelLock() for their
// whole operation; the others take it themselves.
namespace bspserv::bdpipe {

// --- Pure checks: bytes in, answers out, no descriptor -------------------------

// Whether the answer text in buf (bdparse::AnswerText: ended by its first
// zero byte, or by size) contains needle.
bool AnswerContains(const char* buf, size_t size, const char* needle);

// Whether "$SMENB,OK,0" stands at any offset of the whole buffer, past zero
// bytes: a second answer brought by the same read.
bool HasDoubleReply(const char* buf, size_t size);

// The bytes forwarded to a factory client for a held length: a failed read
// (negative) forwards nothing, and never more than the buffer.
size_t ForwardSize(int64_t held);

// Where a gathering read continues and how much it may take: after the
// bytes held (a negative count is none), up to kMaxRead in all.
size_t GatherOffset(int64_t held);
size_t GatherRoom(int64_t held);

// How the factory dispatcher treats a sentence of the factory tool.
enum class DiagKind {
    kStart,   // equals "A,2": diagnostic start, then as every sentence
    kStop,    // equals "A,3": nothing read, then the channel is closed
    kSrxOn,   // contains "$SMSRX,1": answers gathered for mRxTimes rounds
    kBurst,   // contains "$SMDTX,1": one answer, forwarded 100 ms after it came
    kSrxOff,  // contains "$SMSRX,0": answers dropped until "$SMSRX,OK,1"
    kOther,   // one answer, forwarded
};
DiagKind ClassifyDiag(const char* cmd);

// --- The channel's operations ---------------------------------------------------

// One write of the bytes, retried on EINTR, on a descriptor that may be -1
// or have lost its reader: such a write fails quietly and raises no SIGPIPE.
// The result is not reported; true when every byte went.
bool WriteBytes(int fd, const char* data, size_t size);
// The text and its zero byte to a chip pipe, "lark_smc_wr" unless told
// otherwise, in one write.
bool WriteSentenceLocked(const char* text, Pipe pipe = Pipe::kWr) REQUIRES(ChannelLock());
// Bytes to a factory client within the 20-second deadline; a client that
// has gone raises no SIGPIPE. A client that does not take them in time (or
// has gone) is logged and let go: its connection is shut down, so the
// factory server's next read of it ends it. True when every byte went.
bool SendToClient(int sock, const char* data, size_t size);
// The text, without its zero byte, as SendToClient sends it.
void SendText(int sock, const char* text);

// Before an exchange: whatever already waits in the answer pipe (the late
// answer of an exchange given up) is read away and logged, and the answer
// buffer cleared, so the exchange judges only its own answer.
void DrainStaleLocked() REQUIRES(ChannelLock());

// The most 2-second rounds a "$SMSRX,1" gathering makes, whatever the
// factory tool or the class-wide count says: the channel is held for 20
// seconds at most.
inline constexpr int kMaxRxTimes = 10;

// One answer into the buffer, waiting for the chip service no longer than
// what is left of the operation's budget (bd_channel.h); false (logged, the buffer as it was) when
// none came in time. A pipe that is not open is only logged.
bool PipeReadLocked() REQUIRES(ChannelLock());
int PipeTimeoutReadLocked() REQUIRES(ChannelLock());
void CheckIsPipeReadyLocked(int sock) REQUIRES(ChannelLock());
void HandleDiagSrxCmdLocked() REQUIRES(ChannelLock());
void HandleSrxOffLocked(int sock) REQUIRES(ChannelLock());
// The handshake after a start command; retryLog is the text of its last retry.
void EnableHandshakeLocked(const char* retryLog) REQUIRES(ChannelLock());

void PipeRead() EXCLUDES(ChannelLock());
int PipeTimeoutRead() EXCLUDES(ChannelLock());
void CheckIsPipeReady(int sock) EXCLUDES(ChannelLock());
void ClearBuffer() EXCLUDES(ChannelLock());
void HandleDiagSrxCmd() EXCLUDES(ChannelLock());
void HandleSrxOff(int sock) EXCLUDES(ChannelLock());
// The factory dispatcher: a tool's sentence to the chip, the answer to sock.
int SendAndRcvByPipe(const char* cmd, int sock) EXCLUDES(ChannelLock());

}  // namespace bspserv::bdpipe

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_PIPE_H
