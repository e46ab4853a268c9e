// The framed link to the protocol stack: building and sending frames, the
// connection, the receive loop and its recovery.
#include <android-base/unique_fd.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "simulated_clock.h"
#include "tt_host_fixture.h"
#include "ttwire/tt_frame.h"

// A short write cannot be made on a local stream socket with frames this
// small, so one is forced here: while armed for a descriptor, the next
// sendto on it hands the kernel only the first few bytes.
namespace {
std::atomic<int> g_shortFd{-1};
std::atomic<size_t> g_shortLen{0};
}  // namespace

extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags,
                          const struct sockaddr* addr, socklen_t addrLen) {
    using Real = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
    int armed = fd;
    if (g_shortFd.compare_exchange_strong(armed, -1)) {
        len = std::min(len, g_shortLen.load());
    }
    return real(fd, buf, len, flags, addr, addrLen);
}

namespace bsptest::tt {
namespace {

constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

class TtLinkTest : public LinkedTest {
protected:
    // The adapter's socket, from its log line: the test shares its process.
    static int AdapterFd() {
        int fd = -1;
        for (const auto& l : LogCapture::Lines()) {
            if (l.text.rfind("CommunicationInit done fd = ", 0) == 0) {
                fd = std::stoi(l.text.substr(28));
            }
        }
        return fd;
    }
    std::string ProtocolLog() {
        std::string content;
        Root().ReadFile("/data/log/ftr/protocol.log", &content);
        return content;
    }
    void Connect() {
        ASSERT_EQ(m_tt->CommunicationInit(), 0);
        ASSERT_TRUE(m_sim.WaitForClient(5000));
    }
    // The frames the simulator got, once `count` have arrived.
    std::vector<ttsim::Frame> Got(size_t count) {
        EXPECT_TRUE(m_sim.WaitForReceived(count, 5000)) << LogCapture::Dump();
        return m_sim.Received();
    }
    void ExpectSocketRecord(int result) {
        EXPECT_TRUE(LogCapture::Has(kInfo, kFtrTag, "FtrFaultHandleMsg faultId =2"))
            << LogCapture::Dump();
        EXPECT_TRUE(LogCapture::Contains(
            kFtrTag, "FtrSocketRecord slotId=0, result=" + std::to_string(result) + ", smState=3"))
            << LogCapture::Dump();
    }
};

TEST_F(TtLinkTest, SendBeforeConnectIsRefusedAndRecorded) {
    m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
    LogCapture::Clear();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Msg:0x10311 Send Failure:1030"));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "GetState:3"));
    ExpectSocketRecord(1030);
    EXPECT_FALSE(m_sim.WaitForReceived(1, 200));
}

TEST_F(TtLinkTest, PayloadLimits) {
    Connect();
    const std::string largest(1012, 'x');
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(1, 0x10501, 1012, largest.data()), 0);
    const std::string tooLong(1013, 'y');
    LogCapture::Clear();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(1, 0x10501, 1013, tooLong.data()), 1001);
    EXPECT_TRUE(
        LogCapture::Has(kError, kTag, "Msg:0x10501 Apply Beyond Max Buff Size, len:2147483647"));
    EXPECT_FALSE(LogCapture::Contains(kFtrTag, "FtrFaultHandleMsg"));
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(1, 0x10531, 10, "AT+CREG?\r\n"), 0);

    const auto got = Got(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 0x10501u);
    EXPECT_EQ(got[0].length, 1012u);
    EXPECT_EQ(got[0].slot, 1);
    EXPECT_EQ(got[0].payload, largest);
    EXPECT_EQ(got[1].type, 0x10531u);  // the refused frame never went out
}

