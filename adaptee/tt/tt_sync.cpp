/*
 * Sends one request over the link and hands its answer to the thread that asked. Run, a template
 * in the header, takes the turn, marks the slot in flight, has SendRequest build and send the
 * frame, then waits until Deliver has stored a matching frame and set the flag. The callbacks at
 * the end of the file then read the buffer while m_lock is held. A small ring of exchanges given
 * up decides which frames Deliver drops first. Expect must come before the send, as the answer may
 * arrive before SentOn is called.
 */
#include "adaptee/tt/tt_sync.h"

#include <strings.h>

#include <string>

#include "adaptee/tt/tt_core.h"
#include "adaptee/tt/tt_link.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "tt_msg_types.h"

namespace bspserv::tt {
namespace {

using bsp::log::kTagTT;

// The longest a waiter burns CPU; after it Wait falls back to sleeping on the condition variable.
constexpr auto kAnswerSpin = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// A dial number or an SMS PDU passed through as AT text stays out of the
// log like those of the dial and SMS requests: the command's name is logged,
// the rest shows as "****".
const char* SecretPrefix(const char* text) {
    // Matched without regard to case; the table's spelling is what gets logged, so "atd123" shows
    // as "ATD****".
    static constexpr const char* kSecretCommands[] = {"ATD", "AT+CMGS="};
    for (const char* prefix : kSecretCommands) {
        if (strncasecmp(text, prefix, strlen(prefix)) == 0) {
            return prefix;
        }
    }
    return nullptr;
}

}  // namespace

// Returns nothing: the flag may be set or the time may be up, so Wait checks the flag again under
// the lock.
void SpinForAnswer(const std::atomic<bool>& ready) {
    // The clock is read only now and then: on some machines it costs more
    // than the flag check itself.
    constexpr unsigned kChecksPerClockRead = 64;
    const auto end = std::chrono::steady_clock::now() + kAnswerSpin;
    for (unsigned i = 1; !ready.load(std::memory_order_acquire); ++i) {
        // The counter starts at 1, so the first clock read comes at check 64, the next at 128; an
        // answer already there costs no read in the loop.
        if (i % kChecksPerClockRead == 0 && std::chrono::steady_clock::now() >= end) {
            return;
        }
        CpuRelax();
    }
}

// A failed allocation leaves null instead of throwing. m_buf copies the pointer from m_storage, so
// m_storage must stay declared before it.
AnswerSlot::AnswerSlot(const char* allocFailure)
    : m_storage(new (std::nothrow) char[ttframe::kRecvBufLen]()), m_buf(m_storage.get()) {
    if (m_buf == nullptr && allocFailure != nullptr) {
        BSP_LOGE(kTagTT, "%s", allocFailure);
    }
}

void AnswerSlot::Clear() {
    bsp::MutexGuard lock(m_lock);
    m_ready.store(false, std::memory_order_relaxed);
    m_sentOn = 0;
}

// Done remembers an exchange only if this was set to a connection, so a request whose send failed
// leaves no entry behind.
void AnswerSlot::SentOn(uint64_t connection) {
    bsp::MutexGuard lock(m_lock);
    m_sentOn = connection;
}

// Lowers the flag of the previous exchange, or Wait would return at once with its answer. The ring
// of late entries is kept, as those answers may still arrive during this exchange.
void AnswerSlot::Expect(uint32_t answerType) {
    bsp::MutexGuard lock(m_lock);
    m_ready.store(false, std::memory_order_relaxed);
    m_inFlight = true;
    m_expectType = answerType;
    m_sentOn = 0;
    m_lateDropped = false;
}

void AnswerSlot::Done(WaitEnd end, uint64_t live) {
    bsp::MutexGuard lock(m_lock);
    // Given up on a connection still up: its answer may yet come. Not so
    // when a late answer was dropped while it waited: that may have been its
    // own (the stack never answered the earlier one), and remembering it
    // would make the next exchange lose its answer in turn, and so on.
    if (end == WaitEnd::kTimeout && m_sentOn != 0 && m_sentOn == live && !m_lateDropped) {
        // Timed out on connection 7 with 7 still live: remembered for kLateWindow from now. With 8
        // live instead, nothing is kept, since the answer went down with connection 7.
        PushLateLocked(Late{m_expectType, m_sentOn, bsp::Deadline::After(kLateWindow)});
    }
    m_inFlight = false;
    m_expectType = 0;
    m_sentOn = 0;
    m_lateDropped = false;
}

// Empties the ring and puts back the entries of the live connection in their old order: with
// entries on 3, 4, 3 and 4 live, only the middle one stays. The ring is empty before the pushes,
// so none of them evicts an entry.
void AnswerSlot::ConnectionLost(uint64_t live) {
    {
        bsp::MutexGuard lock(m_lock);
        size_t kept = 0;
        Late keep[kMaxLate];
        for (; m_lateCount > 0; PopLateLocked()) {
            if (m_late[m_lateHead].connection == live) {
                keep[kept++] = m_late[m_lateHead];
            }
        }
        for (size_t i = 0; i < kept; ++i) {
            PushLateLocked(keep[i]);
        }
    }
    // The lock was taken above, so a waiter that had already checked its connection is asleep by
    // now and gets this wake-up.
    m_cond.notify_all();
}

void AnswerSlot::PushLateLocked(const Late& late) {
    if (m_lateCount == kMaxLate) {
        PopLateLocked();  // the oldest is taken as never answered
    }
    // The ring wraps: with head 3, count 2 and room for 4, the new entry goes to index 1.
    m_late[(m_lateHead + m_lateCount) % kMaxLate] = late;
    ++m_lateCount;
}

// Needs a non-empty ring: m_lateCount is unsigned and would wrap below zero.
void AnswerSlot::PopLateLocked() {
    m_lateHead = (m_lateHead + 1) % kMaxLate;
    --m_lateCount;
}

bool AnswerSlot::TakeLateLocked(uint32_t type) {
    if (m_lateCount == 0) {
        return false;
    }
    // Looking at the head is enough: entries are added with the same window, so the oldest expires
    // first.
    while (m_lateCount > 0 && m_late[m_lateHead].forgetAt.Expired()) {
        PopLateLocked();
    }
    // The oldest exchange given up that waits for this type; those before it
    // asked earlier, so their answers never come.
    size_t match = 0;
    while (match < m_lateCount && m_late[(m_lateHead + match) % kMaxLate].answerType != type) {
        ++match;
    }
    // No entry waits for this type: the ring stays as it is and the frame is treated as a current
    // answer.
    if (match == m_lateCount) {
        return false;
    }
    for (size_t i = 0; i <= match; ++i) {
        PopLateLocked();
    }
    // Tells Done not to remember the exchange now waiting, should it time out.
    if (m_inFlight) {
        m_lateDropped = true;
    }
    BSP_LOGE(kTagTT, "late answer 0x%x of an exchange given up, dropped", type);
    return true;
}

bool AnswerSlot::CopyLocked(const char* frame, int length) {
    char* const buf = m_buf;
    if (buf == nullptr) {
        return false;
    }
    bsp::MemsetS(buf, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
    // The sign is tested before the cast, which would turn -1 into a huge size. After a failure
    // the buffer is cleared again, so a reader finds an empty frame, not part of one.
    if (length < 0 ||
        bsp::MemcpyS(buf, ttframe::kRecvBufLen, frame, static_cast<size_t>(length)) != 0) {
        bsp::MemsetS(buf, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
        return false;
    }
    return true;
}

void AnswerSlot::Deliver(const char* frame, int length) {
    // A frame shorter than a header gets type 0 without its header being read.
    const uint32_t type =
        length >= static_cast<int>(ttframe::kHeaderLen) ? ttframe::ReadHeader(frame).msgType : 0;
    bsp::MutexGuard lock(m_lock);
    // Must come before the type check below: two exchanges in a row often wait for the same type,
    // so only the ring can tell the late answer from the current one.
    if (TakeLateLocked(type)) {
        return;
    }
    if (m_inFlight && m_expectType != 0 && type != m_expectType) {
        BSP_LOGE(kTagTT, "answer 0x%x to no waiting request, dropped", type);
        return;
    }
    if (!CopyLocked(frame, length)) {
        BSP_LOGE(kTagTT, "SetSyncRecvData failed");
    }
    // Set even after a failed copy, so the waiter ends now with an empty or missing buffer instead
    // of sitting out its deadline.
    m_ready.store(true, std::memory_order_release);
    m_cond.notify_all();
}

// The check keeps an unrelated frame from overwriting an answer that a waiter has yet to read.
void AnswerSlot::Offer(const char* frame, int length) {
    bsp::MutexGuard lock(m_lock);
    if (!m_inFlight) {
        CopyLocked(frame, length);
    }
}

void AnswerSlot::Store(const char* frame, int length) {
    bsp::MutexGuard lock(m_lock);
    if (!CopyLocked(frame, length)) {
        BSP_LOGE(kTagTT, "SetSyncRecvData failed");
    }
}

// Connection 0 means none was recorded; such a wait ends only by answer or deadline.
bool AnswerSlot::LinkLost(const Link& link, uint64_t connection) {
    return connection != 0 && link.LiveConnection() != connection;
}

SyncExchange::SyncExchange(Link& link) : m_link(link), m_answers("m_rtTestRecvBuf malloc error") {}

int SyncExchange::SendRequest(const ExchangeTexts& texts, uint32_t msgType, const char* text,
                              uint64_t* connection) {
    BSP_LOGI(kTagTT, "%s", texts.enter);
    if (text == nullptr) {
        if (texts.nullText != nullptr) {
            BSP_LOGE(kTagTT, "%s", texts.nullText);
        }
        return BSP_ERR_INVALID_ARG;
    }
    if (texts.sendData != nullptr) {
        if (const char* secret = SecretPrefix(text); secret != nullptr) {
            BSP_LOGI(kTagTT, "%s%s****", texts.sendData, secret);
        } else {
            BSP_LOGI(kTagTT, "%s%s", texts.sendData, text);
        }
    }
    ttframe::OutFrame frame(ttframe::kSyncFrameBufLen);
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "%s", texts.noFrameBuf);
        return BSP_ERR_ALLOC;
    }
    // Scans one byte past the limit at most, enough to tell a text that is too long from one that
    // just fits.
    const size_t length = strnlen(text, ttframe::kMaxPayloadLen + 1);
    if (length > ttframe::kMaxPayloadLen) {
        return BSP_ERR_MSG_TOO_LONG;
    }
    if (frame.Encode(msgType, ttmsg::kNoSlot, {{text, length}}) != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "%s", texts.buildFailed);
        return BSP_ERR_SAFE_COPY;
    }
    // Also reports the connection used, which Run passes to SentOn.
    const int sent = m_link.Send(frame.Data(), connection);
    if (sent != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "%s", texts.sendFailed);
    }
    return sent;
}

