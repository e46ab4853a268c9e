// The executable as a process of its own, driven over a plain socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "sim/sim-common/peer_process.h"
#include "sim/tt-stack-sim/tests/sim_client.h"

namespace {

using ttsimtest::Client;

using simcommon::PeerProcess;

// How long a simulator gets to end on its own.
constexpr int kEndMs = 20000;

// Members are destroyed in reverse order, so the client closes first and the folder, which holds
// the socket, is removed last.
class SimProcessTest : public ::testing::Test {
protected:
    // Where the simulator listens when it is started with --root set to the test's folder.
    std::string Socket() const { return m_dir.Path() + "/dev/socket/tt_normal"; }

    ttsimtest::TempDir m_dir;
    PeerProcess m_sim;
    Client m_client;
};

TEST_F(SimProcessTest, AnswersAHandBuiltFrameAndStopsCleanlyOnSigterm) {
    ASSERT_TRUE(m_sim.Start(TT_STACK_SIM_EXE, {"--root", m_dir.Path(), "--log"}));
    // Start does not promise that the socket exists yet; Connect keeps trying, which covers the
    // time the new process needs to begin listening.
    ASSERT_TRUE(m_client.Connect(Socket()));
    // 0x10511, 9 payload bytes, slot 0, "AT+CESQ\r\n".
    ASSERT_TRUE(m_client.Write(std::string("\x11\x05\x01\x00\x09\x00\x00\x00\x00\x00\x00\x00", 12) +
                               "AT+CESQ\r\n"));
    Client::Answer a;
    ASSERT_TRUE(m_client.ReadHeader(&a));
    EXPECT_EQ(a.type, 0x10512u);
    EXPECT_EQ(a.slot, 0);
    std::string payload;
    // The header is read apart from its payload so that the length field itself is put to use: 26
    // characters of result plus 8 of line ends and OK make 34.
    ASSERT_TRUE(m_client.ReadExact(a.length, &payload));
    EXPECT_EQ(payload, "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n");

    Client::Answer dial;
    ASSERT_TRUE(m_client.Request(0x10301, 1, "ATD12345\r\n"));
    ASSERT_TRUE(m_client.ReadFrame(&dial));
    EXPECT_EQ(dial.type, 0x10302u);

    // The process must have ended before its output is compared as a whole, so Stop comes ahead of
    // reading the log.
    EXPECT_EQ(m_sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(Socket())) << "the socket is removed on exit";
    const std::string log = m_sim.Out();
    // The dialled digits are masked in the log as ATD****, while the length still tells the true
    // 10 bytes of "ATD12345\r\n".
    EXPECT_EQ(log,
              "in  0x10511 slot 0 len 9 \"AT+CESQ\\r\\n\"\n"
              "out 0x10512 slot 0 len 34 \"+CESQ: 99,99,255,255,20,60\\r\\n\\r\\nOK\\r\\n\"\n"
              "in  0x10301 slot 1 len 10 ATD****\n"
              "out 0x10302 slot 1 len 6 \"\\r\\nOK\\r\\n\"\n");
}

TEST_F(SimProcessTest, OverLongHeaderAndErrorCommandsFromTheCommandLine) {
    // Both -c commands are given before anyone can connect, so the header has to be kept until the
    // first client arrives.
    ASSERT_TRUE(m_sim.Start(TT_STACK_SIM_EXE, {"--root", m_dir.Path(), "-c", "send-long-header",
                                               "-c", "answer 0x10511 error"}));
    ASSERT_TRUE(m_client.Connect(Socket()));
    // The queued header reaches the first client: 1013 bytes announced, none follow.
    Client::Answer a;
    ASSERT_TRUE(m_client.ReadHeader(&a));
    EXPECT_EQ(a.type, 0x10512u);
    EXPECT_EQ(a.length, 1013u);
    // Silence here also means the stream stands at a frame boundary, which the ReadFrame below
    // relies on.
    EXPECT_TRUE(m_client.Quiet(100));

    ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x10512u);
    EXPECT_EQ(a.payload, "\r\nERROR\r\n");
    ASSERT_TRUE(m_client.Request(0x10531, 0, "AT+CREG?\r\n"));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.payload, "+CREG: 2,1\r\n\r\nOK\r\n") << "other requests keep their answers";
    EXPECT_EQ(m_sim.Stop(), 0);
}