TEST_F(TtLinkTest, SendRefusesAnOversizedHeader) {
    Connect();
    m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
    LogCapture::Clear();
    char frame[1040] = {};
    bspserv::ttframe::WriteHeader(frame, 0x10501, 1013, 0);
    EXPECT_EQ(m_tt->Send(frame), 1026);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "the length of sending too large: 1025"));
    ExpectSocketRecord(1026);
    EXPECT_EQ(m_tt->Send(nullptr), 1026);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "the length of sending too large: 2147483647"));
    bspserv::ttframe::WriteHeader(frame, 0x10501, 0xFFFFFFFFu, 0);
    EXPECT_EQ(m_tt->Send(frame), 1026);
    EXPECT_FALSE(m_sim.WaitForReceived(1, 200));
}

struct SizeCase {
    size_t payload;
    size_t buffer;
};

TEST_F(TtLinkTest, SizeClassesCarryEveryLength) {
    const SizeCase cases[] = {{0, 128},   {1, 128},    {115, 128},  {116, 512},
                              {499, 512}, {500, 1024}, {1012, 1024}};
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(bspserv::ttframe::FrameSizeClass(c.payload), c.buffer);
        std::string payload(c.payload, '\0');
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>('a' + i % 26);
        }
        m_sim.ClearReceived();
        ASSERT_EQ(m_tt->EncodeGenFrameAndSend(-1, 0x10541, static_cast<unsigned>(c.payload),
                                              c.payload ? payload.data() : nullptr),
                  0);
        const auto got = Got(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].length, c.payload);
        EXPECT_EQ(got[0].slot, -1);
        EXPECT_EQ(got[0].payload, payload);
    }
}

TEST_F(TtLinkTest, FrameHelpers) {
    EXPECT_EQ(m_tt->GetCommandLen(nullptr), 2147483647);
    char frame[64] = {};
    bspserv::ttframe::WriteHeader(frame, 0x10501, 20, 0);
    EXPECT_EQ(m_tt->GetCommandLen(frame), 32);

    EXPECT_EQ(m_tt->CommandConstruct(0, 0x10501, 9, "AT+CGMR\r\n", nullptr), 1025);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Construct Message buff for 0x10501 is NULL"));
    ASSERT_EQ(m_tt->CommandConstruct(2, 0x10501, 9, "AT+CGMR\r\n", frame), 0);
    EXPECT_EQ(std::string(frame, 21), ttsim::EncodeFrame(0x10501, 2, "AT+CGMR\r\n"));
    EXPECT_EQ(m_tt->CommandConstruct(2, 0x10501, 5, nullptr, frame), 1003);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "CommandConstruct memcpy_s failed"));
    ASSERT_EQ(m_tt->CommandConstruct(-1, 0x70101, 0, nullptr, frame), 0);
    EXPECT_EQ(std::string(frame, 12), ttsim::EncodeFrame(0x70101, -1, ""));
}

TEST_F(TtLinkTest, StoringAnAnswerWithoutTheDispatcher) {
    char* buf = m_tt->GetSyncRecvBuf();
    m_tt->SetSyncRecvData("abc", 3);
    EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
    const std::string big(2000, 'z');
    m_tt->SetSyncRecvData(big.data(), 2000);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "SetSyncRecvData failed"));
    EXPECT_EQ(std::string(buf, 1025), std::string(1025, '\0'));
    m_tt->SetSyncRecvData(big.data(), 1025);
    EXPECT_EQ(std::string(buf, 1025), big.substr(0, 1025));
}

TEST_F(TtLinkTest, ReadingWithoutALink) {
    char buf[1025];
    EXPECT_EQ(m_tt->ReadFrameRecord(0, buf, 1025), -1);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "socket rcv invalid len: 1025"));
    EXPECT_EQ(m_tt->ReadFrameRecord(0, nullptr, 12), -1);
    EXPECT_EQ(m_tt->ReadFrameRecord(0, buf, 0), 0);
    EXPECT_EQ(m_tt->ReadFrameRecord(0, buf, 12), -1);
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket rcv error, len:-1 description:"));
}

