// The ephemeris relay against the ephemeris client simulator as a process of
// its own: client frames to the host callback, host frames to the newest
// client, the framing limits and who may connect; a client that stops
// reading, and more clients than readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_eph_link.h"
#include "adaptee/bd/bd_eph_relay.h"
#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "common/device_access.h"
#include "log_capture.h"
#include "sim/sim-common/peer_process.h"
#include "simulated_clock.h"

namespace bdtest {
namespace {

using android::base::unique_fd;
using bspserv::BDAdaptee;
using bsptest::LogCapture;
using bsptest::SimulatedClock;
using namespace std::chrono_literals;

// Drives the relay inside the test process from both ends: real client processes or raw sockets on
// one side, direct EphHandleData calls on the other. Client requests end up in OnEph, which stores
// them in a global list under a mutex, and the tests wait on that list. Host frames are judged by
// the return code, the captured log and what the client printed. A test starts the server,
// connects clients one at a time so that their age is known, and only then sends. Log counts start
// from the last clear, so each clear has to come before the connections it is meant to count.
constexpr int D = ANDROID_LOG_DEBUG;
constexpr int E = ANDROID_LOG_ERROR;

// What the ephemeris callback got: the id, the length and the msgLen + 1
// body bytes it may read.
struct EphMsg {
    int msgId;
    // One less than body.size(): a msgLen of 3 comes with four bytes, and a msgLen of 0 still
    // comes with one.
    int msgLen;
    std::string body;
};

// Guards gMsgs, which the callback fills while a test reads it. The three are globals because the
// callback is a plain function and gets no context pointer.
std::mutex gMu;
std::condition_variable gCv;
std::vector<EphMsg> gMsgs;

// Copies the body by length, not up to a zero byte, so 13 00 00 00 is kept as four bytes. The lock
// is released before the notify, so a woken waiter can take it at once.
int OnEph(int msgId, int msgLen, const char* body) {
    {
        std::lock_guard<std::mutex> lock(gMu);
        gMsgs.push_back({msgId, msgLen, std::string(body, static_cast<size_t>(msgLen) + 1)});
    }
    gCv.notify_all();
    return 0;
}

// Returns a copy made under the lock, so a test can walk it while further messages arrive.
std::vector<EphMsg> Msgs() {
    std::lock_guard<std::mutex> lock(gMu);
    return gMsgs;
}

// Counts messages already stored, so one that arrived before the call is not missed. It is
// satisfied by more than n as well; tests that need an exact number check the size afterwards.
// False means ten seconds went by.
bool WaitMsgs(size_t n) {
    std::unique_lock<std::mutex> lock(gMu);
    return gCv.wait_for(lock, 10s, [&] { return gMsgs.size() >= n; });
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned, so that a byte such as 0xbb gives index 11 twice; as a negative char the
    // shift would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class BdEphRelay : public BdTest {
protected:
    void SetUp() override {
        BdTest::SetUp();
        {
            // The list is global and outlives each test, so messages of the test before must go.
            std::lock_guard<std::mutex> lock(gMu);
            gMsgs.clear();
        }
        BDAdaptee::m_EphHandleMsgFn = OnEph;
        Root().MakeParents(bspserv::bdeph::kEphSocket);
        m_bd = BDAdaptee::GetInstance();
    }
    void TearDown() override {
        // The accept loop has to be told to stop before the join, which would otherwise wait for
        // EphThread without end. A test that never called StartServer has an empty thread, and
        // joining that would throw.
        bspserv::bdeph::StopAcceptLoopsForTest();
        if (m_server.joinable()) m_server.join();
        BdTest::TearDown();
    }

    void StartServer() {
        m_server = std::thread([bd = m_bd] { bd->EphThread(); });
        // Clients connect only after this line is logged, so none comes before the socket is
        // ready.
        ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_INFO, kTag, "accept socket start", 10000));
    }