// Checks two start options together: the signal must come only once the socket accepts clients,
// and the script must already be in force for the first request.
TEST_F(SimProcessTest, SignalsTheStartingProcessAndRunsAScriptFile) {
    const std::string script = m_dir.Path() + "/s.txt";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("# self-test fails one item\ncp-test result 1 1 0 2 5 13\n", f);
        std::fclose(f);
    }
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old;
    // SIGUSR1 would end the test process by default. Blocked before the simulator starts, it stays
    // pending until sigtimedwait collects it, however early it arrives.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
    ASSERT_TRUE(m_sim.Start(TT_STACK_SIM_EXE, {"--root", m_dir.Path(), "--script", script,
                                               "--signal-pid", std::to_string(getpid())}));
    const timespec wait{5, 0};
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &wait), SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // A timeout of 0 still makes one attempt but leaves no room for retries, so success means the
    // socket was already listening.
    ASSERT_TRUE(m_client.Connect(Socket(), 0)) << "listening before the signal";
    Client::Answer a;
    ASSERT_TRUE(m_client.Request(0x70105, -1, ""));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x70106u);
    // The script gives six values and the answer has eight bytes; the last two are filled with
    // zero, and 13 appears as 0x0d.
    EXPECT_EQ(a.payload, std::string("\x01\x01\x00\x02\x05\x0d\x00\x00", 8));
    EXPECT_EQ(m_sim.Stop(), 0);
}

// Sends one control line and reads its one-line answer.
std::string Control(int fd, const std::string& line) {
    const std::string out = line + "\n";
    // MSG_NOSIGNAL turns a write to a simulator that has gone into an error return instead of a
    // SIGPIPE that would kill the test.
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return "<send failed>";
    }
    std::string reply;
    char c;
    // Reading single bytes takes nothing beyond the newline. End of input or an error also ends
    // the loop, so a lost simulator gives an empty or cut reply that fails the comparison.
    while (TEMP_FAILURE_RETRY(read(fd, &c, 1)) == 1 && c != '\n') {
        reply.push_back(c);
    }
    return reply;
}

TEST_F(SimProcessTest, ControlChannelTakesCommandsWhileServingAndItsEndStopsTheProcess) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    android::base::unique_fd host(pair[0]);
    // Duplicated to 10 or above, so the descriptor cannot already be number 3, which is the number
    // it is to have in the child.
    android::base::unique_fd child(fcntl(pair[1], F_DUPFD_CLOEXEC, 10));
    close(pair[1]);
    m_sim.PassFd(child.get(), 3);
    ASSERT_TRUE(m_sim.Start(TT_STACK_SIM_EXE, {"--root", m_dir.Path(), "--log", "--control", "3"}));
    // With this copy closed, only the simulator holds the far end, so a read in Control ends if
    // the process dies instead of blocking forever.
    child.reset();
    ASSERT_TRUE(m_client.Connect(Socket()));

    EXPECT_EQ(Control(host.get(), "answer 0x10511 error"), "ok");
    Client::Answer a;
    ASSERT_TRUE(m_client.Request(0x10511, 0, "AT+CESQ\r\n"));
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.payload, "\r\nERROR\r\n") << "a rule given while serving applies at once";

    EXPECT_EQ(Control(host.get(), "frob"), "error: unknown command 'frob'")
        << "a bad line is refused and the simulator goes on";
    EXPECT_EQ(Control(host.get(), "send 0x10304 0 text \"RING\""), "ok");
    ASSERT_TRUE(m_client.ReadFrame(&a));
    EXPECT_EQ(a.type, 0x10304u);
    EXPECT_EQ(Control(host.get(), "sync"), "ok");

    // This is the last copy of the host end, since close-on-exec kept it out of the child; closing
    // it is what the simulator sees as end of input.
    host.reset();
    EXPECT_EQ(m_sim.Wait(kEndMs), 0) << "the end of the control input stops it cleanly";
    EXPECT_FALSE(std::filesystem::exists(Socket()));
    const std::string log = m_sim.Out();
    // Only this line is looked for, because the log also holds the request and its answer from
    // earlier in the test.
    EXPECT_NE(log.find("out 0x10304 slot 0 len 4 \"RING\"\n"), std::string::npos) << log;
}

// Each row is wrong in one place, and a process of its own must refuse it with exit code 2 rather
// than run on without the bad option.
TEST_F(SimProcessTest, BadCommandLineExitsWithTwo) {
    const std::vector<std::string> rows[] = {
        {"--root", m_dir.Path(), "-c", "answer 0x10511 maybe"},
        {"--root", m_dir.Path(), "--signal-pid", "0"},
        {"--root", m_dir.Path(), "--script", m_dir.Path() + "/missing"},
        {"--root", m_dir.Path(), "--control", "three"},
        {"--bogus"},
    };
    for (const auto& args : rows) {
        PeerProcess sim;
        ASSERT_TRUE(sim.Start(TT_STACK_SIM_EXE, args));
        EXPECT_EQ(sim.Wait(kEndMs), 2) << args.back();
    }
    // None of the refused starts may leave a socket in the test's folder.
    EXPECT_FALSE(std::filesystem::exists(Socket()));
}

}  // namespace