TEST_F(TtLinkTest, ReadingFromTheStack) {
    Connect();
    ASSERT_TRUE(m_sim.SendFrame(0x10304, 4, "abc"));
    char buf[1025];
    ASSERT_EQ(m_tt->ReadFrameRecord(0, buf, 12), 12);
    EXPECT_EQ(m_tt->ReadFrameRecord(0, buf + 12, 3), 3);
    EXPECT_EQ(std::string(buf, 15), ttsim::EncodeFrame(0x10304, 4, "abc"));
    // The peer closing its end fails the read and drops the link.
    m_sim.CloseClient();
    EXPECT_EQ(m_tt->ReadFrameRecord(0, buf, 12), -1);
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket rcv error, len:0 description:"));
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
}

TEST_F(TtLinkTest, ConnectTwiceKeepsTheConnection) {
    Connect();
    const auto lines = LogCapture::Lines();
    std::string done;
    for (const auto& l : lines) {
        if (l.text.rfind("CommunicationInit done fd = ", 0) == 0) {
            done = l.text;
        }
    }
    ASSERT_FALSE(done.empty());
    EXPECT_NE(done, "CommunicationInit done fd = -1");
    EXPECT_EQ(m_tt->CommunicationInit(), 0);
    EXPECT_EQ(LogCapture::Count(kInfo, kTag, done), 2u);
    EXPECT_FALSE(LogCapture::Contains(kTag, "close existed socket id"));
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 0);
    EXPECT_EQ(Got(1).size(), 1u);
}

TEST_F(TtLinkTest, ConnectWithoutAListenerFails) {
    m_sim.Stop();
    EXPECT_EQ(m_tt->CommunicationInit(), 1023);
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket client connect failure fd = "));
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "CommunicationInit done fd = -1"));
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
}

// A socket path that does not fit sun_path must not leave an empty (all-zero)
// address behind: that names an abstract socket any local process may bind.
TEST_F(TtLinkTest, SocketPathTooLongConnectsNowhere) {
    android::base::unique_fd impostor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(impostor.get(), 0);
    sockaddr_un zeros{};
    zeros.sun_family = AF_UNIX;
    ASSERT_EQ(bind(impostor.get(), reinterpret_cast<sockaddr*>(&zeros), sizeof(zeros)), 0)
        << strerror(errno);
    ASSERT_EQ(listen(impostor.get(), 1), 0);

    const std::string root = Root().Dir();
    setenv("BSPADAPTEE_ROOT", (root + "/" + std::string(100, 'r')).c_str(), 1);
    const int result = m_tt->CommunicationInit();
    setenv("BSPADAPTEE_ROOT", root.c_str(), 1);

    EXPECT_EQ(result, 1023);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "CommunicationInit : strncpy_s error"));
    pollfd pending{impostor.get(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "the adapter connected to the abstract socket";
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
    // With the path back in reach the link is made as usual.
    Connect();
}

TEST_F(TtLinkTest, TermClosesTheLinkAndNoReusedNumberGetsFrames) {
    Connect();
    EXPECT_EQ(m_tt->CommunicationTerm(), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "CommunicationTerm done"));
    // A descriptor the host opens now may well get the old number.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), -1);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(m_tt->CommunicationTerm(), 0);
    // And the link can be made again.
    Connect();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 0);
}

TEST_F(TtLinkTest, ZeroLengthFramesBothWays) {
    StartReceiver();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x70101, 0, nullptr), 0);
    const auto got = Got(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 0x70101u);
    EXPECT_EQ(got[0].length, 0u);

    ASSERT_TRUE(m_sim.SendFrame(0x10304, 1, ""));
    ASSERT_TRUE(HostRecorder::Get().WaitMsgs(1, 5000));
    const HostMsg m = HostRecorder::Get().Msgs()[0];
    EXPECT_TRUE(m.isInd);
    EXPECT_EQ(m.frame, ttsim::EncodeFrame(0x10304, 1, ""));
    EXPECT_EQ(m.behindPayload, '\0');
    // Dispatched from the receive buffer itself, no copy before.
    EXPECT_EQ(m.pointer, m_tt->GetSocketRecvBuf());
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "Dispatch Message Type = 0x10304, Length = 12"));
}

