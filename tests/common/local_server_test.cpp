#include "common/local_server.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/device_access.h"
#include "no_free_descriptors.h"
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

TEST(CommonPeerPolicy, DefaultAllowsRootOwnUserAndTheSocketsGroup) {
    const uid_t stranger = geteuid() == 4242 ? 4343 : 4242;
    const gid_t socketGroup = 5151;
    const gid_t otherGroup = 4242;
    struct Row {
        const char* legend;
        PeerCred peer;
        bool allowed;
    };
    const Row rows[] = {
        {"root", {1, 0, otherGroup, {}}, true},
        {"own user", {1, geteuid(), otherGroup, {}}, true},
        {"socket's group, primary", {1, stranger, socketGroup, {}}, true},
        {"socket's group, supplementary", {1, stranger, otherGroup, {7, socketGroup}}, true},
        {"other groups only", {1, stranger, otherGroup, {7, 8}}, geteuid() == stranger},
        {"stranger", {1, stranger, otherGroup, {}}, geteuid() == stranger},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bsp::PeerAllowedByDefault(row.peer, socketGroup), row.allowed) << row.legend;
    }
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

// A failed Listen names its step, whatever errno the step left.
TEST_F(CommonLocalServer, ListenTellsTheStepThatFailed) {
    using bsp::dev::ListenStep;
    Root().WriteFile("/dev/socket/taken", "a file, not a socket");
    Root().MakeParents("/dev/socket/x");
    struct Row {
        const char* legend;
        std::string path;
        ListenStep step;
    };
    const Row rows[] = {
        {"the path does not fit", "/dev/socket/" + std::string(120, 'n'), ListenStep::kBind},
        {"another file holds the path", "/dev/socket/taken", ListenStep::kBind},
        {"the folder is missing", "/dev/nowhere/sock", ListenStep::kBind},
        {"listening", kSocket, ListenStep::kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        LocalServer server;
        EXPECT_EQ(server.Listen(row.path.c_str(), 1, 0660), row.step == ListenStep::kNone);
        EXPECT_EQ(server.FailedStep(), row.step);
    }
    // No descriptor left for the socket: the create step.
    LocalServer starved;
    bool listened = true;
    {
        bsptest::NoFreeDescriptors none;
        ASSERT_TRUE(none.Ok());
        listened = starved.Listen(kSocket, 1, 0660);
    }
    EXPECT_FALSE(listened);
    EXPECT_EQ(starved.FailedStep(), ListenStep::kCreate);
}

// A process of another user connects: the default policy decides by the
// socket file's group, which a peer may hold as a supplementary group.
struct StrangerCase {
    const char* legend;
    mode_t mode;
    std::vector<gid_t> groups;  // the stranger's supplementary groups
    Result expected;
};

class CommonLocalServerStranger : public CommonLocalServer {
protected:
    static constexpr gid_t kSocketGroup = 4343;

    // The result of Accept() for a process of user and group 4242 with the
    // supplementary groups given; *peer is what the server saw. The process
    // tells by its exit status whether it was served (0) or hung up on (4).
    Result AcceptStranger(mode_t mode, const std::vector<gid_t>& groups, PeerCred* peer) {
        for (const char* dir : {"", "/dev"}) {
            EXPECT_EQ(chmod(Root().Path(dir).c_str(), 0755), 0) << dir;
        }
        // The socket takes the group of its set-group-ID folder, one the
        // server's own user and group are not in.
        const std::string folder = Root().Path("/dev/socket");
        EXPECT_EQ(chown(folder.c_str(), static_cast<uid_t>(-1), kSocketGroup), 0);
        EXPECT_EQ(chmod(folder.c_str(), 02755), 0);
        LocalServer server;
        EXPECT_TRUE(server.Listen(kSocket, 1, mode));
        struct stat st {};
        EXPECT_EQ(lstat(Root().Path(kSocket).c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, kSocketGroup);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = Root().Path(kSocket);
        EXPECT_LT(path.size(), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const pid_t child = fork();
        if (child < 0) return Result::kFailed;
        if (child == 0) {
            // Only async-signal-safe calls here.
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(4242) != 0 ||
                setuid(4242) != 0) {
                _exit(2);
            }
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                _exit(3);
            }
            char c = 0;
            // Served: the server writes a byte; refused: it hangs up.
            _exit(read(fd, &c, 1) == 1 ? 0 : 4);
        }
        int status = 0;
        std::thread watcher([&] {
            waitpid(child, &status, 0);
            server.Stop();
        });
        unique_fd client;
        const Result result = server.Accept(&client, peer);
        if (client.ok()) (void)!write(client.get(), "k", 1);
        client.reset();
        watcher.join();
        EXPECT_EQ(peer->pid, child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), result == Result::kClient ? 0 : 4)
            << "2: could not change user, 3: the kernel refused the connection, 4: not served";
        return result;
    }
};

