#ifndef BSPADAPTEE_ADAPTEE_TT_TT_LINK_H
#define BSPADAPTEE_ADAPTEE_TT_TT_LINK_H

#include <android-base/unique_fd.h>

#include <memory>

#include "common/bsp_mutex.h"

// The stream socket to the TT protocol stack: sending whole frames,
// connecting, the receive loop that reads frames, and its recovery. It knows
// frame lengths, never what a frame means.
namespace bspserv::tt {

// What the link reports to its owner; called with no lock of the link held.
class LinkEvents {
public:
    // A send was refused or failed with `result` (1026, 1028, 1030); `err`
    // is errno at that moment.
    virtual void OnSendFailed(int result, int err) = 0;
    // The receive loop has noticed the link is lost, before reconnecting.
    virtual void OnLinkDown() = 0;
    // The receive loop has connected again.
    virtual void OnLinkUp() = 0;

protected:
    ~LinkEvents() = default;
};

// Where the receive loop hands each frame: header, payload and a NUL behind
// it, valid only during the call.
class FrameSink {
public:
    virtual void OnFrame(char* frame, int length) = 0;

protected:
    ~FrameSink() = default;
};

class Link {
public:
    Link(LinkEvents& events, FrameSink& sink);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The receive loop's frame buffer (a frame and a NUL); null when it
    // could not be allocated.
    char* RecvBuf() { return m_recvBuf.get(); }

    // Writes a whole frame: 0, 1026 (missing or too long), 1030 (not
    // connected) or 1028 (the write failed).
    int Send(const char* frame) EXCLUDES(m_lock);
    // 0 (also when already connected), 1022 or 1023.
    int Connect() EXCLUDES(m_lock);
    // 0, or 1024 when closing the descriptor failed.
    int Close() EXCLUDES(m_lock);
    // Reads exactly `length` bytes (at most 1024): the count, 0 for a length
    // below 1, or -1 (a failed read drops the connection).
    int Read(char* buf, int length) EXCLUDES(m_lock);

    // The receive loop of the thread holding `seqNum`; returns once that
    // number is retired or the link cannot be made again.
    void RunReceiver(int seqNum);
    // Up to 40 connection attempts a second apart, while `seqNum` stays
    // current: true when connected.
    bool Resume(int seqNum);

    // The number of the receive loop entitled to run; Advance hands out the
    // next one and so retires the loop that holds the current one.
    int SeqNum() EXCLUDES(m_seqLock);
    int AdvanceSeqNum() EXCLUDES(m_seqLock);

private:
    // One connection. Readers hold a reference while they read; a
    // connection let go of is shut down at once, which wakes its readers,
    // and its descriptor closes with the last reference, so a number the
    // process reuses never gets our frames or our reads.
    using Conn = std::shared_ptr<android::base::unique_fd>;

    Conn Current() EXCLUDES(m_lock);
    int DetachLocked() REQUIRES(m_lock);
    void DropIfCurrent(const Conn& conn) EXCLUDES(m_lock);
    int ReadFrom(const Conn& conn, char* buf, int length) EXCLUDES(m_lock);

    LinkEvents& m_events;
    FrameSink& m_sink;
    const std::unique_ptr<char[]> m_recvBuf;

    // Serialises every send and every connection attempt.
    bsp::Mutex m_lock;
    bool m_isConnected GUARDED_BY(m_lock) = false;
    Conn m_conn GUARDED_BY(m_lock);
    int m_socketFd GUARDED_BY(m_lock) = -1;  // the number of m_conn, for the log

    bsp::Mutex m_seqLock;
    int m_seqNum GUARDED_BY(m_seqLock) = 0;
};

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_LINK_H