TEST_F(TtLinkTest, SplitFramesAreReassembled) {
    StartReceiver();
    Command("split 4 5");
    const std::string payload(300, 'p');
    ASSERT_TRUE(m_sim.SendFrame(0x10403, 0, payload));
    ASSERT_TRUE(HostRecorder::Get().WaitMsgs(1, 5000));
    EXPECT_EQ(Payload(HostRecorder::Get().Msgs()[0].frame), payload);
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket rcv not finish, continue to read"));
    EXPECT_TRUE(HostRecorder::Get().Radio() == (std::vector<int32_t>{2, 1}));
}

TEST_F(TtLinkTest, PeerClosingAndComingBack) {
    StartReceiver();
    HostRecorder::Get().Clear();
    m_sim.CloseClient();
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
    // A read that gives 0 has no errno: the close is logged as such.
    EXPECT_TRUE(
        LogCapture::Has(kError, kTag, "socket rcv error, len:0 description:closed by the peer"))
        << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Read Frame Header Failure:12"));
    // The radio state is reported before the resume logs its success.
    EXPECT_TRUE(LogCapture::WaitFor(kInfo, kTag, "thread:1 ResumeSocketConn succ - 1 40", 5000));
    EXPECT_TRUE(HostRecorder::Get().InternalKindsOk());
    ReconnectFence();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 0);
}

TEST_F(TtLinkTest, ReconnectsOnceASecondUntilTheStackListensAgain) {
    StartReceiver();
    HostRecorder::Get().Clear();
    m_sim.Stop();
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2}, 5000));
    ASSERT_TRUE(
        LogCapture::WaitFor(kError, kTag, "thread:1 ResumeSocketConn fail - 1 40, wait 1s", 5000));
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
    ASSERT_TRUE(
        LogCapture::WaitFor(kError, kTag, "thread:1 ResumeSocketConn fail - 2 40, wait 1s", 5000));
    EXPECT_EQ(m_tt->GetRadioState(), SAT_RADIO_STATE_OFF);
    ASSERT_TRUE(m_sim.Start(Root().Path(kSocketPath)));
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
    EXPECT_EQ(m_tt->GetRadioState(), SAT_RADIO_STATE_ON);
    ReconnectFence();
}

TEST_F(TtLinkTest, RetiredLoopEndsAfterItsPendingFrame) {
    SimulatedClock clock;
    StartReceiver();
    Fence();
    HostRecorder::Get().Clear();
    LogCapture::Clear();
    // The last frame comes in two halves; the loop is retired while it
    // waits for the second one (by the frame's deadline).
    Command("split 2 300");
    auto sender =
        std::async(std::launch::async, [this] { return m_sim.SendFrame(0x10304, 0, "last"); });
    ASSERT_TRUE(clock.AwaitWaits(1));
    EXPECT_EQ(m_tt->RequestRcvThreadSeqNum(), 2);
    EXPECT_TRUE(sender.get());
    ASSERT_TRUE(LogCapture::WaitFor(kInfo, kTag, "ttRecvThreadHandler exit 1 - 2", 5000));
    m_receiver.join();
    ASSERT_EQ(HostRecorder::Get().Msgs().size(), 1u);
    EXPECT_EQ(Payload(HostRecorder::Get().Msgs()[0].frame), "last");
    EXPECT_FALSE(LogCapture::Contains(kTag, "ResumeSocketConn succ"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "ResumeSocketConn fail"));
    EXPECT_TRUE(HostRecorder::Get().Radio().empty());
}

