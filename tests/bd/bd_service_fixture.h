#ifndef BSPADAPTEE_TESTS_BD_BD_SERVICE_FIXTURE_H
#define BSPADAPTEE_TESTS_BD_BD_SERVICE_FIXTURE_H

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_pipe.h"
#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "log_capture.h"
#include "sim/sim-common/peer_process.h"
#include "test_root.h"

namespace bdtest {

using android::base::unique_fd;
using bspserv::BDAdaptee;
using namespace std::chrono_literals;

// The text and its zero byte, as on the pipes.
inline std::string Z(const char* text) {
    return std::string(text) + '\0';
}

// The chip-service simulator as a process of its own, and its wire log:
// script commands on its stdin, and a mark in the log to know that every
// line before it has arrived.
class ChipService {
public:
    bool Start(const std::string& root, const std::vector<std::string>& commands) {
        std::vector<std::string> args = {"--root", root, "--log", "--stdin"};
        for (const std::string& c : commands) args.insert(args.end(), {"-c", c});
        m_marks = 0;
        return m_process.Start(BD_SERVICE_SIM_EXE, args);
    }

    void Stop() { m_process.Stop(); }

    // A script command while it runs; back once the simulator has taken it.
    bool Tell(const std::string& line) { return m_process.Tell(line) && Sync(); }

    // Back once every line the simulator wrote so far has been read: a mark
    // asked for now comes after them in the wire log.
    bool Sync() {
        const std::string mark = "sync " + std::to_string(++m_marks);
        return m_process.Tell("mark \"" + mark + "\"") && WaitFor("mark " + mark);
    }

    // The wire log up to now, without the marks.
    std::vector<std::string> Lines() {
        if (m_process.Running()) Sync();
        std::vector<std::string> lines;
        for (const std::string& l : m_process.OutLines()) {
            if (l.compare(0, 10, "mark sync ") != 0) lines.push_back(l);
        }
        return lines;
    }
    size_t Count(const std::string& line) {
        size_t n = 0;
        for (const std::string& l : Lines()) n += l == line ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = 5s) {
        return m_process.WaitOutLine(line, static_cast<int>(limit.count()));
    }
    std::string Dump() {
        std::string out;
        for (const std::string& l : Lines()) out += l + "\n";
        return out;
    }

private:
    simcommon::PeerProcess m_process{"chip-service simulator"};
    int m_marks = 0;
};

inline bool IsFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A device root of its own, the channel closed and cleared, and the
// simulator when a test starts one.
class ChannelTest : public bsptest::RootedTest {
protected:
    void SetUp() override {
        bsptest::RootedTest::SetUp();
        ResetChannel();
    }
    void TearDown() override {
        m_service.Stop();
        ResetChannel();
    }

    static void ResetChannel() {
        const bspserv::bdpipe::Operation op;
        bspserv::bdpipe::TheChannel().CloseAll();
        bspserv::bdpipe::TheChannel().ClearAck();
        BDAdaptee::mRxTimes = 6;
        BDAdaptee::mQueryAckString[0] = '\0';
        BDAdaptee::mQueryAckLength = 0;
    }

    std::string PipePath(const char* devicePath) { return Root().Path(devicePath); }

    // Starts the simulator and waits until its pipes are there.
    void StartService(const std::vector<std::string>& commands = {}, bool chipPipes = true) {
        ASSERT_TRUE(m_service.Start(Root().Dir(), commands));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!IsFifo(PipePath(bspserv::bdpipe::kCmdPipe)) ||
               (chipPipes && (!IsFifo(PipePath(bspserv::bdpipe::kRdPipe)) ||
                              !IsFifo(PipePath(bspserv::bdpipe::kWrPipe))))) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the simulator made no pipes";
            std::this_thread::sleep_for(5ms);
        }
    }

    // The channel as a power-on leaves it, without the start's waits.
    void OpenChannel() {
        const bspserv::bdpipe::Operation op;
        using namespace bspserv::bdpipe;
        ASSERT_TRUE(TheChannel().Open(Pipe::kCmd, bsp::Deadline::SyncFromNow()));
        ASSERT_TRUE(TheChannel().Open(Pipe::kRd, bsp::Deadline::SyncFromNow()));
        ASSERT_TRUE(TheChannel().Open(Pipe::kWr, bsp::Deadline::SyncFromNow()));
    }

    static std::string AckText() {
        const bspserv::bdpipe::Operation op;
        return BDAdaptee::mRdAckString;
    }
    static int64_t AckLength() {
        const bspserv::bdpipe::Operation op;
        return BDAdaptee::mRdAcklength;
    }

    static bool Logged(int prio, const std::string& text) {
        return bsptest::LogCapture::Has(prio, kTag, text);
    }
    static size_t LogCount(int prio, const std::string& text) {
        return bsptest::LogCapture::Count(prio, kTag, text);
    }

    ChipService m_service;
};

// The factory tool's end of its connection; the server's end goes to the
// channel operations.
class FactoryClient {
public:
    FactoryClient() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            m_tool.reset(fds[0]);
            m_server.reset(fds[1]);
        }
    }
    int ServerSide() const { return m_server.get(); }

    // Everything that arrived until nothing more comes for quietMs.
    // Signals on this thread shorten no quiet time.
    std::string Received(int quietMs = 200) {
        std::string out;
        char buf[1024];
        for (;;) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
            int rc;
            do {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                pollfd p{m_tool.get(), POLLIN, 0};
                rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            } while (rc < 0 && errno == EINTR);
            if (rc <= 0) return out;
            const ssize_t n = TEMP_FAILURE_RETRY(recv(m_tool.get(), buf, sizeof(buf), 0));
            if (n <= 0) {
                m_ended = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // True once the server's side ended the connection.
    bool Ended() {
        Received();
        return m_ended;
    }

private:
    unique_fd m_tool;
    unique_fd m_server;
    bool m_ended = false;
};

}  // namespace bdtest

#endif  // BSPADAPTEE_TESTS_BD_BD_SERVICE_FIXTURE_H