    // A client with these steps; waits until the adapter has accepted it.
    void Connect(simcommon::PeerProcess* client, std::vector<std::string> args, int accepted) {
        args.insert(args.begin(), {"--root", Root().Dir()});
        ASSERT_TRUE(client->Start(EPH_CLIENT_SIM_EXE, args));
        // A local connect can succeed while the connection still waits in the listen queue. Only
        // the accept line awaited next proves that the relay has this client, and so fixes which
        // client is the newest.
        ASSERT_TRUE(client->WaitErr("connected", kToolMs)) << client->Err();
        // The number is the total of accept lines since the log was last cleared, not of this
        // client alone: a second client passes 2.
        ASSERT_TRUE(WaitLogCount(D, "CreatServerSocket: accepted", accepted, 10000));
    }

    std::vector<unsigned char> Bytes(size_t n, unsigned char value) {
        return std::vector<unsigned char>(n, value);
    }

    BDAdaptee* m_bd = nullptr;
    // Stays empty in tests that run EphThread themselves or leave the start to PreInit.
    std::thread m_server;
};

TEST_F(BdEphRelay, ClientFramesAndTheirLimits) {
    StartServer();
    // Sixty-four hex digits, so 32 bytes of 0xaa. The row below points into this string, which
    // therefore has to outlive the table.
    const std::string body32(64, 'a');
    struct Row {
        const char* legend;
        std::vector<std::string> steps;
        bool delivered;
        int msgId;
        int msgLen;
        const char* bodyHex;
        const char* errorLine;  // logged when the client is dropped
    };
    const Row rows[] = {
        {"msgLen 3 with cmdId 19",
         {"--send", "0x501", "13000000"},
         true,
         0x501,
         3,
         "13000000",
         nullptr},
        {"msgLen 0: one body byte", {"--send", "7", "ab"}, true, 7, 0, "ab", nullptr},
        {"msgLen 31: the whole body area",
         {"--send", "0xffffffff", body32},
         true,
         -1,
         31,
         body32.c_str(),
         nullptr},
        {"msgLen 32",
         {"--send-raw", "8", "32", body32 + "aa"},
         false,
         0,
         0,
         nullptr,
         "Frame Body len invalid:33"},
        {"msgLen 0xFFFFFFFF does not wrap to an empty body",
         {"--send-raw", "9", "0xffffffff", "0102"},
         false,
         0,
         0,
         nullptr,
         "Frame Body len invalid:2147483647"},
        {"header cut short",
         {"--short-header"},
         false,
         0,
         0,
         nullptr,
         "Read Frame Header Failure:16"},
        {"body cut short",
         {"--send-raw", "10", "5", "aabb", "--shutdown"},
         false,
         0,
         0,
         nullptr,
         "Read Frame Body Failure:6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        {
            std::lock_guard<std::mutex> lock(gMu);
            gMsgs.clear();
        }
        // Brings the accept count back to zero, so every row can wait for 1 although one server
        // handles them all.
        LogCapture::Clear();
        simcommon::PeerProcess client;
        std::vector<std::string> args = row.steps;
        if (row.delivered) {
            args.insert(args.end(), {"--timeout-ms", "100"});
        } else {
            args.insert(args.end(), {"--expect-close", "--timeout-ms", "10000"});
        }
        Connect(&client, args, 1);
        if (row.delivered) {
            ASSERT_TRUE(WaitMsgs(1));
            const auto msgs = Msgs();
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0].msgId, row.msgId);
            EXPECT_EQ(msgs[0].msgLen, row.msgLen);
            EXPECT_EQ(Hex(msgs[0].body), row.bodyHex);
        } else {
            EXPECT_EQ(client.Wait(kToolMs), 0)
                << "the adapter closes the connection: " << client.Err();
            // Looked up without waiting: the client's exit shows that the connection was closed,
            // and the reason must have been logged by then.
            EXPECT_TRUE(LogCapture::Has(E, kTag, row.errorLine)) << LogCapture::Dump();
            EXPECT_TRUE(Msgs().empty());
        }
        EXPECT_EQ(client.Wait(kToolMs), 0) << client.Err();
    }
}