TEST_F(TtLinkTest, RetiredLoopEndsWhenTheLinkCloses) {
    StartReceiver();
    Fence();
    WaitReceiverReading();
    HostRecorder::Get().Clear();
    LogCapture::Clear();
    m_tt->ResetRcvThreadSeqNum();
    EXPECT_EQ(m_tt->CommunicationTerm(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(kInfo, kTag, "ttRecvThreadHandler exit 1 - 2", 5000));
    m_receiver.join();
    EXPECT_FALSE(LogCapture::Contains(kTag, "ResumeSocketConn fail"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "CommunicationInit enter"));
    EXPECT_TRUE(HostRecorder::Get().Radio().empty());
    // The link going away as asked is no failure.
    EXPECT_TRUE(
        LogCapture::Has(kInfo, kTag, "socket rcv error, len:0 description:closed by the adapter"));
    for (const auto& l : LogCapture::Lines()) {
        EXPECT_NE(l.prio, kError) << l.text;
    }
}

TEST_F(TtLinkTest, InvalidBodyLengthStartsAFreshConnection) {
    StartReceiver();
    HostRecorder::Get().Clear();
    Command("send-long-header");
    ASSERT_TRUE(LogCapture::WaitFor(kError, kTag, "Frame Body len invalid:1013", 5000));
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000));
    // The radio state is reported before the resume logs its success.
    EXPECT_TRUE(LogCapture::WaitFor(kInfo, kTag, "thread:1 ResumeSocketConn succ - 1 40", 5000));
    ReconnectFence();
    for (const auto& m : HostRecorder::Get().Msgs()) {  // nothing made of the bad frame
        EXPECT_EQ(Payload(m.frame).rfind("fence ", 0), 0u);
    }
}

TEST_F(TtLinkTest, LoopWithARetiredNumberNeverConnects) {
    const int seq = m_tt->RequestRcvThreadSeqNum();
    m_tt->RequestRcvThreadSeqNum();
    EXPECT_EQ(m_tt->TTRecvThreadHandler(seq), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "ttRecvThreadHandler exit 1 - 2"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "CommunicationInit"));
}

// A write that fails on a connected socket: 1028 with the real errno in the
// log and the record; the link stays as it was (only a read drops it).
TEST_F(TtLinkTest, SendFailingOnAConnectedSocket) {
    Connect();
    m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
    m_sim.CloseClient();  // the peer shuts its end: EPIPE from now on
    LogCapture::Clear();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1028);
    const std::string pipe = strerror(EPIPE);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "socket send error, len:-1 errno:" + pipe))
        << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Msg:0x10311 Send Failure:1028"));
    ExpectSocketRecord(1028);
    EXPECT_TRUE(LogCapture::Contains(
        kFtrTag, "FtrSocketRecord slotId=0, result=1028, smState=3, errno=" + std::to_string(EPIPE) +
                     ", strerr=" + pipe));
    EXPECT_NE(ProtocolLog().find("91006,1028," + std::to_string(EPIPE) + "," + pipe),
              std::string::npos)
        << ProtocolLog();
    EXPECT_EQ(m_tt->HandleAcceptCall(0), 1028);
}

TEST_F(TtLinkTest, ShortWriteIsContinued) {
    Connect();
    const int fd = AdapterFd();
    ASSERT_GE(fd, 0);
    LogCapture::Clear();
    g_shortLen = 5;
    g_shortFd = fd;
    ASSERT_EQ(m_tt->EncodeGenFrameAndSend(2, 0x10501, 9, "AT+CGMR\r\n"), 0);
    EXPECT_EQ(g_shortFd.load(), -1) << "the short write did not happen";
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket snd not finish, continue to read: "));
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "socket snd - write:5 expect:21 sum:0 totle:21"));
    const auto got = Got(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 2);
    EXPECT_EQ(got[0].payload, "AT+CGMR\r\n");
    EXPECT_FALSE(LogCapture::Contains(kFtrTag, "FtrFaultHandleMsg"));
}

