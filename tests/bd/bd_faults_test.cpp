// The BD adapter under faulty peers, each a process of its own: a chip
// service that is dead or silent, a late answer, a factory client and an
// ephemeris client that stop reading, an accept short of descriptors. No
// host call waits beyond its deadline, no stale answer passes for a fresh
// one; the deadlines pass on the simulated clock.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_eph_link.h"
#include "adaptee/bd/bd_eph_relay.h"
#include "adaptee/bd/bd_factory.h"
#include "adaptee/bd/bd_rf_diag.h"
#include "adaptee/bd/bd_server_registry.h"
#include "bd_service_fixture.h"
#include "common/device_access.h"
#include "simulated_clock.h"

namespace bdtest {
namespace {

using bsptest::LogCapture;
using bsptest::SimulatedClock;

constexpr int D = ANDROID_LOG_DEBUG;
constexpr int E = ANDROID_LOG_ERROR;
constexpr char kTag[] = "CHIP-SERV-SAT-BDAPT";
constexpr int kToolMs = 60000;

class BdFaults : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Root().MakeParents(bspserv::bdpipe::kCmdPipe);
    }
};

// --- The chip service ------------------------------------------------------------

// A dead service with its pipes left behind: the opens wait for nobody
// beyond the deadline, and power-on answers 1037.
TEST_F(BdFaults, DeadServiceWithItsPipesGives1037AtPowerOn) {
    for (const char* pipe :
         {bspserv::bdpipe::kCmdPipe, bspserv::bdpipe::kWrPipe, bspserv::bdpipe::kRdPipe}) {
        ASSERT_EQ(mkfifo(PipePath(pipe).c_str(), 0660), 0) << pipe;
    }
    SimulatedClock clock;
    const auto result =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOn(); });
    ASSERT_TRUE(result.has_value()) << "power-on held by the open of a pipe nobody reads";
    EXPECT_EQ(*result, 1037);
    EXPECT_LE(clock.Elapsed(), 21s);
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "nobody opened the other end within 20 seconds"))
        << LogCapture::Dump();
}

// A service that is there but never answers: 1038 at power-on, 1039 at
// power-off, each within the deadlines of its reads.
TEST_F(BdFaults, SilentServiceGives1038AtPowerOnAnd1039AtPowerOff) {
    StartService({"answer \"A,2\" on fengeo_cmd silent", "answer \"$SMENB,1,1\" silent",
                  "answer \"$SMENB,0,1\" silent"});
    SimulatedClock clock;
    const auto on =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOn(); });
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(*on, 1038);
    // Beyond the chip's fixed pauses (1 s after the start, 3 s after the
    // opens), the 3-second read and both retries' reads share one deadline.
    EXPECT_LE(clock.Elapsed() - 4s, 20s);
    EXPECT_EQ(LogCount(E, "PipeRead: no answer within 20 seconds"), 2u) << LogCapture::Dump();

    const auto before = clock.Elapsed();
    const auto off =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOff(); });
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, 1039);
    EXPECT_LE(clock.Elapsed() - before, 20s);
    EXPECT_EQ(LogCount(E, "PipeRead: no answer within 20 seconds"), 3u);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1) << "the channel is closed all the same";
}

// An RF test that gave up leaves its late answer in the pipe: the next
// exchange reads it away and judges only its own answer.
TEST_F(BdFaults, LateAnswerAfterAnRfTestTimeoutIsNotTakenByTheNextExchange) {
    StartService({"answer \"$SMSRX,1*\" silent", "answer \"$SMSRX,0*\" silent"});
    OpenChannel();
    SimulatedClock clock;
    const auto on = clock.RunThroughDeadlines([] {
        float cn0 = -1;
        const int result = BDAdaptee::GetInstance()->RxPowerOn(&cn0);
        return std::make_pair(result, cn0);
    });
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->first, 1039);
    EXPECT_EQ(on->second, -1);
    // The receiver's answer comes after all, once nobody waits for it.
    ASSERT_TRUE(m_service.Tell("send text \"$SMSRX,OK,1,42.5,7,9\""));
    ASSERT_TRUE(m_service.WaitFor("out lark_smc_rd \"$SMSRX,OK,1,42.5,7,9\""));
    const auto off =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->RxPowerOff(); });
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, 1039) << "the late switch-on answer passed for the switch-off's";
    EXPECT_TRUE(LogCapture::Contains(kTag, "stale answer dropped: 21 bytes: $SMSRX,OK,1,42.5,7,9"))
        << LogCapture::Dump();
}