TEST_F(BdEphRelay, CmdIdIsLoggedFromBodiesOfFourBytes) {
    StartServer();
    simcommon::PeerProcess client;
    Connect(&client, {"--send", "1", "13000000", "--send", "2", "130000", "--timeout-ms", "100"}, 1);
    ASSERT_TRUE(WaitMsgs(2));
    // Both bodies begin with 0x13, which is 19, but the second has only three bytes (msgLen 2). A
    // count of one shows that no id was made up from a body too short to hold it.
    EXPECT_EQ(LogCapture::Count(D, kTag, "cmdId:19"), 1u);
    EXPECT_TRUE(LogCapture::Has(D, kTag,
                                "Header info: srcId:0x11110030, dstId:0x11110004, "
                                "msgId:0x2, msgLen:2"));
    EXPECT_EQ(client.Wait(kToolMs), 0);
}

TEST_F(BdEphRelay, HostFramesAndTheirLimits) {
    StartServer();
    simcommon::PeerProcess client;
    Connect(&client, {"--frames", "3", "--timeout-ms", "20000"}, 1);

    // Refused before anything is sent.
    EXPECT_EQ(m_bd->EphHandleData(0x100, 1009, Bytes(1009, 1)), 1026);
    // 1009 body bytes and the 16 header bytes make 1025, one more than the largest frame of 1024.
    EXPECT_TRUE(LogCapture::Has(E, kTag, "len: 1025 out of range"));
    EXPECT_EQ(m_bd->EphHandleData(0x101, 10, Bytes(9, 1)), 1003) << "data shorter than msgLen";
    EXPECT_EQ(m_bd->EphHandleData(0x102, -1, Bytes(4, 1)), 1003);
    // One line for the short data and one for the negative length; the oversized frame was turned
    // down by the earlier range check.
    EXPECT_EQ(LogCapture::Count(E, kTag, "construct socket data memcpy_s failed"), 2u);

    // The header alone, a seed-time record, and the largest frame.
    EXPECT_EQ(m_bd->EphHandleData(0x103, 0, {}), 0);
    // The fields are little-endian and start at offsets 0, 4, 8 and 16, so setting the lowest byte
    // of each is enough to give it a small value.
    std::vector<unsigned char> seed(24, 0);
    seed[0] = 20;  // cmdId
    seed[4] = 1;   // validFlag
    seed[8] = 5;   // seedTime28Day
    seed[16] = 6;  // seedTime7Day
    EXPECT_EQ(m_bd->EphHandleData(0x104, 24, seed), 0);
    EXPECT_EQ(m_bd->EphHandleData(0x105, 1008, Bytes(1008, 0)), 0);
    // The client leaves after its third frame, so its output is complete once it has ended.
    ASSERT_EQ(client.Wait(kToolMs), 0) << client.Err();
    const std::vector<std::string> expected = {
        "frame src=0x11110004 dst=0x11110030 msgId=0x103 msgLen=0 cmdId=0 validFlag=0 "
        "BdsEphemerisList num=0 seedTime=0 short",
        "frame src=0x11110004 dst=0x11110030 msgId=0x104 msgLen=24 cmdId=20 validFlag=1 "
        "RsmcSeedTimeInfo seedTime28Day=5 seedTime7Day=6",
        "frame src=0x11110004 dst=0x11110030 msgId=0x105 msgLen=1008 cmdId=0 validFlag=0 "
        "BdsEphemerisList num=0 seedTime=0",
    };
    // Comparing the whole output also shows that none of the refused frames 0x100 to 0x102 reached
    // the client.
    EXPECT_EQ(client.OutLines(), expected);
    // Each sent frame is dumped; the header-only frame as an empty list.
    EXPECT_TRUE(LogCapture::Has(D, kTag,
                                "EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0x103 "
                                "msgLen:0"));
    EXPECT_TRUE(LogCapture::Has(D, kTag, "num:0 seedTime: 0"));
    EXPECT_TRUE(LogCapture::Has(D, kTag, "seedTime28Day:5 seedTime7Day:6"));
    // 1008 body bytes plus the 16 of the header, written in one go.
    EXPECT_TRUE(LogCapture::Has(D, kTag, "socket snd - write:1024 expect:1024 sum:0 totle:1024"));
}