// All 40 attempts, a second apart.
TEST_F(TtLinkTest, ResumeGivesUpAfterItsFortyAttempts) {
    SimulatedClock clock;
    StartReceiver();
    HostRecorder::Get().Clear();
    m_sim.Stop();
    for (int attempt = 1; attempt <= 40; ++attempt) {
        ASSERT_TRUE(LogCapture::WaitFor(
            kError, kTag,
            "thread:1 ResumeSocketConn fail - " + std::to_string(attempt) + " 40, wait 1s", 5000))
            << LogCapture::Dump();
        ASSERT_TRUE(clock.AdvanceToNextDeadline());
    }
    ASSERT_TRUE(LogCapture::WaitFor(kInfo, kTag, "thread:1 final resume rslt - 0", 5000))
        << LogCapture::Dump();
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(40));
    ASSERT_TRUE(LogCapture::WaitFor(kInfo, kTag, "ttRecvThreadHandler exit 1 - 1", 5000));
    m_receiver.join();
    size_t failures = 0;
    for (const auto& l : LogCapture::Lines()) {
        if (l.text.find("ResumeSocketConn fail - ") != std::string::npos) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 40u);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "thread:1 ResumeSocketConn fail - 40 40, wait 1s"));
    // (A listener on its way out may still take one connection first.)
    EXPECT_EQ(m_tt->GetRadioState(), SAT_RADIO_STATE_OFF);
    ASSERT_FALSE(HostRecorder::Get().Radio().empty());
    EXPECT_EQ(HostRecorder::Get().Radio().back(), 2);
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
}

TEST_F(TtLinkTest, PeerClosingInsideABody) {
    SimulatedClock clock;
    StartReceiver();
    Fence();
    HostRecorder::Get().Clear();
    LogCapture::Clear();
    // A header that announces 100 bytes, ten of them, then the end.
    std::string header = ttsim::EncodeFrame(0x10304, 0, std::string(100, 'b')).substr(0, 22);
    ASSERT_TRUE(m_sim.SendRaw(header));
    ASSERT_TRUE(clock.AwaitWaits(1));  // the loop waits for the rest
    m_sim.CloseClient();
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Read Frame Body Failure:100"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "socket rcv error, len:0 description:"));
    // The radio state is reported before the resume logs its success.
    EXPECT_TRUE(LogCapture::WaitFor(kInfo, kTag, "thread:1 ResumeSocketConn succ - 1 40", 5000));
    ReconnectFence();
    for (const auto& m : HostRecorder::Get().Msgs()) {  // the cut frame never reached the host
        EXPECT_EQ(Payload(m.frame).rfind("fence ", 0), 0u);
    }
}

// --- A peer that stalls ------------------------------------------------------

class TtStalledPeerTest : public TtLinkTest {
protected:
    // Fills the socket: the stack reads one frame, then nothing for minutes,
    // and the adapter's send buffer is the smallest the kernel has. Returns
    // once a send is blocked, in m_sending.
    void StallASender() {
        Connect();
        m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
        const int fd = AdapterFd();
        ASSERT_GE(fd, 0);
        const int small = 1;
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
        Command("delay 600000");
        std::promise<pid_t> sender;
        m_sending = std::async(std::launch::async, [this, &sender] {
            sender.set_value(ThisThreadId());
            return SendUntilFailure();
        });
        const pid_t tid = sender.get_future().get();
        // Blocked: the send waits in poll() for room on the socket.
        ASSERT_TRUE(WaitBlocked(tid, BlockedIn::kPoll, 10000)) << "the socket never filled";
        m_blockedAt = std::chrono::steady_clock::now();
    }
    int SendUntilFailure() {
        const std::string payload(1000, 's');
        for (int i = 0; i < 200; ++i) {
            const int r = m_tt->EncodeGenFrameAndSend(0, 0x10541, 1000, payload.data());
            if (r != 0) {
                return r;
            }
            ++m_sent;
        }
        return 0;
    }
    double SecondsBlocked() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_blockedAt).count();
    }

    std::atomic<int> m_sent{0};
    std::future<int> m_sending;
    std::chrono::steady_clock::time_point m_blockedAt;
};

