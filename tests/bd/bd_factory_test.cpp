// The factory diagnostic server against the factory tool, the chip-service
// simulator and the driver simulator, each a process of its own; and under
// faulty clients: one that stops reading, an accept short of descriptors.
#include "adaptee/bd/bd_factory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_server_registry.h"
#include "bd_service_fixture.h"
#include "common/device_access.h"
#include "no_free_descriptors.h"
#include "sim/sim-common/peer_process.h"
#include "simulated_clock.h"

namespace bdtest {
namespace {

using bsptest::LogCapture;
using bsptest::SimulatedClock;

constexpr int D = ANDROID_LOG_DEBUG;
constexpr int I = ANDROID_LOG_INFO;
constexpr int E = ANDROID_LOG_ERROR;

class BdFactory : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Root().MakeParents(bspserv::bdfactory::kFactorySocket);
        Root().MakeParents(kNvFile);
        m_server = std::thread(&BDAdaptee::CreatServerSocket, BDAdaptee::GetInstance());
        const auto end = std::chrono::steady_clock::now() + 10s;
        struct stat st {};
        while (stat(SocketPath().c_str(), &st) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no factory socket";
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_LT(SocketPath().size(), sizeof(sockaddr_un::sun_path));
    }
    void TearDown() override {
        bspserv::bdserver::StopAll();
        if (m_server.joinable()) m_server.join();
        ChannelTest::TearDown();
    }

    static bool WaitLogCount(int prio, const std::string& text, size_t count) {
        return LogCapture::WaitForCount(prio, kTag, text, count, 10000);
    }

    std::string SocketPath() { return Root().Path(bspserv::bdfactory::kFactorySocket); }
    // The socket's address, for clients that connect by themselves.
    sockaddr_un Address() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        SocketPath().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        return addr;
    }
    // A raw client of the factory socket.
    unique_fd ConnectRaw() {
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address();
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            fd.reset();
        }
        return fd;
    }
    // The file is there from the bind on; connections only from the listen
    // on. A probe that connects (and goes at once) tells.
    void WaitListening() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!bsp::dev::ConnectLocal(bspserv::bdfactory::kFactorySocket).ok()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "the factory server does not listen";
            std::this_thread::sleep_for(5ms);
        }
    }

    // One tool session: the commands on its stdin, its answers back.
    int Session(const std::vector<std::string>& commands, std::vector<std::string>* answers,
                std::vector<std::string> options = {}, std::string* err = nullptr) {
        std::string input;
        for (const std::string& c : commands) input += c + "\n";
        options.insert(options.begin(), {"--root", Root().Dir(), "--timeout-ms", "20000"});
        const simcommon::Finished run =
            simcommon::RunToEnd("factory tool", BD_FACTORY_EXE, options, kToolMs, input);
        if (answers != nullptr) *answers = run.OutLines();
        if (err != nullptr) *err = run.err;
        return run.status;
    }

    std::thread m_server;
};

struct CommandRow {
    const char* legend;
    const char* command;
    const char* answer;  // nullptr: the server answers nothing
};

// Run in this order in one session: each row sees what the rows before it
// stored. No chip, no driver.
const CommandRow kCommandRows[] = {
    {"parity check without a file", "nv-check", "ERROR"},
    {"read without a file", "nv-read 0,RSMC", "ERROR"},
    {"write", "nv-write 0,RSMC,140,1,-5,20,1,-300,7", "OK"},
    {"parity check after the write", "nv-check", "OK"},
    {"the second check code", "raw 0x23", "OK"},
    {"read back", "nv-read 0,RSMC", "1,-5,20,1,-300,7"},
    {"upc out of range", "nv-write 0,RSMC,140,1,-5,120,1,0,0", "NV_VALUE_INVAILD"},
    {"the refused write kept the file", "nv-read 0,RSMC", "1,-5,20,1,-300,7"},
    // Cut to its byte, 276 would be stored as 20 and answered OK.
    {"upc beyond its byte", "nv-write 0,RSMC,140,1,-5,276,1,-300,7", "NV_VALUE_INVAILD"},
    {"vaild beyond its byte", "nv-write 0,RSMC,140,257,-5,20,1,-300,7", "NV_VALUE_INVAILD"},
    {"initFo beyond its word", "nv-write 0,RSMC,140,1,-5,20,1,40000,7", "NV_VALUE_INVAILD"},
    {"voc beyond its word", "nv-write 0,RSMC,140,1,-5,20,1,-300,-32769", "NV_VALUE_INVAILD"},
    {"the values that fit their fields' edges", "nv-write 0,RSMC,140,1,-52,102,0,-32768,32767",
     "OK"},
    {"read the edges back", "nv-read 0,RSMC", "1,-52,102,0,-32768,32767"},
    {"write the record back", "nv-write 0,RSMC,140,1,-5,20,1,-300,7", "OK"},
    {"eight fields", "nv-write 0,RSMC,140,1,-5,20,1,-300", "ERROR"},
    {"an empty field is skipped", "nv-write 0,RSMC,,140,1,2,3,1,4,5", "OK"},
    {"read without the name", "raw 0x21 0", "1,2,3,1,4,5"},
    {"read without any field", "raw 0x21", "ERROR"},
    {"gpio write with one field", "gpio-write 3", "ERROR"},
    {"gpio write without a field", "raw 0x31", "ERROR"},
    {"gpio read without a driver", "gpio-read 3", "ERROR"},
    {"code 0x15 gets no answer", "raw 0x15 abc", nullptr},
    {"code 0x40 gets no answer", "raw 0x40", nullptr},
    {"receive rounds", "rx-times 10", "OK"},
    // Eleven rounds of 2 seconds would hold the channel beyond 20 seconds.
    {"receive rounds beyond the bound", "rx-times 11", "ERROR"},
    {"start answer before any start", "query", "ERROR"},
    {"still served", "nv-check", "OK"},
};