// What the power-on leaves in the answer buffer is no acknowledgement of
// the CP test's switch-off, nor part of the first gathering after a start.
TEST_F(BdFaults, TheStartAnswerIsNeitherACpAcknowledgementNorGathered) {
    StartService({"answer \"$SMSRX,1*\" text \"$SMSRX,OK,1\""});
    OpenChannel();
    auto asAfterAStart = [] {
        const bspserv::bdpipe::Operation op;
        std::strcpy(BDAdaptee::mRdAckString, "$SMENB,OK,0");
        BDAdaptee::mRdAcklength = 12;
    };
    asAfterAStart();
    BDAdaptee::mRxTimes = 1;
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1"));

    // The service gone: every read of the CP test finds the end.
    asAfterAStart();
    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    ASSERT_TRUE(m_service.WaitFor("close lark_smc_rd"));
    bspserv::bdrf::SetCpTestPauseForTest(0ms);
    BDAdaptee::GetInstance()->StartCpTest();
    bspserv::bdrf::SetCpTestPauseForTest(5500ms);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetCpTestResult(nullptr), 1039)
        << "the start answer passed for the switch-off's acknowledgement";
    EXPECT_EQ(LogCount(E, "CpPowerOff failed"), 8u);
}

// --- The factory server ----------------------------------------------------------

class BdFactoryFaults : public BdFaults {
protected:
    void SetUp() override {
        BdFaults::SetUp();
        Root().MakeParents(bspserv::bdfactory::kFactorySocket);
        m_server = std::thread(&BDAdaptee::CreatServerSocket, BDAdaptee::GetInstance());
        const auto end = std::chrono::steady_clock::now() + 10s;
        struct stat st {};
        while (stat(SocketPath().c_str(), &st) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no factory socket";
            std::this_thread::sleep_for(5ms);
        }
        // The file is there from the bind on; connections only from the
        // listen on. A probe that connects (and goes at once) tells.
        for (; m_probe;) {
            const unique_fd probe = bsp::dev::ConnectLocal(bspserv::bdfactory::kFactorySocket);
            if (probe.ok()) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "the factory server does not listen";
            std::this_thread::sleep_for(5ms);
        }
    }
    void TearDown() override {
        bspserv::bdserver::StopAll();
        if (m_server.joinable()) m_server.join();
        BdFaults::TearDown();
    }
    std::string SocketPath() { return Root().Path(bspserv::bdfactory::kFactorySocket); }

    // A factory tool session: the commands, the answers.
    int Session(const std::vector<std::string>& commands, std::vector<std::string>* answers) {
        std::string input;
        for (const std::string& c : commands) input += c + "\n";
        const simcommon::Finished run =
            simcommon::RunToEnd("factory tool", BD_FACTORY_EXE,
                                {"--root", Root().Dir(), "--timeout-ms", "20000"}, kToolMs, input);
        *answers = run.OutLines();
        return run.status;
    }

    std::thread m_server;
    bool m_probe = true;
};

