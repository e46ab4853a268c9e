/*
 * Drives the device calls on files, FIFOs, sockets and a shared library under the fixture's root.
 * A test prepares or inspects the real file through Root() and reaches the same file by its device
 * path through dev, which shows that the mapping was applied. Expected failures are mostly checked
 * by errno too, which must be read before another call can change it. Tests that need a blocked
 * thread first wait until it is seen blocked, through the simulated clock or the thread's state.
 */
#include "common/device_access.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simulated_clock.h"
#include "test_root.h"
#include "thread_state.h"

namespace {

namespace dev = bsp::dev;
using android::base::unique_fd;

// Needs an open descriptor: on failure fcntl returns -1, whose bits include FD_CLOEXEC, and the
// answer would be true.
bool Cloexec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

class CommonDeviceAccess : public bsptest::RootedTest {};

TEST_F(CommonDeviceAccess, ResolveMapsAbsolutePathsOnly) {
    EXPECT_EQ(dev::Resolve("/dev/bd_chip"), Root().Dir() + "/dev/bd_chip");
    EXPECT_EQ(dev::Resolve("relative/x"), "relative/x");
}

TEST_F(CommonDeviceAccess, FileCallsWorkUnderTheRoot) {
    Root().WriteFile("/data/a", "abc");
    unique_fd fd = dev::Open("/data/a", O_RDONLY);
    ASSERT_TRUE(fd.ok());
    EXPECT_TRUE(Cloexec(fd.get()));
    char buf[8] = {};
    EXPECT_EQ(read(fd.get(), buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");

    EXPECT_TRUE(dev::Exists("/data/a"));
    ASSERT_EQ(dev::Chmod("/data/a", 0640), 0);
    struct stat st {};
    ASSERT_EQ(dev::Stat("/data/a", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(dev::Rename("/data/a", "/data/b"), 0);
    EXPECT_FALSE(Root().Exists("/data/a"));
    EXPECT_TRUE(Root().Exists("/data/b"));
    ASSERT_EQ(dev::Unlink("/data/b"), 0);
    EXPECT_FALSE(dev::Exists("/data/b"));
    EXPECT_EQ(dev::Unlink("/data/b"), -1);
    EXPECT_EQ(errno, ENOENT);

    // O_EXCL makes the open fail if the file exists, so success shows that this call created it.
    unique_fd created = dev::Open("/data/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(Root().Exists("/data/new"));
    EXPECT_FALSE(dev::Open("/data/missing", O_RDONLY).ok());
    EXPECT_EQ(errno, ENOENT);
}

// A listener that takes no connection fills its backlog; a connect to it
// then waits for room, not without a bound: it is made again after pauses
// until its deadline, and succeeds once the listener takes one from the
// queue. What it hands back blocks as a connected socket always did.
TEST_F(CommonDeviceAccess, ConnectToAFullBacklogEndsAtItsDeadline) {
    Root().MakeParents("/dev/socket/bd");
    unique_fd server = dev::ListenLocal("/dev/socket/bd", 0, 0660);
    ASSERT_TRUE(server.ok()) << errno;
    std::vector<unique_fd> queued;
    // On Linux a backlog of 0 still admits one pending connection, so this one fills the queue and
    // the next connect finds no room.
    queued.push_back(dev::ConnectLocal("/dev/socket/bd"));
    ASSERT_TRUE(queued.back().ok()) << errno;

    // Has to exist before the deadlines below are taken, so that they are set on simulated time.
    bsptest::SimulatedClock clock;
    auto timedOut = std::async(std::launch::async, [] {
        unique_fd fd = dev::ConnectLocal("/dev/socket/bd", bsp::Deadline::SyncFromNow());
        // errno belongs to each thread, so it is carried back with the result.
        return std::make_pair(fd.ok(), errno);
    });
    ASSERT_TRUE(clock.AwaitWaits(1)) << "the connect did not wait for room";
    // The sync deadline is the current whole second plus 20: taken at 100.4 it is 120.0, 19.6 s
    // away. Moving 21 s passes it wherever in the second it was taken.
    clock.Advance(std::chrono::seconds(21));
    ASSERT_EQ(timedOut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [ok, err] = timedOut.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, ETIMEDOUT);

    auto later = std::async(std::launch::async, [] {
        return dev::ConnectLocal("/dev/socket/bd", bsp::Deadline::SyncFromNow());
    });
    // The connect must be seen pausing before the queue is drained; otherwise it could succeed at
    // its first try and no retry would be tested.
    ASSERT_TRUE(clock.AwaitWaits(1));
    unique_fd taken(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(taken.ok());
    // The pause it is in ends; the next connect finds room.
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    unique_fd client = later.get();
    ASSERT_TRUE(client.ok()) << errno;
    EXPECT_EQ(fcntl(client.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(Cloexec(client.get()));
}

TEST_F(CommonDeviceAccess, TooLongMappedPathIsRefused) {
    // The name alone has PATH_MAX characters, so the path is too long whatever the length of the
    // root.
    const std::string path = "/data/" + std::string(PATH_MAX, 'x');
    EXPECT_FALSE(dev::Open(path.c_str(), O_RDONLY).ok());
    EXPECT_EQ(errno, ENAMETOOLONG);
    struct stat st {};
    EXPECT_EQ(dev::Stat(path.c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(dev::FOpen(path.c_str(), "r"));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(CommonDeviceAccess, FOpenIsCloseOnExec) {
    Root().MakeParents("/data/f");
    // Only "we" asks for close-on-exec; the other two modes must get it without asking.
    for (const char* mode : {"w", "we", "w+"}) {
        SCOPED_TRACE(mode);
        dev::unique_file f = dev::FOpen("/data/f", mode);
        ASSERT_TRUE(f);
        EXPECT_TRUE(Cloexec(fileno(f.get())));
    }
    // The file exists from the loop above, so the failure comes from the mode and not from the
    // path.
    EXPECT_FALSE(dev::FOpen("/data/f", "rrrrrrrrrrrrrrrrrrrr"));
    EXPECT_EQ(errno, EINVAL);
}

// A real handler is needed: an ignored signal would not interrupt the open, and the default action
// of SIGUSR1 would end the process.
void NoOp(int) {}

// A FIFO's open waits for the writer, through signals that interrupt it.
TEST_F(CommonDeviceAccess, FifoOpenWaitsThroughSignals) {
    Root().MakeParents("/dev/bd_fifo");
    ASSERT_EQ(dev::Mkfifo("/dev/bd_fifo", 0600), 0);
    struct stat st {};
    ASSERT_EQ(dev::Stat("/dev/bd_fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = NoOp;  // no SA_RESTART: the open returns EINTR
    sigaction(SIGUSR1, &sa, &old);
    std::atomic<bool> opened{false};
    // Tells the outcomes apart: -2 means the reader never got to its result, -1 that the open
    // failed, and 1 that a byte was read. It is read only after the join.
    int readResult = -2;
    pthread_t readerId{};
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerId = pthread_self();
        // Stored after readerId on purpose: the main thread spins on this atomic, and seeing it
        // set makes the plain readerId safe to read.
        readerTid = bsptest::ThisThreadId();
        unique_fd fd = dev::Open("/dev/bd_fifo", O_RDONLY);
        opened = true;
        char c = 0;
        readResult = fd.ok() ? static_cast<int>(read(fd.get(), &c, 1)) : -1;
    });
    while (readerTid.load() == 0) std::this_thread::yield();
    // Each signal ends the open with EINTR; the open is made again.
    for (int i = 0; i < 3; ++i) {
        // A signal sent before the reader blocks would not interrupt the open. Waiting below until
        // it is taken keeps the rounds apart, since a second SIGUSR1 sent while one is pending
        // would merge with it.
        ASSERT_TRUE(bsptest::WaitBlocked(readerTid, bsptest::BlockedIn::kFifoOpen, 5000));
        ASSERT_EQ(pthread_kill(readerId, SIGUSR1), 0);
        ASSERT_TRUE(bsptest::WaitSignalTaken(readerTid, SIGUSR1, 5000));
    }
    ASSERT_TRUE(bsptest::WaitBlocked(readerTid, bsptest::BlockedIn::kFifoOpen, 5000));
    EXPECT_FALSE(opened);
    // Opening the write end lets the reader's open return; both opens then complete.
    unique_fd writer = dev::Open("/dev/bd_fifo", O_WRONLY);
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(write(writer.get(), "z", 1), 1);
    reader.join();
    // The handler is process-wide, so the old one is put back, after the reader has ended.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(readResult, 1);
}

TEST_F(CommonDeviceAccess, OpenLibraryLoadsTheMappedPath) {
    const std::string devicePath = "/vendor/lib64/libchip_test.so";
    Root().MakeParents(devicePath);
    // The module is copied under the root, so loading it by its device path works only through the
    // mapping.
    std::filesystem::copy_file(COMMON_TEST_MODULE, Root().Path(devicePath));
    dev::unique_library lib = dev::OpenLibrary(devicePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    auto* answer = reinterpret_cast<int (*)()>(dlsym(lib.get(), "bsp_common_test_module_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_FALSE(dev::OpenLibrary("/vendor/lib64/libabsent.so", RTLD_NOW));
}

TEST_F(CommonDeviceAccess, LocalSocketListenAndConnect) {
    Root().MakeParents("/dev/socket/bd");
    unique_fd server = dev::ListenLocal("/dev/socket/bd", 2, 0660);
    ASSERT_TRUE(server.ok()) << errno;
    EXPECT_TRUE(Cloexec(server.get()));
    struct stat st {};
    ASSERT_EQ(lstat(Root().Path("/dev/socket/bd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    unique_fd client = dev::ConnectLocal("/dev/socket/bd");
    ASSERT_TRUE(client.ok()) << errno;
    EXPECT_TRUE(Cloexec(client.get()));
    // A connect completes once it is queued, before any accept, so one thread can play both ends.
    unique_fd conn(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(conn.ok());
    ASSERT_EQ(write(client.get(), "p", 1), 1);
    char c = 0;
    EXPECT_EQ(read(conn.get(), &c, 1), 1);
    EXPECT_EQ(c, 'p');

    // The socket file left behind is replaced by the next server.
    server.reset();
    client.reset();
    ASSERT_TRUE(Root().Exists("/dev/socket/bd"));
    // The file is still there but nobody listens on it, hence ECONNREFUSED; a path with no file
    // gives ENOENT.
    EXPECT_FALSE(dev::ConnectLocal("/dev/socket/bd").ok());
    EXPECT_EQ(errno, ECONNREFUSED);
    unique_fd again = dev::ListenLocal("/dev/socket/bd", 2, 0600);
    ASSERT_TRUE(again.ok()) << errno;
    EXPECT_TRUE(dev::ConnectLocal("/dev/socket/bd").ok());
}

TEST_F(CommonDeviceAccess, ListenLeavesOtherFilesAlone) {
    Root().WriteFile("/dev/socket/taken", "data");
    // Only a leftover socket file may be replaced. A regular file makes the listen fail and must
    // keep its content.
    EXPECT_FALSE(dev::ListenLocal("/dev/socket/taken", 2, 0660).ok());
    EXPECT_EQ(errno, EADDRINUSE);
    std::string content;
    ASSERT_TRUE(Root().ReadFile("/dev/socket/taken", &content));
    EXPECT_EQ(content, "data");
    EXPECT_FALSE(dev::ConnectLocal("/dev/socket/absent").ok());
    EXPECT_EQ(errno, ENOENT);
}

// The mapped path must fit sun_path with its NUL: 107 characters do.
TEST_F(CommonDeviceAccess, LocalSocketPathLimit) {
    const size_t limit = sizeof(sockaddr_un::sun_path) - 1;
    const std::string dir = "/s/";
    Root().MakeParents(dir + "x");
    const size_t fixed = Root().Dir().size() + dir.size();
    // Keeps the unsigned subtractions below from wrapping around.
    ASSERT_LT(fixed, limit);
    // With a root of 20 characters, fixed is 23 and 84 letters bring the mapped path to 107. The
    // other name gets 85 letters and reaches 108, one too many.
    const std::string fits = dir + std::string(limit - fixed, 'a');
    const std::string tooLong = dir + std::string(limit - fixed + 1, 'b');

    unique_fd server = dev::ListenLocal(fits.c_str(), 1, 0660);
    ASSERT_TRUE(server.ok()) << errno;
    EXPECT_TRUE(dev::ConnectLocal(fits.c_str()).ok());

    EXPECT_FALSE(dev::ListenLocal(tooLong.c_str(), 1, 0660).ok());
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Looks for the name cut to the limit, in the same example its first 87 characters: a refused
    // path must not leave a socket under a shortened name.
    EXPECT_FALSE(Root().Exists(tooLong.substr(0, limit - Root().Dir().size())));
    EXPECT_FALSE(dev::ConnectLocal(tooLong.c_str()).ok());
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
