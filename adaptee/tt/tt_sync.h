#ifndef BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H
#define BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "adaptee/tt/tt_frame.h"
#include "common/bsp_mutex.h"
#include "common/sync_wait.h"

// Requests that wait for their answer: the answer slot the dispatcher fills
// and a waiter reads, and the exchange that sends a request and waits on
// one (AT pass-through, RF tests, CP self-test).
namespace bspserv::tt {

class Link;

// The payload of an answer frame as text: it stops at the first NUL and
// never runs past a receive-sized buffer.
inline std::string_view AnswerText(const char* answerFrame) {
    const char* text = answerFrame + ttframe::kHeaderLen;
    return std::string_view(text, strnlen(text, ttframe::kRecvBufLen - ttframe::kHeaderLen));
}

// Watches the flag briefly before a waiter sleeps: the stack usually
// answers within tens of microseconds, and a scheduler wake-up costs more.
void SpinForAnswer(const std::atomic<bool>& ready);

// One waiter's answer: a whole frame and a NUL, the flag that says it has
// come, and the lock and condition variable that guard and signal them.
class AnswerSlot {
public:
    // `allocFailure` is logged when the buffer cannot be allocated; the slot
    // then goes on without one.
    explicit AnswerSlot(const char* allocFailure);

    // The buffer as the host may look at it (without the lock); null when
    // it could not be allocated.
    char* Buffer() { return m_storage.get(); }

    // Clears the flag before a request goes out; Arm also marks a waiter in
    // flight until Disarm.
    void Clear() EXCLUDES(m_lock);
    void Arm() EXCLUDES(m_lock);
    void Disarm() EXCLUDES(m_lock);

    // The answer: the buffer is cleared, so a NUL follows the payload; the
    // flag is set and the waiter woken also when the copy fails.
    void Deliver(const char* frame, int length) EXCLUDES(m_lock);
    // Copies a frame only while no waiter is in flight, without the flag.
    void Offer(const char* frame, int length) EXCLUDES(m_lock);
    // Copies a frame without the flag.
    void Store(const char* frame, int length) EXCLUDES(m_lock);

    // Waits for the flag until the deadline: false when it passed. Otherwise runs onAnswer(buffer
    // or null) with the lock held, so the answer cannot change while it is read.
    template <typename F>
    bool Wait(const bsp::Deadline& deadline, F&& onAnswer) EXCLUDES(m_lock);

private:
    bool CopyLocked(const char* frame, int length) REQUIRES(m_lock);

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    // Written under m_lock; atomic so a waiter can watch it while spinning.
    std::atomic<bool> m_ready{false};
    bool m_inFlight GUARDED_BY(m_lock) = false;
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
};

// One synchronous request at a time: a frame with slot -1 and the text as
// payload, then a wait of up to 20 seconds for its answer in the slot. A
// second caller waits its turn instead of taking the first one's answer.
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
    struct Armed {
        explicit Armed(AnswerSlot& slot) : m_slot(slot) { m_slot.Arm(); }
        ~Armed() { m_slot.Disarm(); }
        AnswerSlot& m_slot;
    };

    int SendRequest(const ExchangeTexts& texts, uint32_t msgType, const char* text);
    static int NoAnswerBuffer(const ExchangeTexts& texts);
    static int WaitFailed(const ExchangeTexts& texts);

    Link& m_link;
    bsp::Mutex m_turn;
    AnswerSlot m_answers;
};

template <typename F>
bool AnswerSlot::Wait(const bsp::Deadline& deadline, F&& onAnswer) {
    SpinForAnswer(m_ready);
    // The deadline is on the real-time clock, as system_clock is.
    const timespec& when = deadline.When();
    const auto until = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec)));
    bsp::MutexGuard lock(m_lock);
    while (!m_ready.load(std::memory_order_acquire)) {
        if (m_cond.wait_until(lock.Native(), until) == std::cv_status::timeout &&
            !m_ready.load(std::memory_order_acquire)) {
            return false;
        }
    }
    onAnswer(static_cast<const char*>(m_buf));
    return true;
}

template <typename F>
int SyncExchange::Run(const ExchangeTexts& texts, uint32_t msgType, const char* text, F&& onAnswer) {
    bsp::MutexGuard turn(m_turn);
    Armed armed(m_answers);
    const int sent = SendRequest(texts, msgType, text);
    if (sent != 0) {
        return sent;
    }
    int result = 0;
    const bool answered = m_answers.Wait(bsp::Deadline::SyncFromNow(), [&](const char* answerFrame) {
        result = answerFrame != nullptr ? onAnswer(answerFrame) : NoAnswerBuffer(texts);
    });
    return answered ? result : WaitFailed(texts);
}

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_SYNC_H