// The host closes the link while a send is stuck on the stalled peer: the
// close does not wait behind it, and the send ends at once with 1028.
TEST_F(TtStalledPeerTest, CommunicationTermEndsABlockedSend) {
    SimulatedClock clock;
    StallASender();
    LogCapture::Clear();
    auto term = std::async(std::launch::async, [this] { return m_tt->CommunicationTerm(); });
    ASSERT_EQ(term.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "CommunicationTerm waits behind the blocked send";
    EXPECT_EQ(term.get(), 0);
    // The clock stands still: only the close can end the send.
    ASSERT_EQ(m_sending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(m_sending.get(), 1028);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Msg:0x10541 Send Failure:1028"));
    ExpectSocketRecord(1028);
    // Closed means closed.
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 1030);
}

// Nobody closes the link: the blocked send gives up after 20 seconds with
// 1028 and the record of a failed send; a second send that waited behind it
// is over by then as well. On the real clock, end to end.
TEST_F(TtStalledPeerTest, BlockedSendsEndByTheirDeadline) {
    StallASender();
    LogCapture::Clear();
    auto second = std::async(std::launch::async, [this] {
        return m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n");
    });
    ASSERT_EQ(m_sending.wait_for(std::chrono::seconds(25)), std::future_status::ready)
        << LogCapture::Dump();
    EXPECT_EQ(m_sending.get(), 1028);
    const double blocked = SecondsBlocked();
    EXPECT_GE(blocked, 18.0);
    EXPECT_LE(blocked, 21.0);
    const std::string timedOut = strerror(ETIMEDOUT);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "socket send error, len:-1 errno:" + timedOut))
        << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Contains(
        kFtrTag,
        "FtrSocketRecord slotId=0, result=1028, smState=3, errno=" + std::to_string(ETIMEDOUT)))
        << LogCapture::Dump();
    // Behind it: 1028 by its own deadline, or 1030 when the cut-off frame
    // has taken the connection down.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    const int r = second.get();
    EXPECT_TRUE(r == 1028 || r == 1030) << r;
    EXPECT_EQ(m_tt->CommunicationTerm(), 0);
}

// --- A frame cut off while the peer stays -----------------------------------

struct CutCase {
    const char* legend;
    std::string bytes;
    const char* failure;
    bool realClock;  // end to end, else on simulated time
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.legend;
}

class TtCutFrameTest : public TtLinkTest, public ::testing::WithParamInterface<CutCase> {};

// The rest of the frame never comes, the peer stays connected: after 20
// seconds the connection is dropped as after a failed read, and the next one
// starts a clean stream.
TEST_P(TtCutFrameTest, DropsTheConnectionAfterTheDeadline) {
    const CutCase& c = GetParam();
    std::optional<SimulatedClock> clock;
    if (!c.realClock) {
        clock.emplace();
    }
    StartReceiver();
    Fence();
    HostRecorder::Get().Clear();
    LogCapture::Clear();
    ASSERT_TRUE(m_sim.SendRaw(c.bytes));
    const auto start = std::chrono::steady_clock::now();
    if (clock) {
        ASSERT_TRUE(clock->AdvanceToNextDeadline());
        EXPECT_GT(clock->Elapsed(), std::chrono::seconds(19));
        EXPECT_LE(clock->Elapsed(), std::chrono::seconds(20));
    }
    ASSERT_TRUE(LogCapture::WaitFor(kError, kTag, c.failure, 25000)) << LogCapture::Dump();
    if (!clock) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(18500));
    }
    EXPECT_TRUE(LogCapture::Has(
        kError, kTag, std::string("socket rcv error, len:-1 description:") + strerror(ETIMEDOUT)));
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
    // The radio state is reported before the resume logs its success.
    EXPECT_TRUE(LogCapture::WaitFor(kInfo, kTag, "thread:1 ResumeSocketConn succ - 1 40", 5000));
    ReconnectFence();
    for (const auto& m : HostRecorder::Get().Msgs()) {  // nothing made of the cut frame
        EXPECT_EQ(Payload(m.frame).rfind("fence ", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TtCutFrameTest,
    ::testing::Values(CutCase{"InsideTheBody",
                              ttsim::EncodeFrame(0x10304, 0, std::string(100, 'b')).substr(0, 22),
                              "Read Frame Body Failure:100", true},
                      CutCase{"InsideTheHeader", ttsim::EncodeFrame(0x10304, 0, "abc").substr(0, 5),
                              "Read Frame Header Failure:12", false}),
    [](const auto& p) { return std::string(p.param.legend); });

// Silence between frames is the normal state of the link: the wait for the
// next frame has no deadline.
TEST_F(TtLinkTest, SilentPeerBetweenFramesKeepsTheLink) {
    SimulatedClock clock;
    StartReceiver();
    Fence();
    LogCapture::Clear();
    WaitReceiverReading();
    clock.Advance(std::chrono::minutes(10));
    Fence();
    EXPECT_FALSE(LogCapture::Contains(kTag, "ResumeSocketConn"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "socket rcv error"));
    EXPECT_EQ(HostRecorder::Get().Radio(), (std::vector<int32_t>{2, 1}));
}

class TtLinkSignalTest : public TtLinkTest {
protected:
    void SetUp() override {
        TtLinkTest::SetUp();
        // As the host installs it: no restart, so a blocked call sees EINTR.
        ASSERT_EQ(m_tt->RegSigHandler(&bspserv::TTAdaptee::TTChipPowerOnSigHandler), 0);
    }
    void TearDown() override {
        TtLinkTest::TearDown();
        signal(SIGUSR1, SIG_IGN);
    }
};

// Interrupted, the receive thread's read counts as a failed one: the link is
// made again and frames flow as before.
TEST_F(TtLinkSignalTest, WhileTheReceiveThreadReads) {
    StartReceiver();
    Fence();
    HostRecorder::Get().Clear();
    LogCapture::Clear();
    WaitReceiverReading();
    ASSERT_EQ(pthread_kill(m_receiver.native_handle(), SIGUSR1), 0);
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Has(
        kError, kTag, std::string("socket rcv error, len:-1 description:") + strerror(EINTR)));
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Read Frame Header Failure:12"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "close existed socket id - "));
    ReconnectFence();
    EXPECT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10311, 5, "ATA\r\n"), 0);
}

