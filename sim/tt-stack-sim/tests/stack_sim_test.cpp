/*
 * Runs StackSim inside the test process and talks to it from two sides: the fixture's Client sends
 * frames over the socket, while commands and direct calls change how the simulator behaves. Most
 * tests start it, connect, give a command and compare the next frame byte by byte. The simulator
 * serves the socket while the test goes on, so tests wait for a client or for received frames
 * before they rely on either. Later tests cover broken input, concurrent senders, script files and
 * the handling of the socket path.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <random>
#include <thread>

#include "sim/tt-stack-sim/tests/sim_client.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace ttsim {
namespace {

using ttsimtest::Client;

// Members are destroyed in reverse order: the client, then the simulator, then the folder that
// holds the socket.
class StackSimTest : public ::testing::Test {
protected:
    // Only works out the path. The simulator is not started here, because some tests give commands
    // or load scripts before Start.
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_socket = m_dir.Path() + "/dev/socket/tt_normal";
    }

    void StartAndConnect() {
        ASSERT_TRUE(m_sim.Start(m_socket));
        ASSERT_TRUE(m_client.Connect(m_socket));
        // A connect succeeds once the kernel has queued it, which can be before the simulator has
        // accepted it. Waiting here makes sure that later commands and sends find a client.
        ASSERT_TRUE(m_sim.WaitForClient(5000));
    }

    // An ASSERT in a helper ends the helper and not the test; the refused line and its reason are
    // in the message.
    void Cmd(const std::string& line) {
        std::string error;
        ASSERT_TRUE(m_sim.Command(line, &error)) << line << ": " << error;
    }

    // Sends one request and takes the next frame as its answer, so no other frame may be waiting.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    Client::Answer Ask(uint32_t type, int32_t slot, const std::string& payload) {
        Client::Answer a;
        EXPECT_TRUE(m_client.Request(type, slot, payload));
        EXPECT_TRUE(m_client.ReadFrame(&a)) << std::hex << type;
        return a;
    }

    ttsimtest::TempDir m_dir;
    std::string m_socket;
    StackSim m_sim;
    Client m_client;
};

// Goes through the request types on one connection with slots 0, 1 and -1, so an answer with a
// fixed slot would be caught.
TEST_F(StackSimTest, AnswersEveryRequestWithTypePlusOneAndItsSlot) {
    StartAndConnect();
    const struct {
        uint32_t type;
        int32_t slot;
        const char* payload;
    } rows[] = {
        {0x10201, 0, "AT+CFUN=0\r\n"},
        {0x10211, 1, "AT+CFUN=1\r\n"},
        {0x10221, -1, "AT+CFUN=4\r\n"},
        {0x10231, 0, "AT+CFUN=6\r\n"},
        {0x10301, 0, "ATD12345\r\n"},
        {0x10307, 0, "AT+VTS=0,\"5\"\r\n"},
        {0x10309, 0, "AT+VTS=1\r\n"},
        {0x10311, 0, "ATA\r\n"},
        {0x10321, 0, "ATH\r\n"},
        {0x10331, 0, "AT+CLCC\r\n"},
        {0x10341, 0, "AT+CEND?\r\n"},
        {0x10401, 0, "AT+CMGS=18\r00\r\n"},
        {0x10501, 0, "AT+CGMR\r\n"},
        {0x10504, 0, "AT+CMER=2,0,0,2,0\r\n"},
        {0x10511, 0, "AT+CESQ\r\n"},
        {0x10521, 0, "AT+CREG=2\r\n"},
        {0x10531, 0, "AT+CREG?\r\n"},
        {0x10541, 0, "AT+THRESH=0,5\r\n"},
        {0x20002, 0, "\x02\x00\x00\x00"},
        {0x40202, 1, "\x01\x02"},
        {0x40301, -1, "AT+CSCA=+1\r\n"},
        {0x50001, -1, "\x64\x00\x00\x00"},
        {0x60201, 0, "\x39\x30\x00\x00"},
        {0x70101, -1, ""},
        {0x70103, -1, ""},
        {0x70105, -1, ""},
        {0x70107, -1, "at+tmode=0\r\n"},
        {0x80001, -1, "AT\r\n"},
    };
    for (const auto& row : rows) {
        const Client::Answer a = Ask(row.type, row.slot, row.payload);
        EXPECT_EQ(a.type, row.type + 1) << std::hex << row.type;
        EXPECT_EQ(a.slot, row.slot) << std::hex << row.type;
        EXPECT_FALSE(a.payload.empty()) << std::hex << row.type;
    }
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n");

    // One more than the rows, for the single request after the loop: 28 rows make 29 frames.
    ASSERT_TRUE(m_sim.WaitForReceived(std::size(rows) + 1, 5000));
    const std::vector<Frame> got = m_sim.Received();
    ASSERT_EQ(got.size(), std::size(rows) + 1);
    // Frames are recorded in the order they were sent, so index 4 is the dial row and index 2 is
    // the one with slot -1.
    EXPECT_EQ(got[4].type, 0x10301u);
    EXPECT_EQ(got[4].length, 10u);
    EXPECT_EQ(got[4].payload, "ATD12345\r\n");
    EXPECT_EQ(got[2].slot, -1);
    m_sim.ClearReceived();
    EXPECT_TRUE(m_sim.Received().empty());
}

TEST_F(StackSimTest, TypesOutsideTheRequestsAreRecordedButNotAnswered) {
    StartAndConnect();
    ASSERT_TRUE(m_client.Request(0x10302, 0, "x"));
    ASSERT_TRUE(m_client.Request(0x10512, 0, ""));
    // Without this wait, the silence checked next could just mean that the frames had not been
    // read yet.
    ASSERT_TRUE(m_sim.WaitForReceived(2, 5000));
    EXPECT_TRUE(m_client.Quiet(100));
    // The connection is still served.
    EXPECT_EQ(Ask(0x10531, 0, "AT+CREG?\r\n").payload, "+CREG: 2,1\r\n\r\nOK\r\n");
}

// Follows the choice of rule step by step. Each expected text differs from what the other
// candidates would give, so the payload shows which rule answered.
TEST_F(StackSimTest, RulesPickTheNewestMatchAtTextFirstAndExpire) {
    StartAndConnect();
    Cmd("answer 0x10511 error");
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "\r\nERROR\r\n");
    Cmd("answer 0x10511 text \"+CESQ: 1\\r\\n\\r\\nOK\\r\\n\" once");
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "+CESQ: 1\r\n\r\nOK\r\n");
    // The newer rule is used up, so the older error rule for the same type answers again.
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "\r\nERROR\r\n") << "once has expired";
    // The reply "default" brings back the built-in answer although an error rule was given
    // earlier.
    Cmd("answer 0x10511 default");
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n");

    // This rule answers with line ends around OK, while the built-in answer for this type is a
    // bare "OK", so the two can be told apart.
    Cmd("answer 0x70107 ok");
    Cmd("answer-at \"at+apc=33.5\" error");
    // The prefix covers both at+txchan and at+txduty, and the two uses are counted together: the
    // third request falls through to the rule for the type. The hex bytes spell "OK!".
    Cmd("answer-at \"AT+TX*\" hex 4f4b21 times 2");
    EXPECT_EQ(Ask(0x70107, -1, "at+apc=33.5\r\n").payload, "\r\nERROR\r\n");
    EXPECT_EQ(Ask(0x70107, -1, "at+txchan=694\r\n").payload, "OK!");
    EXPECT_EQ(Ask(0x70107, -1, "at+txduty=1\r\n").payload, "OK!");
    EXPECT_EQ(Ask(0x70107, -1, "at+txduty=1\r\n").payload, "\r\nOK\r\n") << "times 2 used up";
    EXPECT_EQ(Ask(0x70107, -1, "at+apc=33\r\n").payload, "\r\nOK\r\n") << "exact match only";

    // The star also covers types that are not requests: 0x10302 gets no answer without such a
    // rule.
    Cmd("answer * words 7");
    EXPECT_EQ(Ask(0x10302, 3, "").payload, std::string("\x07\x00\x00\x00", 4));
    Cmd("reset");
    // The bare "OK" shows that the rules for the text, the type and the star are all gone.
    EXPECT_EQ(Ask(0x70107, -1, "at+apc=33.5\r\n").payload, "OK");
}

// The unanswered request uses up "once", so the same request sent again gets its normal answer.
TEST_F(StackSimTest, SilentRuleStaysSilentThenAnswersResume) {
    StartAndConnect();
    Cmd("answer 0x70105 silent once");
    ASSERT_TRUE(m_client.Request(0x70105, -1, ""));
    EXPECT_TRUE(m_client.Quiet(200));
    EXPECT_EQ(Ask(0x70105, -1, "").type, 0x70106u);
}

// The parser and the answer table are tested apart elsewhere; this checks that the values given by
// command arrive in the frames, with the six result values padded to eight bytes.
TEST_F(StackSimTest, CpTestSettingsReachTheAnswers) {
    StartAndConnect();
    Cmd("cp-test start 3");
    Cmd("cp-test stop 0");
    Cmd("cp-test result 1 1 0 2 5 13");
    EXPECT_EQ(Ask(0x70101, -1, "").payload, std::string("\x03\x00\x00\x00", 4));
    EXPECT_EQ(Ask(0x70103, -1, "").payload, std::string(4, '\0'));
    EXPECT_EQ(Ask(0x70105, -1, "").payload, std::string("\x01\x01\x00\x02\x05\x0d\x00\x00", 8));
}

// The same header can be caused in two ways: as the reply to a request, where type and slot follow
// the request, or at once by a command that names both.
TEST_F(StackSimTest, OverLongHeaderAnswerAndCommand) {
    StartAndConnect();
    Cmd("answer 0x10511 long-header once");
    ASSERT_TRUE(m_client.Request(0x10511, 2, "AT+CESQ\r\n"));
    Client::Answer a;
    ASSERT_TRUE(m_client.ReadHeader(&a));
    EXPECT_EQ(a.type, 0x10512u);
    EXPECT_EQ(a.length, 1013u);
    EXPECT_EQ(a.slot, 2);
    EXPECT_TRUE(m_client.Quiet(100)) << "no body follows the header";

    Cmd("send-long-header 0x10304 1");
    // Can be read straight away because the first header had no body; any stray byte would shift
    // these fields.
    ASSERT_TRUE(m_client.ReadHeader(&a));
    EXPECT_EQ(a.type, 0x10304u);
    EXPECT_EQ(a.length, 1013u);
    EXPECT_EQ(a.slot, 1);
}

TEST_F(StackSimTest, DelayHoldsEachAnswerBack) {
    StartAndConnect();
    Cmd("delay 400");
    ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    // The 100 ms window lies well within the 400 ms delay, so an answer sent without the delay
    // would be noticed.
    EXPECT_TRUE(m_client.Quiet(100));
    Client::Answer a;
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x10512u);
    Cmd("delay 0");
    EXPECT_EQ(Ask(0x10531, 0, "AT+CREG?\r\n").type, 0x10532u);
}

// The 50 ms pause between pieces gives the first read time to return before the whole frame has
// arrived.
TEST_F(StackSimTest, SplitWritesAFrameInPieces) {
    StartAndConnect();
    Cmd("split 3 50");
    ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    pollfd p{m_client.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[128];
    // A plain read returns what is there, whereas ReadFrame would join the pieces and hide the
    // split.
    const ssize_t first = read(m_client.Fd(), buf, sizeof(buf));
    const size_t total = 12 + std::string("+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n").size();
    ASSERT_GT(first, 0);
    // The full frame is 12 + 34 = 46 bytes, so anything less shows that it came in parts.
    EXPECT_LT(static_cast<size_t>(first), total);
    std::string rest;
    // The rest is fetched by count, and the joined bytes must still form the same frame as an
    // unsplit answer.
    ASSERT_TRUE(m_client.ReadExact(total - static_cast<size_t>(first), &rest));
    Client::Answer a;
    const std::string whole = std::string(buf, static_cast<size_t>(first)) + rest;
    Client::ReadHeaderFields(whole, &a);
    EXPECT_EQ(a.type, 0x10512u);
    EXPECT_EQ(whole.substr(12), "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n");
}

TEST_F(StackSimTest, CloseCommandsDropTheClientAndTheNextIsServed) {
    StartAndConnect();
    Cmd("close after 2");
    Ask(0x10511, 0, "AT+CESQ\r\n");
    Ask(0x10511, 0, "AT+CESQ\r\n");
    // Both answers were read in full before this, so the close must come after the second one and
    // not instead of it.
    EXPECT_TRUE(m_client.SeesEof());

    ASSERT_TRUE(m_client.Connect(m_socket));
    ASSERT_TRUE(m_sim.WaitForClient(5000));
    Ask(0x10511, 0, "AT+CESQ\r\n");
    Cmd("close now");
    EXPECT_TRUE(m_client.SeesEof());

    ASSERT_TRUE(m_client.Connect(m_socket));
    ASSERT_TRUE(m_sim.WaitForClient(5000));
    // The direct call has to do the same as the command; afterwards SendFrame reports that there
    // is nobody to send to.
    m_sim.CloseClient();
    EXPECT_TRUE(m_client.SeesEof());
    EXPECT_FALSE(m_sim.SendFrame(0x10304, 0, "x")) << "no client after the close";
}

// The delay is ten minutes and SeesEof gives up after 5 seconds, so the test passes only if
// closing cuts the delay short.
TEST_F(StackSimTest, CloseInterruptsAPendingDelay) {
    StartAndConnect();
    Cmd("delay 600000");
    ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    // The request must have reached the simulator before the close, or there would be no answer to
    // hold back.
    ASSERT_TRUE(m_sim.WaitForReceived(1, 5000));
    m_sim.CloseClient();
    EXPECT_TRUE(m_client.SeesEof());
    ASSERT_TRUE(m_client.Connect(m_socket));
    EXPECT_TRUE(m_sim.WaitForClient(5000));
}

// Each row has a connection of its own, so the next row also shows that the server accepts clients
// after the one before. Lengths above 1012 are dropped at once, while an unfinished frame keeps
// the connection open because the rest could still come.
TEST_F(StackSimTest, HostileClientsAreDroppedAndTheServerLivesOn) {
    ASSERT_TRUE(m_sim.Start(m_socket));
    const struct {
        const char* legend;
        std::string bytes;
        bool dropped;  // the simulator closes its end
    } rows[] = {
        {"over-long header", Client::Header(0x10511, 1013, 0) + std::string(1013, 'A'), true},
        {"huge length", Client::Header(0x10511, 0xffffffffu, 0), true},
        {"half a header", std::string("\x11\x05\x01\x00\x09", 5), false},
        {"header without its body", Client::Header(0x10511, 9, 0) + "AT+", false},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(m_client.Connect(m_socket)) << row.legend;
        ASSERT_TRUE(m_sim.WaitForClient(5000)) << row.legend;
        // The result is ignored on purpose: the simulator may close its end before it has taken
        // all the bytes.
        m_client.Write(row.bytes);
        if (row.dropped) {
            EXPECT_TRUE(m_client.SeesEof()) << row.legend;
        } else {
            EXPECT_TRUE(m_client.Quiet(50)) << row.legend;
        }
        m_client.Close();
    }
    // A fixed seed, so a failing round can be replayed.
    std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(m_client.Connect(m_socket));
        // Between 1 and 3000 bytes, so the input may end inside a header or reach well past the
        // size of one frame.
        std::string junk(1 + rng() % 3000, '\0');
        for (char& c : junk) c = static_cast<char>(rng());
        m_client.Write(junk);
        m_client.Close();
    }
    ASSERT_TRUE(m_client.Connect(m_socket));
    // A normal answer at the end shows that none of the broken input stopped the server or leaked
    // into a later connection.
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").type, 0x10512u);
}

// Compares three ways to send without a request: a direct SendFrame needs a client at that moment,
// a "send" command waits for one, and an on-connect frame goes out first on each connection.
TEST_F(StackSimTest, FramesForTheAdapterNowQueuedAndOnConnect) {
    ASSERT_TRUE(m_sim.Start(m_socket));
    // This frame is refused and not queued, which is why "ring" does not turn up among the frames
    // read below.
    EXPECT_FALSE(m_sim.SendFrame(0x10304, 0, "ring")) << "nobody connected";
    Cmd("on-connect 0x1050b 0 words 1500 3");
    Cmd("send 0x10304 1 text \"\\r\\nRING\\r\\n\"");
    ASSERT_TRUE(m_client.Connect(m_socket));
    Client::Answer a;
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x1050bu);
    // 1500 is 0x5dc, so its little-endian word is dc 05 00 00, followed by 3 as 03 00 00 00.
    EXPECT_EQ(a.payload, std::string("\xdc\x05\x00\x00\x03\x00\x00\x00", 8));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x10304u);
    EXPECT_EQ(a.slot, 1);
    EXPECT_EQ(a.payload, "\r\nRING\r\n");
    ASSERT_TRUE(m_sim.WaitForClient(5000));

    ASSERT_TRUE(m_sim.SendFrame(0x10510, 0, std::string("\x04\x00\x00\x00\x2d\x00\x00\x00", 8)));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x10510u);
    EXPECT_EQ(a.length, 8u);
    // Raw bytes go out without a header, so they are read by count and not as a frame.
    ASSERT_TRUE(m_sim.SendRaw("\x01\x02"));
    std::string raw;
    ASSERT_TRUE(m_client.ReadExact(2, &raw));
    EXPECT_EQ(raw, "\x01\x02");

    // The on-connect frame comes again with every connection, the queued one not.
    m_client.Close();
    ASSERT_TRUE(m_client.Connect(m_socket));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x1050bu);
    // The queued frame was used up by the first connection and must not be sent again.
    EXPECT_TRUE(m_client.Quiet(100));
}

// Three threads send frames while the simulator answers requests on the same socket. Each frame
// has to stay whole, although the order between the senders is free.
TEST_F(StackSimTest, ConcurrentSendsAndAnswersNeverInterleave) {
    StartAndConnect();
    // Splitting each frame into several writes gives other senders many chances to cut in, so
    // missing locking around a whole frame would show.
    Cmd("split 2 0");
    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    senders.reserve(3);
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Payloads are 1 to 50 bytes long, and each thread has its own slot and letter, so
                // bytes from another sender are recognised.
                m_sim.SendFrame(0x10304, t, std::string(1 + (i % 50), static_cast<char>('a' + t)));
            }
        });
    }
    for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    }
    int indications = 0;
    int answers = 0;
    // Expects 600 indications and 200 answers in any mix. Received is also called in each round,
    // so the record is read while the simulator is still in use.
    while (indications < 3 * kPerThread || answers < kPerThread) {
        Client::Answer a;
        ASSERT_TRUE(m_client.ReadFrame(&a)) << indications << " " << answers;
        if (a.type == 0x10304u) {
            // The slot tells which letter to expect: slot 1 must carry only "b". A frame cut by
            // another one would fail here or lose the header position.
            ASSERT_EQ(a.payload, std::string(a.payload.size(), static_cast<char>('a' + a.slot)));
            ++indications;
        } else {
            ASSERT_EQ(a.type, 0x10512u);
            ++answers;
        }
        (void)m_sim.Received();
    }
    for (auto& s : senders) s.join();
}

TEST_F(StackSimTest, SignalsTheGivenProcessOnceListening) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old;
    // Blocked before Start, because threads created later inherit the mask; an unblocked thread
    // could take the signal and end the process.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
    Cmd("signal-on-start " + std::to_string(getpid()));
    const timespec noWait{0, 0};
    // With a zero timeout this only looks for a pending signal, so it fails at once when the
    // command alone has not raised one.
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &noWait), -1) << "not before it listens";
    ASSERT_TRUE(m_sim.Start(m_socket));
    const timespec wait{5, 0};
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &wait), SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A script is applied as a whole or not at all, so a mistake near its end cannot leave the earlier
// rules in force.
TEST_F(StackSimTest, ScriptFileIsCheckedWholeBeforeAnyLineRuns) {
    const std::string bad = m_dir.Path() + "/bad.txt";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before LoadScript reads it.
    std::ofstream(bad) << "answer 0x10511 error\n# fine so far\nanswer 0x10531 sometimes\n";
    std::string error;
    EXPECT_FALSE(m_sim.LoadScript(bad, &error));
    // Comment lines count too, so the bad third line is reported as 3.
    EXPECT_NE(error.find("bad.txt:3:"), std::string::npos) << error;
    EXPECT_FALSE(m_sim.LoadScript(m_dir.Path() + "/missing.txt", &error));

    const std::string good = m_dir.Path() + "/good.txt";
    std::ofstream(good) << "answer 0x10531 error\n\ncp-test start 5\n";
    ASSERT_TRUE(m_sim.LoadScript(good, &error)) << error;

    StartAndConnect();
    // The first line of the bad script was valid and set an error for this type; the built-in
    // answer shows that it was not applied.
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").payload, "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n");
    EXPECT_EQ(Ask(0x10531, 0, "AT+CREG?\r\n").payload, "\r\nERROR\r\n");
    EXPECT_EQ(Ask(0x70101, -1, "").payload, std::string("\x05\x00\x00\x00", 4));
}

// A leftover socket may be replaced, but a second start and a path that holds an ordinary file are
// refused.
TEST_F(StackSimTest, StartReplacesOnlyAStaleSocket) {
    ASSERT_TRUE(m_sim.Start(m_socket));
    EXPECT_FALSE(m_sim.Start(m_socket)) << "already running";
    m_sim.Stop();
    EXPECT_FALSE(std::filesystem::exists(m_socket)) << "Stop removes the socket";

    // A socket left behind by a crashed stack is replaced.
    {
        android::base::unique_fd stale(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_socket.c_str(), sizeof(addr.sun_path) - 1);
        // Binding creates the socket file, and closing the descriptor at the end of the block does
        // not remove it. Without a listen, connecting to it is refused.
        ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(m_socket));
    // The short timeout keeps the expected failure quick, as Connect tries until its time is over.
    EXPECT_FALSE(m_client.Connect(m_socket, 50)) << "nobody listens on the stale socket";
    ASSERT_TRUE(m_sim.Start(m_socket));
    ASSERT_TRUE(m_client.Connect(m_socket));
    EXPECT_EQ(Ask(0x10511, 0, "AT+CESQ\r\n").type, 0x10512u);
    m_sim.Stop();

    const std::string file = m_dir.Path() + "/plain";
    std::ofstream(file) << "keep me";
    EXPECT_FALSE(m_sim.Start(file));
    // The file must survive the refused start; only a socket may be removed to make room.
    EXPECT_TRUE(std::filesystem::exists(file));
    // A name of 120 characters does not fit in sun_path, which holds 108 bytes on Linux, so Start
    // must fail instead of using a shortened path.
    EXPECT_FALSE(m_sim.Start(m_dir.Path() + "/" + std::string(120, 'x')));
}

}  // namespace
}  // namespace ttsim
