#ifndef BSPADAPTEE_COMMON_THREAD_START_H
#define BSPADAPTEE_COMMON_THREAD_START_H

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

// Threads the library starts for itself, with a signal mask of their own.
namespace bsp {

// Adds the signals of `set` to the calling thread's mask for its scope; the
// mask it had comes back afterwards.
class ScopedSignalBlock {
public:
    explicit ScopedSignalBlock(const sigset_t& set) {
        m_restore = pthread_sigmask(SIG_BLOCK, &set, &m_old) == 0;
    }
    ~ScopedSignalBlock() {
        if (m_restore) pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

private:
    sigset_t m_old{};
    bool m_restore = false;
};

// Starts fn(args...) on a detached thread that has the signals of `blocked`
// blocked from its first instruction, whatever the caller's mask: a new
// thread takes its creator's mask, so the caller's is widened around the
// start and put back. A thread that cannot be made throws as std::thread
// does, with the caller's mask restored.
template <typename Fn, typename... Args>
void StartDetachedBlocking(const sigset_t& blocked, Fn&& fn, Args&&... args) {
    const ScopedSignalBlock block(blocked);
    std::thread(std::forward<Fn>(fn), std::forward<Args>(args)...).detach();
}

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_THREAD_START_H