TEST_F(BdEphRelay, FramesGoToTheNewestClientAndBothCanSend) {
    StartServer();
    simcommon::PeerProcess older;
    simcommon::PeerProcess newer;
    // The pause keeps both clients connected and silent while the host frame goes out. Each then
    // sends its own request, which shows that the older one is still being read.
    Connect(&older, {"--pause", "1500", "--send", "1", "aa", "--timeout-ms", "2000"}, 1);
    Connect(&newer, {"--pause", "1500", "--send", "2", "bb", "--frames", "1"}, 2);
    EXPECT_EQ(m_bd->EphHandleData(0x200, 8, Bytes(8, 0)), 0);
    EXPECT_EQ(newer.Wait(kToolMs), 0) << newer.Err();
    EXPECT_EQ(older.Wait(kToolMs), 0) << older.Err();
    ASSERT_EQ(newer.OutLines().size(), 1u);
    EXPECT_NE(newer.OutLines()[0].find("msgId=0x200"), std::string::npos);
    EXPECT_TRUE(older.OutLines().empty()) << older.Out();
    ASSERT_TRUE(WaitMsgs(2));
    // The requests may arrive in either order, so their ids are combined: 1 | 2 is 3, while the
    // same client heard twice would leave 1 or 2.
    int ids = 0;
    for (const EphMsg& m : Msgs()) ids |= m.msgId;
    EXPECT_EQ(ids, 3) << "both clients reached the host";
}