// A client process that asks and never reads: the server's answer, sent
// while it holds the channel, stalls. It is let go after one deadline, the
// host's power-off waiting for the channel goes on, and the next client is
// served.
TEST_F(BdFactoryFaults, StalledClientHoldsAHostPowerCallForOneDeadlineAtMost) {
    {
        const bspserv::bdpipe::Operation op;
        std::memset(BDAdaptee::mQueryAckString, 'q', 499);
        BDAdaptee::mQueryAckString[499] = '\0';
        BDAdaptee::mQueryAckLength = 499;
    }
    SimulatedClock clock;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(SocketPath().size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, SocketPath().c_str(), SocketPath().size() + 1);
    const pid_t staller = fork();
    ASSERT_GE(staller, 0);
    if (staller == 0) {
        // Queries, one byte each, as fast as they go; never a read.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
        const char query = 0x11;
        while (send(fd, &query, 1, MSG_NOSIGNAL) == 1) {
        }
        _exit(0);
    }
    // The server's answer waits for room: the one deadline wait there is.
    ASSERT_TRUE(clock.AwaitWaits(1)) << "the factory server's answer did not stall";
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> powerOff = done->get_future();
    std::thread([done] { done->set_value(BDAdaptee::GetInstance()->SendPowerOff()); }).detach();
    EXPECT_EQ(powerOff.wait_for(200ms), std::future_status::timeout)
        << "the power-off did not wait for the channel";
    clock.Advance(21s);
    ASSERT_EQ(powerOff.wait_for(10s), std::future_status::ready)
        << "the stalled client still holds the channel";
    EXPECT_EQ(powerOff.get(), 1039);
    EXPECT_TRUE(LogCapture::Contains(kTag, "factory client dropped: answer not sent ("))
        << LogCapture::Dump();
    int status = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(staller, &status, 0)), staller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the staller was not let go";

    std::vector<std::string> answers;
    EXPECT_EQ(Session({"rx-times 4"}, &answers), 0);
    EXPECT_EQ(answers, std::vector<std::string>{"OK"});
}

// Short of descriptors, the server's accept fails while a client waits: it
// is logged, tried again, and the client is served once descriptors are
// free.
// No probe client: its descriptor, closed by the server at some moment,
// would be one the server could accept with.
class BdFactoryAcceptFaults : public BdFactoryFaults {
protected:
    BdFactoryAcceptFaults() { m_probe = false; }
};

