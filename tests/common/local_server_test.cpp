#include "common/local_server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/device_access.h"
#include "test_root.h"

namespace {

using android::base::unique_fd;
using bsp::LocalServer;
using bsp::PeerCred;
using Result = LocalServer::AcceptResult;

constexpr char kSocket[] = "/dev/socket/bd_test";

class CommonLocalServer : public bsptest::RootedTest {
protected:
    void SetUp() override {
        bsptest::RootedTest::SetUp();
        Root().MakeParents(kSocket);
    }
};

// Whether the peer's end was closed: it reads end-of-file.
bool PeerClosed(int fd) {
    char c = 0;
    return TEMP_FAILURE_RETRY(read(fd, &c, 1)) == 0;
}

TEST_F(CommonLocalServer, AcceptsAnAllowedClient) {
    LocalServer server;
    ASSERT_TRUE(server.Listen(kSocket, 1, 0660)) << errno;
    struct stat st {};
    ASSERT_EQ(lstat(Root().Path(kSocket).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    unique_fd peerSide = bsp::dev::ConnectLocal(kSocket);
    ASSERT_TRUE(peerSide.ok());
    unique_fd client;
    PeerCred peer;
    ASSERT_EQ(server.Accept(&client, &peer), Result::kClient);
    ASSERT_TRUE(client.ok());
    EXPECT_NE(fcntl(client.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_EQ(peer.gid, getegid());
    ASSERT_EQ(write(peerSide.get(), "q", 1), 1);
    char c = 0;
    EXPECT_EQ(read(client.get(), &c, 1), 1);
    EXPECT_EQ(c, 'q');
}

TEST_F(CommonLocalServer, RefusedPeerIsClosed) {
    LocalServer server;
    server.SetPeerPolicy([](const PeerCred& p) { return p.uid != geteuid(); });
    ASSERT_TRUE(server.Listen(kSocket, 1, 0660));
    unique_fd peerSide = bsp::dev::ConnectLocal(kSocket);
    ASSERT_TRUE(peerSide.ok());
    unique_fd client;
    PeerCred peer;
    ASSERT_EQ(server.Accept(&client, &peer), Result::kRefused);
    EXPECT_FALSE(client.ok());
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_TRUE(PeerClosed(peerSide.get()));
}

TEST(CommonPeerPolicy, DefaultAllowsRootOwnUserAndOwnGroup) {
    const uid_t stranger = geteuid() == 4242 ? 4343 : 4242;
    const gid_t otherGroup = getegid() == 4242 ? 4343 : 4242;
    struct Row {
        const char* legend;
        PeerCred peer;
        bool allowed;
    };
    const Row rows[] = {
        {"root", {1, 0, otherGroup}, true},
        {"own user", {1, geteuid(), otherGroup}, true},
        {"own group", {1, stranger, getegid()}, true},
        {"stranger", {1, stranger, otherGroup}, geteuid() == stranger},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bsp::PeerAllowedByDefault(row.peer), row.allowed) << row.legend;
    }
}

// A real process of another user and group is refused by the default policy.
TEST_F(CommonLocalServer, StrangerProcessIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    LocalServer server;
    ASSERT_TRUE(server.Listen(kSocket, 1, 0666));
    // The other user must reach the socket through the private root.
    for (const char* dir : {"", "/dev", "/dev/socket"}) {
        ASSERT_EQ(chmod(Root().Path(dir).c_str(), 0755), 0) << dir;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = Root().Path(kSocket);
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: become another user, connect,
        // then wait for the server to hang up.
        if (setgroups(0, nullptr) != 0 || setgid(4242) != 0 || setuid(4242) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
        char c = 0;
        _exit(read(fd, &c, 1) == 0 ? 0 : 4);
    }
    // A child that gives up early stops the server instead of leaving
    // Accept() waiting.
    int status = 0;
    std::thread watcher([&] {
        waitpid(child, &status, 0);
        server.Stop();
    });
    unique_fd client;
    PeerCred peer;
    EXPECT_EQ(server.Accept(&client, &peer), Result::kRefused);
    watcher.join();
    EXPECT_EQ(peer.pid, child);
    EXPECT_EQ(peer.uid, 4242u);
    EXPECT_EQ(peer.gid, 4242u);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not change user, 3: connect, 4: not closed";
}

TEST_F(CommonLocalServer, StopWakesABlockedAccept) {
    LocalServer server;
    ASSERT_TRUE(server.Listen(kSocket, 1, 0660));
    auto waiting = std::async(std::launch::async, [&] {
        unique_fd client;
        PeerCred peer;
        return server.Accept(&client, &peer);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    server.Stop();
    EXPECT_EQ(waiting.get(), Result::kStopped);
    EXPECT_TRUE(server.Stopped());
    // Later calls return at once, even with a client waiting.
    unique_fd peerSide = bsp::dev::ConnectLocal(kSocket);
    unique_fd client;
    PeerCred peer;
    EXPECT_EQ(server.Accept(&client, &peer), Result::kStopped);
    EXPECT_FALSE(client.ok());
}

TEST_F(CommonLocalServer, Failures) {
    LocalServer notListening;
    unique_fd client;
    PeerCred peer;
    EXPECT_EQ(notListening.Accept(&client, &peer), Result::kFailed);
    EXPECT_EQ(errno, EBADF);

    LocalServer tooLong;
    const std::string path = "/dev/socket/" + std::string(120, 'n');
    EXPECT_FALSE(tooLong.Listen(path.c_str(), 1, 0660));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