// Shares its code with WaitFailed and LinkLost; only the log line tells the three apart.
int SyncExchange::Refused(const ExchangeTexts& texts) {
    BSP_LOGE(kTagTT, "%s", texts.refused);
    return BSP_ERR_ANSWER_TIMEOUT;
}

// Called from Run's wait callback, when an answer was flagged but the slot has no buffer.
int SyncExchange::NoAnswerBuffer(const ExchangeTexts& texts) {
    BSP_LOGE(kTagTT, "%s", texts.noAnswerBuf);
    return BSP_ERR_NO_BUFFER;
}

int SyncExchange::WaitFailed(const ExchangeTexts& texts) {
    BSP_LOGE(kTagTT, "%s", texts.waitFailed);
    return BSP_ERR_ANSWER_TIMEOUT;
}

int SyncExchange::LinkLost(const ExchangeTexts& texts) {
    BSP_LOGE(kTagTT, "%s", texts.linkLost);
    return BSP_ERR_ANSWER_TIMEOUT;
}

namespace {

using bsp::log::kTagTT;

// Filled by position, so the order must match ExchangeTexts. The null second entry means a missing
// text is refused without an error line; "sendBuf is NULL" reports a failed frame allocation.
constexpr tt::ExchangeTexts kAtTexts = {
    "TTAdaptee::SndCommAtCmdMsg enter",
    nullptr,
    "TTAdaptee::SndCommAtCmdMsg send data is: ",
    "TTAdaptee::SndCommAtCmdMsg sendBuf is NULL",
    "TTAdaptee::SndCommAtCmdMsg CommandConstruct failed",
    "TTAdaptee::SndCommAtCmdMsg send failed",
    "wait m_waitForCommAtTestDataCond failed",
    "error: SndCommAtCmdMsg recv data is null",
    "wait m_waitForCommAtTestDataCond ended: link lost",
    "TTAdaptee::SndCommAtCmdMsg refused on the receive thread",
};

constexpr tt::ExchangeTexts kQueryTexts = {
    "TTAdaptee::RtTestCommQueryMsg enter",
    nullptr,
    "TTAdaptee::RtTestCommQueryMsg send data is: ",
    "TTAdaptee::RtTestCommQueryMsg sendBuf is NULL",
    "TTAdaptee::RtTestCommQueryMsg CommandConstruct failed",
    "TTAdaptee::RtTestCommQueryMsg send failed",
    "wait m_waitForRtTestDataCond failed",
    "error: RtTestCommQueryMsg recv data is null",
    "wait m_waitForRtTestDataCond ended: link lost",
    "TTAdaptee::RtTestCommQueryMsg refused on the receive thread",
};

}  // namespace