// A send blocked on a full socket is interrupted and tried again: the frame
// goes out whole and nothing is reported.
TEST_F(TtLinkSignalTest, WhileAHostThreadSends) {
    Connect();
    const int fd = AdapterFd();
    ASSERT_GE(fd, 0);
    const int small = 1;  // the kernel takes its smallest buffer
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    Command("delay 400");  // the stack reads one frame, then waits
    const std::string payload(1000, 'q');
    std::atomic<int> sent{0};
    pthread_t sender{};
    std::promise<std::pair<pthread_t, pid_t>> senderId;
    auto sending = std::async(std::launch::async, [&] {
        senderId.set_value({pthread_self(), ThisThreadId()});
        for (int i = 0; i < 40; ++i) {
            const int r = m_tt->EncodeGenFrameAndSend(0, 0x10541, 1000, payload.data());
            if (r != 0) {
                return r;
            }
            ++sent;
        }
        return 0;
    });
    const auto [thread, tid] = senderId.get_future().get();
    sender = thread;
    // Blocked: the send waits in poll() for room on the socket.
    ASSERT_TRUE(WaitBlocked(tid, BlockedIn::kPoll, 10000)) << "the socket never filled";
    ASSERT_LT(sent.load(), 40);
    LogCapture::Clear();
    ASSERT_EQ(pthread_kill(sender, SIGUSR1), 0);
    // The handler has run once the thread is back in its wait.
    ASSERT_TRUE(WaitSignalTaken(tid, SIGUSR1, 5000));
    ASSERT_TRUE(WaitBlocked(tid, BlockedIn::kPoll, 5000));
    Command("delay 0");
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(sending.get(), 0);
    m_tt->GetState();  // writes the signal handler's lines
    EXPECT_TRUE(LogCapture::Contains(kTag, "TTChipPowerOnSigHandler enter"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "socket send error"));
    const auto got = Got(40);
    ASSERT_EQ(got.size(), 40u);
    for (const auto& f : got) {
        EXPECT_EQ(f.payload, payload);
    }
}

}  // namespace
}  // namespace bsptest::tt
