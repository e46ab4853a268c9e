// Send on the ephemeris client connection, over real local sockets.
#include "adaptee/bd/bd_eph_link.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "simulated_clock.h"

namespace bdtest {
namespace {

using android::base::unique_fd;
using bspserv::BDAdaptee;
using bspserv::BdEphLink;
using bspserv::EphConnection;
using bsptest::SimulatedClock;

// The link under test holds one end of a connected socket pair and the test reads the other. The
// test also keeps its own reference to the link's end, so the descriptor stays open after the link
// has dropped it.
class BdSendTest : public BdTest {
protected:
    void SetUp() override {
        BdTest::SetUp();
        // A write to a departed peer must fail, not end the process.
        signal(SIGPIPE, SIG_DFL);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        m_conn = std::make_shared<const unique_fd>(sv[0]);
        m_peer.reset(sv[1]);
        m_link.SetClient(m_conn);
    }

    // What has arrived at the peer so far, without waiting.
    std::string Arrived() {
        std::string out;
        char buf[4096];
        ssize_t n;
        // The loop ends at -1 when nothing is queued and at 0 when the other end is closed. On a
        // local socket the bytes are queued at the receiver when the send returns, so no wait is
        // needed after Send.
        while ((n = recv(m_peer.get(), buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    BdEphLink m_link;
    // Shared with the link; DropClient is given this very handle to clear the slot.
    EphConnection m_conn;
    unique_fd m_peer;
};

TEST_F(BdSendTest, LimitIs1024Bytes) {
    const std::string frame(1025, 'e');
    EXPECT_EQ(m_link.Send(1024, frame.data()), 0);
    EXPECT_EQ(Arrived(), frame.substr(0, 1024));
    EXPECT_EQ(LogCount(ANDROID_LOG_DEBUG, "socket snd - write:1024 expect:1024 sum:0 totle:1024"),
              1);

    // One byte over the limit refuses the whole frame with 1026; nothing is cut to 1024 and sent.
    EXPECT_EQ(m_link.Send(1025, frame.data()), 1026);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "the length of sending too large: 1025"), 1);
    EXPECT_EQ(Arrived(), "");
}

TEST_F(BdSendTest, NothingToSend) {
    // A length of zero or less counts as done and returns 0. A null pointer with a positive length
    // is an error.
    EXPECT_EQ(m_link.Send(0, "x"), 0);
    EXPECT_EQ(m_link.Send(-5, "x"), 0);
    EXPECT_EQ(m_link.Send(3, nullptr), 1026);
    EXPECT_EQ(Arrived(), "");
}

TEST_F(BdSendTest, DepartedPeerFailsWithoutSigpipe) {
    // Only the far end is closed. The link's own descriptor stays valid, so the failure is a
    // broken pipe and not a bad descriptor.
    m_peer.reset();
    EXPECT_EQ(m_link.Send(16, "0123456789abcdef"), 1028);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "socket send error, len:-1 errno:Broken pipe"), 1);
}

TEST_F(BdSendTest, GoneClientIsNeverSentToAgain) {
    EXPECT_EQ(m_link.ClientFd(), m_conn->get());
    // Another connection's reader leaving does not clear the slot.
    m_link.DropClient(std::make_shared<const unique_fd>());
    EXPECT_EQ(m_link.ClientFd(), m_conn->get());
    m_link.DropClient(m_conn);
    EXPECT_EQ(m_link.ClientFd(), -1);
    EXPECT_EQ(m_link.Send(4, "ping"), 1028);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "socket send error, len:-1 errno:Bad file descriptor"), 1);
    // m_conn still keeps the socket open, so the bytes would show up here if Send had used the old
    // descriptor.
    EXPECT_EQ(Arrived(), "");
}

// Two threads send 200 frames of 1000 equal letters each, 400000 bytes in all. If frames were
// mixed, some block of 1000 bytes would hold both letters.
TEST_F(BdSendTest, ConcurrentSendersNeverInterleave) {
    constexpr int kFrames = 200;
    std::string got;
    // The reader must run alongside the senders, since the total may exceed what the socket can
    // queue.
    std::thread reader([&] {
        char buf[4096];
        while (got.size() < 2u * kFrames * 1000) {
            const ssize_t n = recv(m_peer.get(), buf, sizeof(buf), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    auto sender = [&](char c) {
        const std::string frame(1000, c);
        for (int i = 0; i < kFrames; ++i) {
            if (m_link.Send(1000, frame.data()) != 0) return;
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    a.join();
    b.join();
    reader.join();
    ASSERT_EQ(got.size(), 2u * kFrames * 1000);
    // Each block is compared with its own first letter, so the order in which the two senders took
    // turns does not matter.
    for (size_t i = 0; i < got.size(); i += 1000) {
        EXPECT_EQ(got.substr(i, 1000), std::string(1000, got[i])) << "frame at " << i;
    }
}

// A full socket is waited on, not given up: once the client reads again the
// frame goes out whole, after what was queued before it.
TEST_F(BdSendTest, FullSocketIsWaitedOnUntilTheClientReads) {
    SimulatedClock clock;
    const std::string filler(1000, 'f');
    size_t queued = 0;
    // Fills the socket until a send that may not wait no longer takes a whole filler. The count in
    // queued then marks where the frame must begin in the stream.
    while (send(m_conn->get(), filler.data(), filler.size(), MSG_DONTWAIT) ==
           static_cast<ssize_t>(filler.size())) {
        queued += filler.size();
    }
    const std::string frame(1000, 'g');
    // Send blocks while the socket is full, so it needs a thread of its own while this one reads.
    std::future<int> sent =
        std::async(std::launch::async, [&] { return m_link.Send(1000, frame.data()); });
    // Reading starts only after the send is known to be waiting; otherwise room could appear first
    // and the waiting path would not be tested.
    ASSERT_TRUE(clock.AwaitWaits(1)) << "the send did not wait for room";

    std::string got;
    char buf[4096];
    while (got.size() < queued + frame.size()) {
        const ssize_t n = recv(m_peer.get(), buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(got.size(), queued + frame.size());
    // The frame arrives in one piece behind the fillers, and the wait has not cost the client its
    // slot.
    EXPECT_EQ(got.substr(queued), frame);
    EXPECT_FALSE(bsptest::LogCapture::Contains(kTag, "socket send error"));
    EXPECT_EQ(m_link.ClientFd(), m_conn->get());
}

// The length is checked before the client: without a connection 1025 bytes still give 1026, while
// 1024 pass that check and give 1028.
TEST_F(BdSendTest, InstanceWithoutClient) {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    const std::string frame(1025, 'x');
    EXPECT_EQ(bd->Send(1025, frame.data()), 1026);
    EXPECT_EQ(bd->Send(1024, frame.data()), 1028);
}

}  // namespace
}  // namespace bdtest