TEST_F(BdFactory, CommandsAndTheirAnswers) {
    std::vector<std::string> commands;
    std::vector<std::string> expected;
    for (const CommandRow& row : kCommandRows) {
        commands.push_back(row.command);
        if (row.answer != nullptr) expected.push_back(row.answer);
    }
    std::vector<std::string> answers;
    std::string err;
    EXPECT_EQ(Session(commands, &answers, {}, &err), 1) << "some answers are ERROR: " << err;
    ASSERT_EQ(answers.size(), expected.size()) << err;
    size_t i = 0;
    for (const CommandRow& row : kCommandRows) {
        if (row.answer == nullptr) continue;
        EXPECT_EQ(answers[i], expected[i]) << row.legend;
        ++i;
    }
    EXPECT_EQ(BDAdaptee::mRxTimes, 10);
    std::string nv;
    ASSERT_TRUE(Root().ReadFile(kNvFile, &nv));
    EXPECT_EQ(nv.size(), 12u);
    EXPECT_EQ(LogCount(E, "strtok NULL!"), 4u);
    EXPECT_EQ(LogCount(E, "OryxOperaNV ERROR, NV value is invaild!"), 5u);
    EXPECT_EQ(LogCount(I, "OryxOperaNV OK"), 4u);
    EXPECT_TRUE(Logged(I, "get rxtimes 10"));
    EXPECT_TRUE(Logged(I, "QueryPipeRd: error"));
    EXPECT_TRUE(Logged(D, "cmd type = 21,"));
    EXPECT_TRUE(Logged(
        D, std::string("HandleClient diag cmd = ") + char(0x20) + "0,RSMC,140,1,-5,20,1,-300,7"));
    // The tool went away once: its connection was closed and the next accepted.
    EXPECT_TRUE(WaitLogCount(E, "Error reading from socket", 1));
    EXPECT_TRUE(WaitLogCount(D, "CreatServerSocket: accepted", 1));
}

TEST_F(BdFactory, AllAnsweredAndNoneFailedIsSuccess) {
    std::vector<std::string> answers;
    EXPECT_EQ(Session({"rx-times 6", "raw 0x15"}, &answers), 0);
    EXPECT_EQ(answers, std::vector<std::string>{"OK"});
    EXPECT_EQ(Session({"nv-check"}, &answers), 1);
}

TEST_F(BdFactory, GpioThroughTheDriver) {
    simcommon::PeerProcess driver("driver simulator");
    ASSERT_NO_FATAL_FAILURE(StartDriverProcess(driver, Root()));
    ASSERT_TRUE(driver.Tell("gpio 3 1 7"));
    ASSERT_TRUE(driver.Tell("gpio 100 1 123456"));
    ASSERT_EQ(driver.WaitLine("ok", 5000), "ok");
    ASSERT_EQ(driver.WaitLine("ok", 5000), "ok");
    std::vector<std::string> answers;
    std::string err;
    Session({"gpio-read 3", "gpio-write 3,0", "gpio-read 3", "gpio-write 9,1", "gpio-read 9"},
            &answers, {}, &err);
    EXPECT_EQ(answers, (std::vector<std::string>{"3,1,7", "OK", "3,0,7", "ERROR", "ERROR"})) << err;
    EXPECT_TRUE(Logged(D, "BdGpioWriteAndRsp gpioIndex = 3, gpioStatus = 0"));
    EXPECT_TRUE(Logged(D, "BdGpioReadAndRsp, socekSendBuffer = 3,0,7, len = 5"));
    EXPECT_EQ(LogCount(I, "IOCTL failed"), 2u);
    // Twelve characters do not fit the answer's ten bytes: "ERROR", not an
    // answer of no bytes that the tool would wait for.
    EXPECT_EQ(Session({"gpio-read 100"}, &answers, {}, &err), 1);
    EXPECT_EQ(answers, std::vector<std::string>{"ERROR"}) << err;
    EXPECT_TRUE(Logged(D, "BdGpioReadAndRsp, socekSendBuffer = , len = 0"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "BdGpioReadAndRsp: 100,1,123456 does not fit"));
}

