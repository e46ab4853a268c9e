#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "adaptee/tt/tt_frame.h"
#include "adaptee/tt/tt_locks.h"
#include "adaptee/tt/tt_msg_types.h"
#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "tt_adaptee.h"

namespace bspserv {

// The log texts of one kind of exchange.
struct TTAdaptee::SyncTexts {
    const char* name;  // starts the enter, send and build lines
    const char* waitFailed;
    const char* noRecvBuf;
};

namespace {

using bsp::log::kTagTT;

constexpr size_t kPayloadTextMax = ttframe::kRecvBufLen - ttframe::kHeaderLen;

// The stack usually answers within tens of microseconds. Watching the flag
// that long before sleeping on the condition variable spares the caller a
// scheduler wake-up; a slow answer still ends in the ordinary wait.
constexpr auto kAnswerSpin = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

void SpinForAnswer(const std::atomic<bool>& ready) {
    // The clock is read only now and then: on some machines it costs more
    // than the flag check itself.
    constexpr unsigned kChecksPerClockRead = 64;
    const auto end = std::chrono::steady_clock::now() + kAnswerSpin;
    for (unsigned i = 1; !ready.load(std::memory_order_acquire); ++i) {
        if (i % kChecksPerClockRead == 0 && std::chrono::steady_clock::now() >= end) {
            return;
        }
        CpuRelax();
    }
}

// A dial number or an SMS PDU passed through as AT text stays out of the
// log like those of the dial and SMS requests: the command's name is logged,
// the rest shows as "****".
const char* SecretPrefix(const char* text) {
    static constexpr const char* kSecretCommands[] = {"ATD", "AT+CMGS="};
    for (const char* prefix : kSecretCommands) {
        if (strncasecmp(text, prefix, strlen(prefix)) == 0) {
            return prefix;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view TTAdaptee::AnswerText(const char* answerFrame) {
    const char* text = answerFrame + ttframe::kHeaderLen;
    return std::string_view(text, strnlen(text, kPayloadTextMax));
}

void TTAdaptee::ClearRtTestDataReady() {
    ttlock::MutexGuard lock(m_waitForRtTestData);
    m_isRtTestDataReady = false;
}

int TTAdaptee::WaitRtTestAnswer(const char* waitFailText, const char* noBufText,
                                const std::function<int(const char* answerFrame)>& onAnswer) {
    const timespec deadline = ttlock::SyncDeadline();
    SpinForAnswer(m_isRtTestDataReady);
    ttlock::MutexGuard lock(m_waitForRtTestData);
    while (!m_isRtTestDataReady) {
        if (pthread_cond_timedwait(&m_waitForRtTestDataCond, &lock.Native(), &deadline) != 0) {
            BSP_LOGE(kTagTT, "%s", waitFailText);
            return BSP_ERR_ANSWER_TIMEOUT;
        }
    }
    if (m_rtTestRecvBuf == nullptr) {
        BSP_LOGE(kTagTT, "%s", noBufText);
        return BSP_ERR_NO_BUFFER;
    }
    return onAnswer ? onAnswer(m_rtTestRecvBuf) : BSP_SUCCESS;
}

int TTAdaptee::SyncExchange(const SyncTexts& texts, unsigned int msgType, const char* text,
                            const std::function<int(const char* answerFrame)>& onAnswer) {
    std::lock_guard<std::mutex> exchange(m_syncExchangeLock);
    BSP_LOGI(kTagTT, "%s enter", texts.name);
    ClearRtTestDataReady();
    if (text == nullptr) {
        return BSP_ERR_INVALID_ARG;
    }
    if (const char* secret = SecretPrefix(text); secret != nullptr) {
        BSP_LOGI(kTagTT, "%s send data is: %s****", texts.name, secret);
    } else {
        BSP_LOGI(kTagTT, "%s send data is: %s", texts.name, text);
    }
    ttframe::OutFrame frame(ttframe::kSyncFrameBufLen);
    if (!frame.Allocated()) {
        BSP_LOGE(kTagTT, "%s sendBuf is NULL", texts.name);
        return BSP_ERR_ALLOC;
    }
    const size_t length = strnlen(text, ttframe::kMaxPayloadLen + 1);
    if (length > ttframe::kMaxPayloadLen) {
        return BSP_ERR_MSG_TOO_LONG;
    }
    if (frame.Encode(msgType, ttmsg::kNoSlot, {{text, length}}) != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "%s CommandConstruct failed", texts.name);
        return BSP_ERR_SAFE_COPY;
    }
    const int sent = Send(frame.Data());
    if (sent != BSP_SUCCESS) {
        BSP_LOGE(kTagTT, "%s send failed", texts.name);
        return sent;
    }
    return WaitRtTestAnswer(texts.waitFailed, texts.noRecvBuf, onAnswer);
}

int TTAdaptee::SndCommAtCmdMsg(unsigned int msgType, const char* text, bool wantAnswer,
                               std::string& answer) {
    static const SyncTexts kAtTexts = {"TTAdaptee::SndCommAtCmdMsg",
                                       "wait m_waitForCommAtTestDataCond failed",
                                       "error: SndCommAtCmdMsg recv data is null"};
    return SyncExchange(kAtTexts, msgType, text, [&](const char* answerFrame) {
        const std::string_view reply = AnswerText(answerFrame);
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

int TTAdaptee::RtTestCommSetMsg(const char* text) {
    std::string discarded;
    return SndCommAtCmdMsg(ttmsg::kRfTestReq, text, false, discarded);
}

int TTAdaptee::RtTestCommQueryMsg(const char* text, char* out) {
    static const SyncTexts kQueryTexts = {"TTAdaptee::RtTestCommQueryMsg",
                                          "wait m_waitForRtTestDataCond failed",
                                          "error: RtTestCommQueryMsg recv data is null"};
    // Without a place for the answer the query is refused like a missing text.
    return SyncExchange(kQueryTexts, ttmsg::kRfTestReq, out != nullptr ? text : nullptr,
                        [&](const char* answerFrame) {
                            const std::string_view reply = AnswerText(answerFrame);
                            if (reply.find("OK") == std::string_view::npos) {
                                BSP_LOGE(kTagTT, "error: RtTestCommQueryMsg %.*s",
                                         static_cast<int>(reply.size()), reply.data());
                                return static_cast<int>(BSP_ERR_FAILED);
                            }
                            // The announced length, but never past the answer buffer.
                            size_t length = ttframe::ReadHeader(answerFrame).length;
                            if (length > kPayloadTextMax) {
                                length = kPayloadTextMax;
                            }
                            bsp::MemsetS(out, ttframe::kRecvBufLen, 0, ttframe::kRecvBufLen);
                            bsp::MemcpyS(out, ttframe::kRecvBufLen,
                                         answerFrame + ttframe::kHeaderLen, length);
                            return static_cast<int>(BSP_SUCCESS);
                        });
}

}  // namespace bspserv
