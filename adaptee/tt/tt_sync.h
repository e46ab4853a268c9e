#ifndef BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H
#define BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "adaptee/tt/tt_link.h"
#include "common/bsp_mutex.h"
#include "common/sync_wait.h"
#include "ttwire/tt_frame.h"

// Requests that wait for their answer: the answer slot the dispatcher fills
// and a waiter reads, and the exchange that sends a request and waits on
// one (AT pass-through, RF tests, CP self-test).
namespace bspserv::tt {

// The payload of an answer frame as text: it stops at the first NUL and
// never runs past a receive-sized buffer.
inline std::string_view AnswerText(const char* answerFrame) {
    const char* text = answerFrame + ttframe::kHeaderLen;
    return std::string_view(text, strnlen(text, ttframe::kRecvBufLen - ttframe::kHeaderLen));
}

// Watches the flag briefly before a waiter sleeps: the stack usually
// answers within tens of microseconds, and a scheduler wake-up costs more.
void SpinForAnswer(const std::atomic<bool>& ready);

// How a wait for an answer ended.
enum class WaitEnd : uint8_t {
    kAnswer,    // the answer came
    kTimeout,   // the deadline passed
    kLinkLost,  // the connection that carried the request went down
    kNotSent,   // the request never went out
};

// One waiter's answer: a whole frame and a NUL, the flag that says it has
// come, and the lock and condition variable that guard and signal them.
//
// The stack answers the requests of a connection in order, so the next
// answer of its type after an exchange has given up is that exchange's: the
// slot remembers such exchanges (answer type, connection, a time to forget
// them) and drops their answers instead of handing them to the exchange
// that waits now. The memory is bounded, so that a request the stack never
// answers costs one exchange at most: an answer not come 20 seconds after
// its deadline is taken as never coming, so is one when the answer of a
// later request comes first, and so is that of an exchange that timed out
// after a late answer was dropped while it waited (that may have been its own).
class AnswerSlot {
public:
    // At most this many exchanges given up are remembered at once.
    static constexpr size_t kMaxLate = 4;
    // How long after its deadline an exchange's answer is still awaited.
    static constexpr std::chrono::seconds kLateWindow{20};

    // `allocFailure` is logged when the buffer cannot be allocated; the slot
    // then goes on without one.
    explicit AnswerSlot(const char* allocFailure);

    // The buffer as the host may look at it (without the lock); null when
    // it could not be allocated.
    char* Buffer() { return m_storage.get(); }

    // Clears the flag before a request goes out, whose connection SentOn
    // then tells (0: none).
    void Clear() EXCLUDES(m_lock);
    void SentOn(uint64_t connection) EXCLUDES(m_lock);

    // An exchange in flight: Expect before its request goes out, with the
    // answer type it waits for; Done when it is over. An exchange whose wait
    // timed out on connection `live` (still up) is remembered, so its late
    // answer is dropped.
    void Expect(uint32_t answerType) EXCLUDES(m_lock);
    void Done(WaitEnd end, uint64_t live) EXCLUDES(m_lock);
    // Forgets the exchanges given up on connections other than `live` (their
    // answers can no longer come) and wakes the waiter, which looks at its
    // connection again.
    void ConnectionLost(uint64_t live) EXCLUDES(m_lock);

    // An answer from the stack: dropped when it is the late answer of an
    // exchange given up, or not of the type the exchange in flight waits
    // for; else stored (the buffer is cleared, so a NUL follows the
    // payload), the flag set and the waiter woken, also when the copy fails.
    void Deliver(const char* frame, int length) EXCLUDES(m_lock);
    // Copies a frame only while no exchange is in flight, without the flag.
    void Offer(const char* frame, int length) EXCLUDES(m_lock);
    // Copies a frame without the flag.
    void Store(const char* frame, int length) EXCLUDES(m_lock);

    // Waits for the flag until the deadline, or until the connection the
    // request went on (SentOn) is no longer the link's live one. With the
    // answer, runs onAnswer(buffer or null) with the lock held, so the answer
    // cannot change while it is read.
    template <typename F>
    WaitEnd Wait(const bsp::Deadline& deadline, const Link& link, F&& onAnswer) EXCLUDES(m_lock);

private:
    struct Late {
        uint32_t answerType;
        uint64_t connection;
        bsp::Deadline forgetAt;
    };