int SndCommAtCmdMsg(Core& core, unsigned int msgType, const char* text, bool wantAnswer,
                    std::string& answer) {
    return core.exchange.Run(kAtTexts, msgType, text, [&](const char* answerFrame) {
        const std::string_view reply = tt::AnswerText(answerFrame);
        // With wantAnswer, a reply of "ERROR" is still a success and goes to the caller to judge;
        // without it, the same reply gives BSP_ERR_FAILED. The text is copied here because the
        // buffer may change once the lock is released.
        if (wantAnswer) {
            answer.assign(reply.data(), reply.size());
            return static_cast<int>(BSP_SUCCESS);
        }
        if (reply.find("OK") != std::string_view::npos) {
            return static_cast<int>(BSP_SUCCESS);
        }
        BSP_LOGE(kTagTT, "error: SndCommAtCmdMsg %.*s", static_cast<int>(reply.size()),
                 reply.data());
        return static_cast<int>(BSP_ERR_FAILED);
    });
}

int RtTestCommSetMsg(Core& core, const char* text) {
    std::string discarded;
    return SndCommAtCmdMsg(core, ttmsg::kRfTestReq, text, false, discarded);
}

// `out` must hold kRecvBufLen bytes, as all of them are cleared on success; on failure it is left
// untouched.
int RtTestCommQueryMsg(Core& core, const char* text, char* out) {
    // Without a place for the answer the query is refused like a missing text.
    return core.exchange.Run(kQueryTexts, ttmsg::kRfTestReq, out != nullptr ? text : nullptr,
                             [&](const char* answerFrame) {
                                 const std::string_view reply = tt::AnswerText(answerFrame);
                                 if (reply.find("OK") == std::string_view::npos) {
                                     BSP_LOGE(kTagTT, "error: RtTestCommQueryMsg %.*s",
                                              static_cast<int>(reply.size()), reply.data());
                                     return static_cast<int>(BSP_ERR_FAILED);
                                 }
                                 // The announced length, but never past the answer buffer.
                                 size_t length = ttframe::ReadHeader(answerFrame).length;
                                 // A payload cut to this size still leaves kHeaderLen zero bytes
                                 // at the end of `out`, so the text stays terminated.
                                 const size_t most = ttframe::kRecvBufLen - ttframe::kHeaderLen;
                                 if (length > most) {
                                     length = most;
                                 }
                                 bsp::MemsetS(out, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
                                 bsp::MemcpyS(out, ttframe::kRecvBufLen,
                                              answerFrame + ttframe::kHeaderLen, length);
                                 return static_cast<int>(BSP_SUCCESS);
                             });
}

}  // namespace bspserv::tt