TEST_F(CommonLocalServerStranger, DefaultPolicyDecidesByTheSocketsGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const StrangerCase cases[] = {
        {"the socket's group as a supplementary one", 0660, {7, kSocketGroup}, Result::kClient},
        {"other groups under an open mode", 0666, {7}, Result::kRefused},
        {"no group of the socket", 0666, {}, Result::kRefused},
    };
    // qemu-user answers SO_PEERGROUPS with ERANGE for more than one group:
    // there the groups are unknown, and the peer counts by its user and
    // primary group alone.
    const bool groupsUnknown = std::getenv("BSPADAPTEE_EMULATOR") != nullptr;
    for (const StrangerCase& c : cases) {
        SCOPED_TRACE(c.legend);
        unlink(Root().Path(kSocket).c_str());
        PeerCred peer;
        const bool unknown = groupsUnknown && c.groups.size() > 1;
        EXPECT_EQ(AcceptStranger(c.mode, c.groups, &peer), unknown ? Result::kRefused : c.expected);
        EXPECT_EQ(peer.uid, 4242u);
        EXPECT_EQ(peer.gid, 4242u);
        std::vector<gid_t> expected = unknown ? std::vector<gid_t>{} : c.groups;
        std::sort(expected.begin(), expected.end());
        std::sort(peer.groups.begin(), peer.groups.end());
        EXPECT_EQ(peer.groups, expected);
    }
}

// Short of descriptors, accept() fails while the connection waits: the
// server pauses, reports a failure that passes, and takes the connection
// once descriptors are free again.
TEST_F(CommonLocalServer, AcceptShortOfDescriptorsIsReportedAndTriedAgain) {
    LocalServer server;
    ASSERT_TRUE(server.Listen(kSocket, 1, 0660));
    unique_fd peerSide = bsp::dev::ConnectLocal(kSocket);
    ASSERT_TRUE(peerSide.ok());
    unique_fd client;
    PeerCred peer;
    Result shortOf = Result::kClient;
    int err = 0;
    {
        bsptest::NoFreeDescriptors none;
        ASSERT_TRUE(none.Ok());
        shortOf = server.Accept(&client, &peer);
        err = errno;
    }
    EXPECT_EQ(shortOf, Result::kTransient);
    EXPECT_EQ(err, EMFILE);
    EXPECT_EQ(server.Accept(&client, &peer), Result::kClient);
    EXPECT_TRUE(client.ok());
}

}  // namespace

// Credentials that cannot be read, for the next connections accepted.
namespace {
std::atomic<int> g_failCredReads{0};
}  // namespace

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    using Real = int (*)(int, int, int, void*, socklen_t*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getsockopt"));
    if (level == SOL_SOCKET && name == SO_PEERCRED && g_failCredReads.load() > 0) {
        --g_failCredReads;
        errno = ENOBUFS;
        return -1;
    }
    return real(fd, level, name, value, len);
}

namespace {

// A client whose credentials cannot be read is turned away; the server
// serves the next one.
TEST_F(CommonLocalServer, UnreadableCredentialsTurnAwayThatClientOnly) {
    LocalServer server;
    ASSERT_TRUE(server.Listen(kSocket, 2, 0660));
    unique_fd first = bsp::dev::ConnectLocal(kSocket);
    unique_fd second = bsp::dev::ConnectLocal(kSocket);
    ASSERT_TRUE(first.ok() && second.ok());
    g_failCredReads = 1;
    unique_fd client;
    PeerCred peer;
    EXPECT_EQ(server.Accept(&client, &peer), Result::kUnverified);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_FALSE(client.ok());
    EXPECT_TRUE(PeerClosed(first.get()));
    EXPECT_EQ(server.Accept(&client, &peer), Result::kClient);
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(write(second.get(), "s", 1), 1);
    char c = 0;
    EXPECT_EQ(read(client.get(), &c, 1), 1);
}

}  // namespace