    bool CopyLocked(const char* frame, int length) REQUIRES(m_lock);
    // True when the frame is a late answer (then dropped, with the entries
    // before it, whose answers never came).
    bool TakeLateLocked(uint32_t type) REQUIRES(m_lock);
    void PushLateLocked(const Late& late) REQUIRES(m_lock);
    void PopLateLocked() REQUIRES(m_lock);
    static bool LinkLost(const Link& link, uint64_t connection);

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    // Written under m_lock; atomic so a waiter can watch it while spinning.
    std::atomic<bool> m_ready{false};
    bool m_inFlight GUARDED_BY(m_lock) = false;
    uint32_t m_expectType GUARDED_BY(m_lock) = 0;
    uint64_t m_sentOn GUARDED_BY(m_lock) = 0;
    // A late answer was dropped while the exchange in flight waited.
    bool m_lateDropped GUARDED_BY(m_lock) = false;
    Late m_late[kMaxLate] GUARDED_BY(m_lock) = {};
    size_t m_lateHead GUARDED_BY(m_lock) = 0;
    size_t m_lateCount GUARDED_BY(m_lock) = 0;
    const std::unique_ptr<char[]> m_storage;
    char* const m_buf PT_GUARDED_BY(m_lock);
};

// The log lines of one kind of exchange.
struct ExchangeTexts {
    const char* enter;
    const char* nullText;     // a missing request text (1004); may be null
    const char* sendData;     // "<sendData><text>" before sending; null: no line
    const char* noFrameBuf;   // 1019
    const char* buildFailed;  // 1003, after "CommandConstruct memcpy_s failed"
    const char* sendFailed;   // the send's code
    const char* waitFailed;   // 1029
    const char* noAnswerBuf;  // 1025
    const char* linkLost;     // 1029: the connection went down during the wait
    const char* refused;      // 1029: called on the receive thread
};

// One synchronous request at a time: a frame with slot -1 and the text as
// payload, then a wait of up to 20 seconds for its answer in the slot. A
// second caller waits its turn instead of taking the first one's answer.
// The receive thread cannot wait: its caller would have to read the answer
// itself, so an exchange asked for there is refused at once.
class SyncExchange {
public:
    explicit SyncExchange(Link& link);

    AnswerSlot& Answers() { return m_answers; }

    // 0 or the code of onAnswer(answerFrame), which runs with the answer
    // locked; else 1003, 1004, 1019, 1025, 1026, 1029 or the send's code.
    template <typename F>
    int Run(const ExchangeTexts& texts, uint32_t msgType, const char* text, F&& onAnswer)
        EXCLUDES(m_turn);

private:
    // The exchange in flight in the slot until it goes out of scope.
    class InFlight {
    public:
        InFlight(AnswerSlot& slot, const Link& link, uint32_t answerType)
            : m_slot(slot), m_link(link) {
            m_slot.Expect(answerType);
        }
        ~InFlight() { m_slot.Done(end, m_link.LiveConnection()); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        WaitEnd end = WaitEnd::kNotSent;

    private:
        AnswerSlot& m_slot;
        const Link& m_link;
    };

    int SendRequest(const ExchangeTexts& texts, uint32_t msgType, const char* text,
                    uint64_t* connection);
    static int Refused(const ExchangeTexts& texts);
    static int NoAnswerBuffer(const ExchangeTexts& texts);
    static int WaitFailed(const ExchangeTexts& texts);
    static int LinkLost(const ExchangeTexts& texts);

    Link& m_link;
    bsp::Mutex m_turn;
    AnswerSlot m_answers;
};

template <typename F>
WaitEnd AnswerSlot::Wait(const bsp::Deadline& deadline, const Link& link, F&& onAnswer) {
    SpinForAnswer(m_ready);
    bsp::MutexGuard lock(m_lock);
    while (!m_ready.load(std::memory_order_acquire)) {
        // An answer that came before the link went is still the answer.
        if (LinkLost(link, m_sentOn)) {
            return WaitEnd::kLinkLost;
        }
        if (bsp::WaitUntil(m_cond, lock.Native(), deadline) == std::cv_status::timeout &&
            !m_ready.load(std::memory_order_acquire)) {
            return WaitEnd::kTimeout;
        }
    }
    onAnswer(static_cast<const char*>(m_buf));
    return WaitEnd::kAnswer;
}

template <typename F>
int SyncExchange::Run(const ExchangeTexts& texts, uint32_t msgType, const char* text, F&& onAnswer) {
    if (m_link.OnReceiveThread()) {
        return Refused(texts);
    }
    bsp::MutexGuard turn(m_turn);
    // The stack answers on the request's type + 1.
    InFlight inFlight(m_answers, m_link, msgType + 1);
    uint64_t connection = 0;
    const int sent = SendRequest(texts, msgType, text, &connection);
    if (sent != 0) {
        return sent;
    }
    m_answers.SentOn(connection);
    int result = 0;
    inFlight.end =
        m_answers.Wait(bsp::Deadline::SyncFromNow(), m_link, [&](const char* answerFrame) {
            result = answerFrame != nullptr ? onAnswer(answerFrame) : NoAnswerBuffer(texts);
        });
    switch (inFlight.end) {
        case WaitEnd::kAnswer:
            return result;
        case WaitEnd::kLinkLost:
            return LinkLost(texts);
        case WaitEnd::kTimeout:
        case WaitEnd::kNotSent:
            break;
    }
    return WaitFailed(texts);
}

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H
