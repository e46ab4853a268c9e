// The executable as a process of its own, driven through the pipes by hand.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim-common/peer_process.h"

namespace {

using android::base::unique_fd;
using namespace std::chrono_literals;

// The zero byte is appended by hand, because a string built from a char pointer leaves out the one
// that ends the literal.
std::string Z(const char* text) {
    return std::string(text) + '\0';
}

using simcommon::PeerProcess;

// How long a simulator gets to end on its own.
constexpr int kEndMs = 20000;

bool IsFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Looks before testing the time, so even a zero limit gets one look. The steady clock keeps the
// limit right when the system time is changed.
bool WaitForFifo(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!IsFifo(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each test a folder of its own and plays the adapter: m_cmd and m_wr carry sentences to the
// simulator, m_rd brings the answers back.
class BdSimProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char tmpl[] = "/tmp/bdsimXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // Not created here: the simulator has to make this folder itself when it starts.
        m_dir = m_root + "/rsmc";
        // A write to a pipe whose reader has gone must fail here, not end the test.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::string Path(const char* name) const { return m_dir + "/" + name; }

    // The adapter's end of a pipe once the simulator holds its own.
    unique_fd OpenEnd(const char* name, int flags) {
        // A pipe that does not appear in time gives an empty descriptor, which the callers' ok()
        // checks turn into a failure.
        if (!WaitForFifo(Path(name), 5s)) return unique_fd();
        // Not blocking, so a simulator that died cannot hang the test.
        unique_fd fd(open(Path(name).c_str(), flags | O_NONBLOCK | O_CLOEXEC));
        // Back to blocking once open, so that reads and writes behave like those of an adapter
        // that opened the pipe in the ordinary way.
        if (fd.ok()) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    // With engine false m_cmd is left alone, either because the test does not use it or because it
    // has opened it already.
    bool Open(bool engine = true) {
        if (engine) m_cmd = OpenEnd("fengeo_cmd", O_WRONLY);
        m_rd = OpenEnd("lark_smc_rd", O_RDONLY);
        m_wr = OpenEnd("lark_smc_wr", O_WRONLY);
        return (!engine || m_cmd.ok()) && m_rd.ok() && m_wr.ok();
    }

    // The bytes must go out in one write, since the decoder recognises the bare enable by what one
    // read brings. A short write counts as a failure.
    static bool Put(const unique_fd& fd, const std::string& bytes) {
        return TEMP_FAILURE_RETRY(write(fd.get(), bytes.data(), bytes.size())) ==
               static_cast<ssize_t>(bytes.size());
    }

    // One read of the answer pipe, as the adapter makes it; "" on timeout,
    // "<eof>" when the simulator closed its end.
    std::string ReadAnswer(int timeoutMs = 3000) {
        pollfd p{m_rd.get(), POLLIN, 0};
        // Poll also returns when the other end merely hangs up; the read below then gives 0, which
        // is how "<eof>" differs from a timeout.
        if (TEMP_FAILURE_RETRY(poll(&p, 1, timeoutMs)) <= 0) return "";
        char buf[499];
        const ssize_t n = TEMP_FAILURE_RETRY(read(m_rd.get(), buf, sizeof(buf)));
        if (n == 0) return "<eof>";
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }

    std::string m_root;
    std::string m_dir;
    PeerProcess m_sim;
    unique_fd m_cmd;
    unique_fd m_wr;
    unique_fd m_rd;
};

TEST_F(BdSimProcessTest, AnswersTheVocabularyAndLogsEverySentence) {
    ASSERT_TRUE(m_sim.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--log"}));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Put(m_cmd, Z("A,2")));
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,OK,0")) << "the start answer comes unasked";
    ASSERT_TRUE(Put(m_wr, "$SMENB,1,1"));  // the bare enable sentence
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,OK,0"));
    ASSERT_TRUE(Put(m_wr, Z("$SMTXE,0,-53,0,2")));
    EXPECT_EQ(ReadAnswer(), Z("$SMTXE,OK"));
    ASSERT_TRUE(Put(m_wr, Z("$SMDTX,1,1,0,8000")));
    EXPECT_EQ(ReadAnswer(), Z("$SMDTX,OK,1,2,1250,50"));
    ASSERT_TRUE(Put(m_wr, Z("$SMSRX,1,2")));
    EXPECT_EQ(ReadAnswer(), Z("$SMSRX,OK,1,41.5,0,0"));
    ASSERT_TRUE(Put(m_wr, Z("$SMENB,0,1")));
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,OK"));
    ASSERT_TRUE(Put(m_wr, Z("A,3")));
    // Silence can only be shown by waiting, so the time is kept short here.
    EXPECT_EQ(ReadAnswer(300), "") << "the stop has no answer";

    EXPECT_EQ(m_sim.Stop(), 0);
    for (const char* name : {"fengeo_cmd", "lark_smc_wr", "lark_smc_rd"}) {
        EXPECT_FALSE(IsFifo(Path(name))) << name << " is removed at exit";
    }
    // The whole log can be compared because each answer is read before the next sentence is sent,
    // which fixes the order of the lines. The stop leaves an "in" line with no "out" after it.
    EXPECT_EQ(m_sim.Out(),
              "create fengeo_cmd lark_smc_wr lark_smc_rd\n"
              "in  fengeo_cmd \"A,2\"\n"
              "out lark_smc_rd \"$SMENB,OK,0\"\n"
              "in  lark_smc_wr \"$SMENB,1,1\" (no zero byte)\n"
              "out lark_smc_rd \"$SMENB,OK,0\"\n"
              "in  lark_smc_wr \"$SMTXE,0,-53,0,2\"\n"
              "out lark_smc_rd \"$SMTXE,OK\"\n"
              "in  lark_smc_wr \"$SMDTX,1,1,0,8000\"\n"
              "out lark_smc_rd \"$SMDTX,OK,1,2,1250,50\"\n"
              "in  lark_smc_wr \"$SMSRX,1,2\"\n"
              "out lark_smc_rd \"$SMSRX,OK,1,41.5,0,0\"\n"
              "in  lark_smc_wr \"$SMENB,0,1\"\n"
              "out lark_smc_rd \"$SMENB,OK\"\n"
              "in  lark_smc_wr \"A,3\"\n");
}

TEST_F(BdSimProcessTest, ScriptFileSilencesTheStartAndAnswersTwiceInOneWrite) {
    const std::string script = m_root + "/s.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the simulator starts.
    std::ofstream(script) << "# no start answer; the enable gets a status first\n"
                             "answer \"A,2\" on fengeo_cmd silent\n"
                             "answer \"$SMENB,1,1\" text \"$SMSTA,1\" text \"$SMENB,OK,0\" once\n";
    ASSERT_TRUE(m_sim.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--script", script}));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Put(m_cmd, Z("A,2")));
    EXPECT_EQ(ReadAnswer(500), "");
    ASSERT_TRUE(Put(m_wr, "$SMENB,1,1"));
    EXPECT_EQ(ReadAnswer(), Z("$SMSTA,1") + Z("$SMENB,OK,0")) << "both answers in one read";
    // Rules look at the text alone, so this form with a zero byte would match as well. The
    // vocabulary answers because the first use has erased the rule.
    ASSERT_TRUE(Put(m_wr, Z("$SMENB,1,1")));
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,OK,0")) << "the rule was for once";
    EXPECT_EQ(m_sim.Stop(), 0);
}

TEST_F(BdSimProcessTest, PausesBetweenAnswersAndRefusesWithoutTheAcknowledgement) {
    ASSERT_TRUE(m_sim.Start(
        BD_SERVICE_SIM_EXE,
        {"--dir", m_dir, "-c", "answer \"$SMSRX,1*\" default pause 400 text \"$SMSRX,DATA,7\"",
         "-c", "answer \"$SMENB,0*\" nak", "-c", "delay 200"}));
    // No "A,2" is sent: the simulator answers sentences whether or not it was told to start.
    ASSERT_TRUE(Open(false));
    // Taken before the write, so the time measured below covers the whole delay.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Put(m_wr, Z("$SMSRX,1,2")));
    EXPECT_EQ(ReadAnswer(), Z("$SMSRX,OK,1,41.5,0,0"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "the delay comes first";
    // The pause of 400 ms begins after the first answer is written, so 150 ms of waiting should
    // still find nothing.
    EXPECT_EQ(ReadAnswer(150), "") << "the second answer waits for its pause";
    // The ordinary limit of 3000 ms easily covers the 250 ms or so that remain of the pause.
    EXPECT_EQ(ReadAnswer(), Z("$SMSRX,DATA,7"));
    ASSERT_TRUE(Put(m_wr, Z("$SMENB,0,1")));
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,ERR"));
    EXPECT_EQ(m_sim.Stop(), 0);
}

TEST_F(BdSimProcessTest, ClosesItsEndsWhenScriptedOrTold) {
    ASSERT_TRUE(m_sim.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--stdin", "--log", "-c",
                                                 "answer \"$SMTXE*\" close lark_smc_wr default"}));
    ASSERT_TRUE(Open(false));
    ASSERT_TRUE(Put(m_wr, Z("$SMTXE,0,-40,0,2")));
    // The rule lists the close before the answer, so once the answer is here the simulator's end
    // of the sentence pipe is already gone.
    EXPECT_EQ(ReadAnswer(), Z("$SMTXE,OK"));
    // The reader is gone before the answer was written.
    const std::string burst = Z("$SMDTX,1");
    // Cleared so that a value left by an earlier call cannot pass for the EPIPE expected below.
    errno = 0;
    EXPECT_EQ(write(m_wr.get(), burst.data(), burst.size()), -1);
    EXPECT_EQ(errno, EPIPE);

    ASSERT_TRUE(m_sim.Tell("close lark_smc_rd"));
    EXPECT_EQ(ReadAnswer(), "<eof>");
    // Queued commands run in order, so when the mark shows in the output, the close before it has
    // been logged too.
    ASSERT_TRUE(m_sim.Tell("mark \"done\""));
    ASSERT_TRUE(m_sim.WaitOutLine("mark done", kEndMs));
    EXPECT_EQ(m_sim.Stop(), 0);
    const std::string log = m_sim.Out();
    // The "out" line between the two closes shows that shutting the sentence pipe did not stop the
    // answer.
    EXPECT_NE(log.find("close lark_smc_wr\nout lark_smc_rd \"$SMTXE,OK\"\nclose lark_smc_rd\n"
                       "mark done\n"),
              std::string::npos)
        << log;
}

TEST_F(BdSimProcessTest, ChipPipesAppearAfterTheStartWhenScripted) {
    ASSERT_TRUE(
        m_sim.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--log", "-c", "chip-pipes after 300"}));
    // Only the command pipe is there at first, so Open, which also waits for the other two, cannot
    // be used yet.
    m_cmd = OpenEnd("fengeo_cmd", O_WRONLY);
    ASSERT_TRUE(m_cmd.ok());
    EXPECT_FALSE(IsFifo(Path("lark_smc_rd")));
    EXPECT_FALSE(IsFifo(Path("lark_smc_wr")));
    ASSERT_TRUE(Put(m_cmd, Z("A,2")));
    // 100 ms into the scripted 300 ms, the chip pipes must still be missing.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(IsFifo(Path("lark_smc_rd"))) << "not before the scripted while";
    // OpenEnd waits up to 5 s for each pipe, which covers the rest of the 300 ms.
    ASSERT_TRUE(Open(false));
    EXPECT_EQ(ReadAnswer(), Z("$SMENB,OK,0")) << "the start answer follows the pipes";
    EXPECT_EQ(m_sim.Stop(), 0);
    // The chip pipes are logged as created after the start sentence came in and before its answer
    // went out.
    EXPECT_EQ(m_sim.Out(),
              "create fengeo_cmd\n"
              "in  fengeo_cmd \"A,2\"\n"
              "create lark_smc_wr lark_smc_rd\n"
              "out lark_smc_rd \"$SMENB,OK,0\"\n");
}

TEST_F(BdSimProcessTest, StdinCommandsChangeAnswersWhileRunning) {
    ASSERT_TRUE(m_sim.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--stdin"}));
    ASSERT_TRUE(Open(false));
    ASSERT_TRUE(m_sim.Tell("answer \"$SMVER*\" text \"$SMVER,OK,2.0\""));
    ASSERT_TRUE(m_sim.Tell("bogus line is reported and skipped"));
    ASSERT_TRUE(m_sim.Tell("send text \"$SMSTA,9\""));
    // The send was told last, so its answer shows that the new rule is in place before the
    // sentence below needs it. It also shows that the bogus line did not end the command reading.
    EXPECT_EQ(ReadAnswer(), Z("$SMSTA,9"));
    ASSERT_TRUE(Put(m_wr, Z("$SMVER,1")));
    EXPECT_EQ(ReadAnswer(), Z("$SMVER,OK,2.0"));
    EXPECT_EQ(m_sim.Stop(), 0);
}

TEST_F(BdSimProcessTest, RemovesPipesOnRequestAndRefusesBadInput) {
    {
        PeerProcess keep;
        ASSERT_TRUE(keep.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir}));
        // The pipes are made in a fixed order with this one last, so by now the other two exist as
        // well.
        ASSERT_TRUE(WaitForFifo(Path("lark_smc_rd"), 5s));
        // SIGKILL leaves the pipes behind, as a crashed service would.
        keep.Kill();
        EXPECT_EQ(keep.Wait(kEndMs), -1);
    }
    ASSERT_TRUE(IsFifo(Path("fengeo_cmd")));
    PeerProcess remove;
    // With --remove the program serves nothing and ends by itself, so the test waits for it
    // instead of stopping it.
    ASSERT_TRUE(remove.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir, "--remove"}));
    EXPECT_EQ(remove.Wait(kEndMs), 0);
    EXPECT_FALSE(IsFifo(Path("fengeo_cmd")));
    EXPECT_FALSE(IsFifo(Path("lark_smc_rd")));

    // The first line is valid and the second is not, so the script as a whole has to be refused.
    std::ofstream(m_root + "/bad.txt") << "delay 10\nanswer \"A,2\" perhaps\n";
    // A rule without a reply, a bad script, a missing script and an unknown option all end with
    // status 2, apart from the 1 used below when a pipe cannot be made.
    const std::vector<std::string> rows[] = {
        {"--dir", m_dir, "-c", "answer \"A,2\""},
        {"--dir", m_dir, "--script", m_root + "/bad.txt"},
        {"--dir", m_dir, "--script", m_root + "/missing.txt"},
        {"--bogus"},
    };
    for (const auto& args : rows) {
        PeerProcess sim;
        ASSERT_TRUE(sim.Start(BD_SERVICE_SIM_EXE, args));
        EXPECT_EQ(sim.Wait(kEndMs), 2) << args.back();
    }
    EXPECT_FALSE(IsFifo(Path("fengeo_cmd"))) << "a bad script makes no pipes";

    // Something other than a pipe in the way: exit 1, the file stays.
    std::filesystem::create_directories(m_dir);
    // The command pipe is made before this file is met, so the failed start has something to clean
    // up.
    std::ofstream(Path("lark_smc_wr")) << "not a pipe";
    PeerProcess blocked;
    ASSERT_TRUE(blocked.Start(BD_SERVICE_SIM_EXE, {"--dir", m_dir}));
    EXPECT_EQ(blocked.Wait(kEndMs), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("lark_smc_wr")));
    // Start removes the pipes it had made before giving up, and touches nothing that is not a
    // pipe.
    EXPECT_FALSE(IsFifo(Path("fengeo_cmd")));
}

}  // namespace