// Once the newest client has gone, sends fail, and its descriptor number,
// reused by a later open, is never written to.
TEST_F(BdEphRelay, AGoneClientIsNeverWrittenToAgain) {
    StartServer();
    simcommon::PeerProcess client;
    Connect(&client, {"--timeout-ms", "0"}, 1);
    ASSERT_EQ(client.Wait(kToolMs), 0);
    // The reader has noticed the end of the connection. Only from here on can the client's
    // descriptor number be free for reuse.
    ASSERT_TRUE(LogCapture::WaitFor(E, kTag, "Read Frame Header Failure:16", 10000));
    int fds[2];
    // New descriptors take the lowest free numbers, so the pair may well get the one the client
    // had.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    unique_fd a(fds[0]);
    unique_fd b(fds[1]);
    EXPECT_EQ(m_bd->EphHandleData(0x300, 8, Bytes(8, 0)), 1028);
    EXPECT_TRUE(LogCapture::Has(E, kTag, "type:0x300 Send Failure:1028"));
    char byte;
    // Bytes written to one end come out at the other, so both are checked. Without MSG_DONTWAIT an
    // empty socket would block the test instead of returning -1.
    EXPECT_EQ(recv(a.get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(recv(b.get(), &byte, 1, MSG_DONTWAIT), -1);
}

TEST_F(BdEphRelay, AStrangerIsRefusedAndTheNewestClientStays) {
    StartServer();
    const std::string socket = Root().Path(bspserv::bdeph::kEphSocket);
    struct stat st {};
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for owner and
    // group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Neither root, nor our user, nor our group: the socket file's mode keeps
    // it out.
    const simcommon::Finished stranger = simcommon::RunToEnd(
        "ephemeris client", EPH_CLIENT_SIM_EXE,
        {"--root", Root().Dir(), "--as-uid", "65534", "--connect-ms", "0"}, kToolMs);
    EXPECT_EQ(stranger.status, 1);
    EXPECT_NE(stranger.err.find("Permission denied"), std::string::npos) << stranger.err;
    // In the socket's group as a supplementary one: the mode lets it in, and
    // so does the peer check. The folders on the way must let the group
    // through.
    for (const char* dir : {"", "/data", "/data/vendor", "/data/vendor/gnss"}) {
        // Group members need the execute bit on every folder of the path to reach the socket; the
        // empty name stands for the root folder itself.
        ASSERT_EQ(chmod((Root().Dir() + dir).c_str(), 0750), 0) << dir;
    }
    const simcommon::Finished grouped =
        simcommon::RunToEnd("ephemeris client", EPH_CLIENT_SIM_EXE,
                            {"--root", Root().Dir(), "--as-uid", "65534", "--with-group", "0",
                             "--send", "1", "aa", "--timeout-ms", "10000"},
                            kToolMs);
    EXPECT_EQ(grouped.status, 0) << grouped.err;
    ASSERT_TRUE(WaitMsgs(1)) << LogCapture::Dump();
    EXPECT_FALSE(LogCapture::Contains(kTag, "ephemeris client refused"));

    simcommon::PeerProcess client;
    // The second accept: the grouped client was the first, and the stranger stopped by the file
    // mode never got as far as being accepted.
    Connect(&client, {"--frames", "1", "--timeout-ms", "20000"}, 2);
    // A mode that lets everyone in: the peer check refuses the stranger.
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    for (const char* dir : {"", "/data", "/data/vendor", "/data/vendor/gnss"}) {
        // Others must now be able to pass the folders too, or the path would turn the stranger
        // away before the peer check could.
        ASSERT_EQ(chmod((Root().Dir() + dir).c_str(), 0755), 0) << dir;
    }
    const simcommon::Finished refused =
        simcommon::RunToEnd("ephemeris client", EPH_CLIENT_SIM_EXE,
                            {"--root", Root().Dir(), "--as-uid", "65534", "--send", "1", "aa",
                             "--expect-close", "--timeout-ms", "10000"},
                            kToolMs);
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_TRUE(LogCapture::Contains(kTag, "ephemeris client refused: pid:"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "uid:65534 gid:65534"));
    // The one message is that of the grouped client.
    EXPECT_EQ(Msgs().size(), 1u) << "the stranger's message was read";
    // Reaches the client connected before the stranger, so a refused connection does not take over
    // as the newest.
    EXPECT_EQ(m_bd->EphHandleData(0x400, 8, Bytes(8, 0)), 0);
    EXPECT_EQ(client.Wait(kToolMs), 0) << client.Err();
    ASSERT_EQ(client.OutLines().size(), 1u);
}

TEST_F(BdEphRelay, AFileInTheSocketsPlaceStopsTheServerAndIsKept) {
    Root().WriteFile(bspserv::bdeph::kEphSocket, "not a socket");
    // Runs on the test's own thread: with the bind failing it has to return by itself, and no
    // accept loop is left to stop.
    m_bd->EphThread();
    EXPECT_TRUE(LogCapture::Has(E, kTag, "Error binding socket"));
    std::string content;
    ASSERT_TRUE(Root().ReadFile(bspserv::bdeph::kEphSocket, &content));
    EXPECT_EQ(content, "not a socket");
    EXPECT_EQ(m_bd->EphHandleData(0x500, 8, Bytes(8, 0)), 1028);
}

// A client that stops reading: EphHandleData returns 1028 after one deadline
// and lets it go; meanwhile a second client is accepted, its reader runs and
// its request arrives; the frames then go to it.
TEST_F(BdEphRelay, StalledClientBesideHostFramesAndASecondClient) {
    StartServer();
    SimulatedClock clock;
    simcommon::PeerProcess stalled("stalled ephemeris client");
    Connect(&stalled, {"--send", "1", "aa", "--pause", "600000", "--timeout-ms", "600000"}, 1);
    // Shared with the detached thread, because a failed assertion can end the test while that
    // thread is still sending; the promise has to live until it is set.
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> frames = done->get_future();
    std::thread([done, bd = m_bd] {
        const std::vector<unsigned char> body(1000, 0x5a);
        int result = 0;
        while (result == 0) result = bd->EphHandleData(0x400, 1000, body);
        done->set_value(result);
    }).detach();
    // The sends succeed until the socket buffers are full. The first wait on the simulated clock
    // marks the moment a send is held up.
    ASSERT_TRUE(clock.AwaitWaits(1)) << "the frames never filled the stalled client";
    EXPECT_EQ(frames.wait_for(0ms), std::future_status::timeout);

    simcommon::PeerProcess second("ephemeris client");
    Connect(&second, {"--send", "2", "bbcc", "--frames", "1", "--timeout-ms", "30000"}, 2);
    // The result is not needed, since the size check that follows fails both for a missing message
    // and for one too many.
    WaitMsgs(2);
    ASSERT_EQ(Msgs().size(), 2u)
        << "the second client's request did not arrive while a send stalled";

    // Moves simulated time past the send deadline, so the test need not sleep for it.
    clock.Advance(21s);
    ASSERT_EQ(frames.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(frames.get(), 1028);
    EXPECT_TRUE(LogCapture::Contains(kTag, "ephemeris client dropped: clientSocket:"));
    // The sending loop ended at its first failure, so this is the one frame the second client
    // waits for.
    EXPECT_EQ(m_bd->EphHandleData(0x401, 8, std::vector<unsigned char>(8, 1)), 0);
    EXPECT_EQ(second.Wait(kToolMs), 0) << second.Err();
    // The client would pause for ten minutes, so it is stopped instead of waited for.
    stalled.Stop();
}

// More clients than readers: the oldest is let go for each new one.
TEST_F(BdEphRelay, ReadersAreBoundedTheOldestClientLetGo) {
    StartServer();
    std::vector<unique_fd> clients;
    // Runs one time more than the limit: with 8 readers, the ninth client pushes out the first.
    // Waiting for each accept makes the order in the vector the order of age.
    for (size_t i = 0; i <= bspserv::BdEphLink::kMaxReaders; ++i) {
        clients.push_back(bsp::dev::ConnectLocal(bspserv::bdeph::kEphSocket));
        ASSERT_TRUE(clients.back().ok());
        ASSERT_TRUE(WaitLogCount(D, "CreatServerSocket: accepted", static_cast<int>(i) + 1, 10000));
    }
    char c = 0;
    // A result of 0 is end of file, meaning the relay closed its side; the client sent nothing and
    // did not close its own.
    EXPECT_EQ(TEMP_FAILURE_RETRY(read(clients.front().get(), &c, 1)), 0)
        << "the oldest client was not let go";
    EXPECT_TRUE(LogCapture::Contains(kTag, "the oldest of 8 readers")) << LogCapture::Dump();
    // The others still have their readers: a request of the newest arrives.
    const char request[] = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'z'};
    // Sixteen header bytes and a single body byte, the smallest complete frame, as a msgLen of 0
    // still carries one byte.
    ASSERT_EQ(write(clients.back().get(), request, sizeof(request)),
              static_cast<ssize_t>(sizeof(request)));
    WaitMsgs(1);
    EXPECT_EQ(Msgs().size(), 1u);
}

// PreInit starts the relay, and in factory mode the factory server too.
TEST_F(BdEphRelay, PreInitStartsTheServers) {
    struct Row {
        const char* runmode;
        bool factory;
    };
    const Row rows[] = {{"normal", false}, {"factory", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runmode);
        // A new root for each row, so that a socket file left by the row before cannot pass for
        // one made by this PreInit.
        bsptest::TestRoot root;
        root.MakeParents(bspserv::bdeph::kEphSocket);
        root.MakeParents("/dev/socket/bd_factory");
        root.SetProp("ro.runmode", row.runmode);
        LogCapture::Clear();
        ASSERT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
        ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_INFO, kTag, "accept socket start", 10000));
        EXPECT_TRUE(root.Exists(bspserv::bdeph::kEphSocket));
        // The factory server is up once its socket is there.
        const auto end = std::chrono::steady_clock::now() + 2s;
        // The normal row skips the wait and is checked once, straight away; the factory row polls
        // for up to two seconds.
        while (row.factory && !root.Exists("/dev/socket/bd_factory") &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(root.Exists("/dev/socket/bd_factory"), row.factory);
        bspserv::bdeph::StopAcceptLoopsForTest();
        // PreInit's threads are not joined here, so this line is what tells that the accept loop
        // has ended before the root goes and the next row clears the log.
        ASSERT_TRUE(LogCapture::WaitFor(E, kTag, "Error accepting connection", 10000));
        BDAdaptee::GetInstance()->Release();
    }
}

}  // namespace
}  // namespace bdtest