TEST_F(BdFactory, DiagnosticSessionWithTheChip) {
    // The first receive test gets two answers a second apart, the second
    // three.
    StartService({"answer \"$SMSRX,1*\" default pause 1000 text \"R1\" pause 1000 text \"R2\"",
                  "answer \"$SMSRX,1*\" default pause 1000 text \"R1\" once"});
    std::vector<std::string> answers;
    std::string err;
    // The start answer is kept with its zero byte, as read.
    ASSERT_EQ(Session({"start", "query"}, &answers, {}, &err), 0) << err;
    EXPECT_EQ(answers, (std::vector<std::string>{"OK", "$SMENB,OK,0\\0"}));
    // A new connection starts from an empty answer buffer.
    ASSERT_EQ(Session({"rx-times 2", "diag $SMSRX,1,2", "rx-times 10", "diag $SMSRX,1,2", "stop"},
                      &answers, {}, &err),
              0)
        << err;
    const std::vector<std::string> expected = {
        "OK",
        // Two rounds of up to two seconds: the acknowledgement and the report.
        "$SMSRX,OK,1,41.5,0,0\\0R1\\0",
        "OK",
        // Up to ten: all three, then two seconds of silence end it.
        "$SMSRX,OK,1,41.5,0,0\\0R1\\0R2\\0",
        "OK",
    };
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(LogCount(D, "Timeout: No message received in 2 seconds. Closing the pipe"), 1u);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc, -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd, -1);
    // The start answer outlives the connection that "A,3" ended.
    ASSERT_EQ(Session({"query"}, &answers), 0);
    EXPECT_EQ(answers, std::vector<std::string>{"$SMENB,OK,0\\0"});
}