TEST_F(BdFactoryAcceptFaults, AcceptShortOfDescriptorsIsTriedAgain) {
    // The client's socket is made first; it connects once no descriptor is
    // left for the server to accept it with.
    unique_fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.ok());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(SocketPath().size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, SocketPath().c_str(), SocketPath().size() + 1);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int highest = dup(0);
    ASSERT_GE(highest, 0);
    close(highest);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(highest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Refused until the server listens (the file is there from the bind on).
    int connected = -1;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((connected = connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) !=
               0 &&
           errno == ECONNREFUSED && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    const bool logged =
        connected == 0 &&
        LogCapture::WaitFor(
            E, kTag, "Error accepting connection (Too many open files), accepting again", 10000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(logged) << LogCapture::Dump();
    const char command[] =
        "\x14"
        "5";
    ASSERT_EQ(write(client.get(), command, 2), 2);
    char answer[8] = {};
    ASSERT_EQ(TEMP_FAILURE_RETRY(read(client.get(), answer, sizeof(answer))), 2)
        << "the waiting client was not served";
    EXPECT_STREQ(answer, "OK");
    EXPECT_EQ(BDAdaptee::mRxTimes, 5);
}

// --- The ephemeris relay ---------------------------------------------------------

std::mutex gMsgLock;
std::vector<std::string> gMsgs;

int OnEph(int, int msgLen, const char* body) {
    std::lock_guard<std::mutex> lock(gMsgLock);
    gMsgs.emplace_back(body, static_cast<size_t>(msgLen) + 1);
    return 0;
}

size_t MsgCount() {
    std::lock_guard<std::mutex> lock(gMsgLock);
    return gMsgs.size();
}

class BdEphFaults : public bsptest::RootedTest {
protected:
    void SetUp() override {
        bsptest::RootedTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(gMsgLock);
            gMsgs.clear();
        }
        BDAdaptee::m_EphHandleMsgFn = OnEph;
        Root().MakeParents(bspserv::bdeph::kEphSocket);
        m_bd = BDAdaptee::GetInstance();
        m_server = std::thread([bd = m_bd] { bd->EphThread(); });
        ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_INFO, kTag, "accept socket start", 10000));
    }
    void TearDown() override {
        bspserv::bdeph::StopAcceptLoopsForTest();
        if (m_server.joinable()) m_server.join();
        BDAdaptee::m_EphHandleMsgFn = nullptr;
        BDAdaptee::GetInstance()->Release();
    }
    bool WaitAccepted(size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (LogCapture::Count(D, kTag, "CreatServerSocket: accepted") < count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    BDAdaptee* m_bd = nullptr;
    std::thread m_server;
};

// A client that stops reading: EphHandleData returns 1028 after one deadline
// and lets it go; meanwhile a second client is accepted, its reader runs and
// its request arrives; the frames then go to it.
TEST_F(BdEphFaults, StalledClientBesideHostFramesAndASecondClient) {
    SimulatedClock clock;
    simcommon::PeerProcess stalled("stalled ephemeris client");
    ASSERT_TRUE(stalled.Start(EPH_CLIENT_SIM_EXE, {"--root", Root().Dir(), "--send", "1", "aa",
                                                   "--pause", "600000", "--timeout-ms", "600000"}));
    ASSERT_TRUE(stalled.WaitErr("connected", kToolMs)) << stalled.Err();
    ASSERT_TRUE(WaitAccepted(1));
    std::atomic<bool> full{false};
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> frames = done->get_future();
    std::thread([done, bd = m_bd, &full] {
        const std::vector<unsigned char> body(1000, 0x5a);
        int result = 0;
        while (result == 0) result = bd->EphHandleData(0x400, 1000, body);
        full = true;
        done->set_value(result);
    }).detach();
    ASSERT_TRUE(clock.AwaitWaits(1)) << "the frames never filled the stalled client";
    EXPECT_FALSE(full.load());

    simcommon::PeerProcess second("ephemeris client");
    ASSERT_TRUE(second.Start(EPH_CLIENT_SIM_EXE, {"--root", Root().Dir(), "--send", "2", "bbcc",
                                                  "--frames", "1", "--timeout-ms", "30000"}));
    ASSERT_TRUE(second.WaitErr("connected", kToolMs)) << second.Err();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (MsgCount() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(MsgCount(), 2u) << "the second client's request did not arrive while a send stalled";

    clock.Advance(21s);
    ASSERT_EQ(frames.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(frames.get(), 1028);
    EXPECT_TRUE(LogCapture::Contains(kTag, "ephemeris client dropped: clientSocket:"));
    EXPECT_EQ(m_bd->EphHandleData(0x401, 8, std::vector<unsigned char>(8, 1)), 0);
    EXPECT_EQ(second.Wait(kToolMs), 0) << second.Err();
    stalled.Stop();
}

// More clients than readers: the oldest is let go for each new one.
TEST_F(BdEphFaults, ReadersAreBoundedTheOldestClientLetGo) {
    std::vector<unique_fd> clients;
    for (size_t i = 0; i <= bspserv::BdEphLink::kMaxReaders; ++i) {
        clients.push_back(bsp::dev::ConnectLocal(bspserv::bdeph::kEphSocket));
        ASSERT_TRUE(clients.back().ok());
        ASSERT_TRUE(WaitAccepted(i + 1));
    }
    char c = 0;
    EXPECT_EQ(TEMP_FAILURE_RETRY(read(clients.front().get(), &c, 1)), 0)
        << "the oldest client was not let go";
    EXPECT_TRUE(LogCapture::Contains(kTag, "the oldest of 8 readers")) << LogCapture::Dump();
    // The others still have their readers: a request of the newest arrives.
    const char request[] = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'z'};
    ASSERT_EQ(write(clients.back().get(), request, sizeof(request)),
              static_cast<ssize_t>(sizeof(request)));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (MsgCount() < 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(MsgCount(), 1u);
}

}  // namespace
}  // namespace bdtest
