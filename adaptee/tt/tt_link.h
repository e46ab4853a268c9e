#ifndef BSPADAPTEE_ADAPTEE_TT_TT_LINK_H
#define BSPADAPTEE_ADAPTEE_TT_TT_LINK_H

#include <android-base/unique_fd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "adaptee/tt/tt_frame_reader.h"
#include "common/bsp_mutex.h"
#include "common/sync_wait.h"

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
    // A connection went down (lost, dropped or closed): whoever waits for an
    // answer on it can stop waiting.
    virtual void OnConnectionLost() = 0;

protected:
    ~LinkEvents() = default;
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

    // Writes a whole frame within 20 seconds: 0, 1026 (missing or too
    // long), 1030 (not connected) or 1028 (the write failed or did not
    // finish in time). *connection, when given, gets the number of the
    // connection the frame went out on (0 for none). A frame cut off by the
    // deadline drops its connection: the stack could not find the next frame.
    int Send(const char* frame, uint64_t* connection = nullptr) EXCLUDES(m_sendLock, m_stateLock);
    // 0 (also when already connected), 1022 or 1023.
    int Connect() EXCLUDES(m_sendLock, m_stateLock);
    // 0, or 1024 when closing the descriptor failed. The connection is shut
    // down before Close waits for a send in progress, so that send ends.
    int Close() EXCLUDES(m_sendLock, m_stateLock);
    // Shuts the connection down without a word, so a blocked reader or
    // sender returns; the descriptor closes with the link.
    void Shutdown() EXCLUDES(m_stateLock);
    // Reads exactly `length` bytes (at most 1024): the count, 0 for a length
    // below 1, or -1 (a failed read drops the connection).
    int Read(char* buf, int length) EXCLUDES(m_stateLock);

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

    // The number of the connection that is up, 0 while none is. Every
    // connection gets a new number.
    uint64_t LiveConnection() const { return m_live.load(std::memory_order_acquire); }
    // Whether the calling thread runs this link's receive loop (and so the
    // host callbacks it makes).
    bool OnReceiveThread() const;

private:
    struct Connection;
    // Readers and senders hold a reference while they use it; a connection
    // let go of is shut down at once, which wakes them, and its descriptor
    // closes with the last reference, so a number the process reuses never
    // gets our frames or our reads.
    using Conn = std::shared_ptr<Connection>;
    class SocketSource;

    Conn Current() EXCLUDES(m_stateLock);
    Conn Connected() EXCLUDES(m_stateLock);
    // Marks the connection down when it is the current one; true if it was up.
    bool DropIfCurrent(const Conn& conn, bool shutDown) EXCLUDES(m_stateLock);
    int WriteFrame(const Connection& conn, const char* frame, int total,
                   const bsp::Deadline& deadline, int* sent, int* err);
    bool WaitSeqChange(int seqNum) EXCLUDES(m_seqLock);

    LinkEvents& m_events;
    FrameSink& m_sink;
    const std::unique_ptr<char[]> m_recvBuf;

    // Serialises every send and every connection attempt.
    bsp::Mutex m_sendLock;
    uint64_t m_connections GUARDED_BY(m_sendLock) = 0;
    // The connection itself; held only for a moment, never across a call
    // that may block, so Close can reach a connection a send is stuck on.
    bsp::Mutex m_stateLock ACQUIRED_AFTER(m_sendLock);
    bool m_isConnected GUARDED_BY(m_stateLock) = false;
    Conn m_conn GUARDED_BY(m_stateLock);
    int m_socketFd GUARDED_BY(m_stateLock) = -1;  // the number of m_conn, for the log
    // The number of m_conn while m_isConnected, else 0; written under
    // m_stateLock, read by waiters without it.
    std::atomic<uint64_t> m_live{0};

    bsp::Mutex m_seqLock;
    std::condition_variable m_seqCond;
    int m_seqNum GUARDED_BY(m_seqLock) = 0;
};

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_LINK_H
