#ifndef BSPADAPTEE_ADAPTEE_BD_BD_CHANNEL_H
#define BSPADAPTEE_ADAPTEE_BD_BD_CHANNEL_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/bsp_mutex.h"
#include "common/sync_wait.h"

// The state of the named-pipe command channel to the BD chip service: the
// three pipe descriptors, the answer buffer and the copy of the start
// answer, each with its length. Internal to the library.
//
// Their storage is BDAdaptee's class-wide members (mPipe*, mRdAckString,
// mRdAcklength, mQueryAckString, mQueryAckLength), which hosts may read; the
// library touches them only through the Channel, whose accessors require
// ChannelLock(). The lock is held for a whole operation: a power operation,
// one factory command, one RF test.
namespace bspserv::bdpipe {

inline constexpr char kCmdPipe[] = "/data/vendor/gnss/rsmc/fengeo_cmd";
inline constexpr char kWrPipe[] = "/data/vendor/gnss/rsmc/lark_smc_wr";
inline constexpr char kRdPipe[] = "/data/vendor/gnss/rsmc/lark_smc_rd";

inline constexpr size_t kAckSize = 500;
// One read takes at most this much, so the answer buffer keeps a zero byte
// at its end.
inline constexpr size_t kMaxRead = kAckSize - 1;

bsp::Mutex& ChannelLock();

enum class Pipe {
    kCmd,  // "fengeo_cmd", written: the start command to the location engine
    kWr,   // "lark_smc_wr", written: every other sentence to the chip service
    kRd,   // "lark_smc_rd", read: the chip service's answers
};

// Where the channel's state is kept.
struct ChannelStorage {
    std::atomic<int>& cmdFd;
    std::atomic<int>& wrFd;
    std::atomic<int>& rdFd;
    char (&ack)[kAckSize];
    int64_t& ackLength;
    char (&query)[kAckSize];
    int64_t& queryLength;
};

class Channel {
public:
    explicit Channel(const ChannelStorage& storage) : m_store(storage) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // -1 when the pipe is not open.
    int Fd(Pipe pipe) const REQUIRES(ChannelLock()) { return Slot(pipe).load(); }
    // Opens the pipe, closing what the slot held; false (and -1) when the
    // open fails. It never blocks: a write end whose reader is not there yet
    // is tried again until the deadline (the chip service may still be
    // starting, or be dead with its pipes left behind); a read end opens at
    // once and is waited on by every read. Both stay non-blocking, so a
    // write to a full pipe fails instead of waiting.
    bool Open(Pipe pipe, const bsp::Deadline& deadline) REQUIRES(ChannelLock());
    // The same within what is left of the operation's waiting budget.
    bool Open(Pipe pipe) REQUIRES(ChannelLock());
    // Closes the three pipes and sets them to -1.
    void CloseAll() REQUIRES(ChannelLock());

    // The chip's last answer (kAckSize bytes) and the bytes it holds: the
    // return of the last read, or the sum of a gathering's reads.
    char* Ack() REQUIRES(ChannelLock()) { return m_store.ack; }
    int64_t AckLength() const REQUIRES(ChannelLock()) { return m_store.ackLength; }
    void SetAckLength(int64_t length) REQUIRES(ChannelLock()) { m_store.ackLength = length; }
    // All kAckSize bytes zero, the length 0.
    void ClearAck() REQUIRES(ChannelLock());

    // The answer to the latest diagnostic start, kept for the factory tool.
    char* Query() REQUIRES(ChannelLock()) { return m_store.query; }
    int64_t QueryLength() const REQUIRES(ChannelLock()) { return m_store.queryLength; }
    void SetQueryLength(int64_t length) REQUIRES(ChannelLock()) { m_store.queryLength = length; }

    // The waiting budget of the operation holding the channel: 20 seconds
    // for all its waits on the chip service together (opens, answer reads,
    // timed reads), so a stalled or dead service costs the operation one
    // deadline at most. The chip's fixed pauses do not use it.
    static constexpr auto kBudget = std::chrono::seconds(bsp::Deadline::kSyncSeconds);
    bsp::WaitBudget& Budget() REQUIRES(ChannelLock()) { return m_budget; }

private:
    friend class Operation;
    std::atomic<int>& Slot(Pipe pipe) const;

    const ChannelStorage m_store;
    bsp::WaitBudget m_budget GUARDED_BY(ChannelLock());
};

// The process's one channel, over BDAdaptee's class-wide members.
Channel& TheChannel();

// The channel held for one operation (a host call, one factory command),
// with a fresh waiting budget.
class SCOPED_CAPABILITY Operation {
public:
    Operation() ACQUIRE(ChannelLock()) : m_guard(ChannelLock()) { Begin(); }
    ~Operation() RELEASE() {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    // Runs with the lock held (taken by m_guard), which the analysis does
    // not follow into a constructor.
    static void Begin() NO_THREAD_SAFETY_ANALYSIS { TheChannel().m_budget.Reset(Channel::kBudget); }

    bsp::MutexGuard m_guard;
};

}  // namespace bspserv::bdpipe

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_CHANNEL_H