TEST_F(BdFactory, ASecondClientWaitsForTheFirst) {
    unique_fd first = ConnectRaw();
    ASSERT_TRUE(first.ok());
    simcommon::PeerProcess second;
    ASSERT_TRUE(second.Start(BD_FACTORY_EXE, {"--root", Root().Dir(), "rx-times", "7"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(second.Out().empty()) << "served while the first is connected";
    EXPECT_NE(BDAdaptee::mRxTimes, 7);
    first.reset();
    EXPECT_EQ(second.Wait(kToolMs), 0) << second.Err();
    EXPECT_EQ(second.OutLines(), std::vector<std::string>{"OK"});
    EXPECT_EQ(BDAdaptee::mRxTimes, 7);
}

TEST_F(BdFactory, AStrangerIsRefusedBeforeACommandIsRead) {
    struct stat st {};
    ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    std::vector<std::string> answers;
    std::string err;
    // No group of ours: the socket file's mode keeps it out.
    EXPECT_EQ(Session({"rx-times 9"}, &answers, {"--as-uid", "65534"}, &err), 1);
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    // The socket's group as a supplementary one: let in by the mode and by
    // the peer check.
    for (const char* dir : {"", "/dev", "/dev/socket"}) {
        ASSERT_EQ(chmod((Root().Dir() + dir).c_str(), 0750), 0) << dir;
    }
    EXPECT_EQ(Session({"rx-times 9"}, &answers, {"--as-uid", "65534", "--with-group", "0"}, &err), 0)
        << err;
    EXPECT_EQ(answers, std::vector<std::string>{"OK"});
    EXPECT_EQ(BDAdaptee::mRxTimes, 9);
    EXPECT_FALSE(LogCapture::Contains(kTag, "factory client refused"));
    // A mode that lets everyone in: the peer check refuses the stranger.
    ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
    for (const char* dir : {"", "/dev", "/dev/socket"}) {
        ASSERT_EQ(chmod((Root().Dir() + dir).c_str(), 0755), 0) << dir;
    }
    EXPECT_EQ(Session({"rx-times 7"}, &answers, {"--as-uid", "65534"}, &err), 1);
    EXPECT_NE(err.find("connection closed by the server"), std::string::npos) << err;
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(LogCapture::Contains(kTag, "factory client refused: pid:"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "uid:65534 gid:65534"));
    EXPECT_EQ(BDAdaptee::mRxTimes, 9);
    // The server goes on with the next client.
    EXPECT_EQ(Session({"rx-times 6"}, &answers), 0);
    EXPECT_EQ(BDAdaptee::mRxTimes, 6);
}

// A script with a bad line sends nothing at all; each bad line is named.
TEST_F(BdFactory, ToolChecksEveryLineBeforeSendingAny) {
    std::vector<std::string> answers;
    std::string err;
    EXPECT_EQ(Session({"rx-times 4", "# a comment", "bogus 1", "nv-check extra", "raw 0x100"},
                      &answers, {}, &err),
              2);
    EXPECT_TRUE(answers.empty());
    for (const char* line : {"line 3: unknown command: bogus", "line 4: nv-check takes no argument",
                             "line 5: raw wants a code from 0 to 0xff", "nothing sent"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    EXPECT_FALSE(LogCapture::Contains(kTag, "get rxtimes"));
    EXPECT_EQ(BDAdaptee::mRxTimes, 6);
}

// Explained answers: the fields named beside a record, what an ERROR answers;
// raw takes the rest of the line (or of the command line) as its text.
TEST_F(BdFactory, ToolExplainsAnswersAndRawTakesTheRestOfTheLine) {
    std::vector<std::string> answers;
    std::string err;
    EXPECT_EQ(Session({"nv-write 0,RSMC,140,1,-5,20,1,-300,7", "nv-read 0,RSMC", "query",
                       "raw 0x14 9 and more"},
                      &answers, {"--explain"}, &err),
              1);
    const std::vector<std::string> expected = {
        "OK",
        "1,-5,20,1,-300,7  (vaild=1 upc1=-5 upc=20 foVaild=1 initFo=-300 voc=7)",
        "ERROR  (no start (\"A,2\") has been answered since the library was loaded)",
        "OK",
    };
    EXPECT_EQ(answers, expected) << err;
    EXPECT_TRUE(LogCapture::Contains(kTag,
                                     "get rxtimes buffer= \x14"
                                     "9 and more"));
    EXPECT_EQ(BDAdaptee::mRxTimes, 9);
    // Without --explain off a terminal: the answers alone.
    EXPECT_EQ(Session({"nv-read 0,RSMC"}, &answers), 0);
    EXPECT_EQ(answers, std::vector<std::string>{"1,-5,20,1,-300,7"});
    // On the command line the words after the code are the text.
    EXPECT_EQ(Session({}, &answers, {"raw", "0x14", "3", "words"}, &err), 0) << err;
    EXPECT_EQ(BDAdaptee::mRxTimes, 3);
    EXPECT_TRUE(LogCapture::Contains(kTag,
                                     "get rxtimes buffer= \x14"
                                     "3 words"));
}

// --- Faulty clients --------------------------------------------------------------

// A client process that asks and never reads: the server's answer, sent
// while it holds the channel, stalls. It is let go after one deadline, the
// host's power-off waiting for the channel goes on, and the next client is
// served.
TEST_F(BdFactory, StalledClientHoldsAHostPowerCallForOneDeadlineAtMost) {
    {
        const bspserv::bdpipe::Operation op;
        std::memset(BDAdaptee::mQueryAckString, 'q', 499);
        BDAdaptee::mQueryAckString[499] = '\0';
        BDAdaptee::mQueryAckLength = 499;
    }
    ASSERT_NO_FATAL_FAILURE(WaitListening());
    SimulatedClock clock;
    const sockaddr_un addr = Address();
    const pid_t staller = fork();
    ASSERT_GE(staller, 0);
    if (staller == 0) {
        // Queries, one byte each, as fast as they go; never a read.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            _exit(3);
        }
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
// No probe client for the listen: its descriptor, closed by the server at
// some moment, would be one the server could accept with.
TEST_F(BdFactory, AcceptShortOfDescriptorsIsTriedAgain) {
    // The client's socket is made first; it connects once no descriptor is
    // left for the server to accept it with.
    unique_fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.ok());
    const sockaddr_un addr = Address();
    bool logged = false;
    {
        const bsptest::NoFreeDescriptors noFree;
        ASSERT_TRUE(noFree.Ok());
        // Refused until the server listens (the file is there from the bind on).
        int connected = -1;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((connected = connect(client.get(), reinterpret_cast<const sockaddr*>(&addr),
                                    sizeof(addr))) != 0 &&
               errno == ECONNREFUSED && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        logged = connected == 0 &&
                 LogCapture::WaitFor(
                     E, kTag, "Error accepting connection (Too many open files), accepting again",
                     10000);
    }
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

}  // namespace
}  // namespace bdtest
