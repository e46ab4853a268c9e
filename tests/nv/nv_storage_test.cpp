// How the record file is replaced: whole records only, under one lock across
// processes, failures reported with the previous record kept; what is not a
// regular file is refused; a folder that refuses new files gets the record
// rewritten in place.
#include "nv/nv_storage.h"

#include <android-base/unique_fd.h>
#include <android/log.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bounded_call.h"
#include "bsp_nv.h"
#include "log_capture.h"
#include "nv_test_util.h"
#include "simulated_clock.h"

namespace {

using android::base::unique_fd;
using bsptest::FinishesWithin;
using bsptest::LogCapture;
using namespace nvtest;

using NvStorage = NvRootedTest;

int32_t WriteBytes(const std::string& bytes) {
    OryxRsmcNvme record = FromBytes(bytes);
    return OryxWriteNvFile(0, "RSMC", 140, &record);
}

// A writer killed at any moment leaves the file holding one whole record:
// the one before its last write or the one it was writing.
TEST_F(NvStorage, KilledWriterLeavesAWholeRecord) {
    constexpr int kRounds = 200;
    ASSERT_EQ(WriteBytes(Numbered(0)), 0);
    // Kills fall within the first few writes of each child, however long a
    // write takes here (a synced disk, an emulator).
    constexpr int kTimedWrites = 10;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimedWrites; ++i) {
        ASSERT_EQ(WriteBytes(Numbered(0)), 0);
    }
    const auto perWrite = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start) /
                          kTimedWrites;
    const int maxDelayUs = static_cast<int>(std::max<int64_t>(200, 4 * perWrite.count()));
    std::random_device seeder;
    const unsigned seed = seeder();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delayUs(0, maxDelayUs);

    int64_t last = 0;
    int roundsWithProgress = 0;
    int tempsLeftBehind = 0;
    for (int round = 0; round < kRounds; ++round) {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            const char go = 1;
            (void)!write(ready[1], &go, 1);
            for (uint32_t n = static_cast<uint32_t>(last) + 1;; ++n) {
                if (WriteBytes(Numbered(n)) != 0) {
                    _exit(3);
                }
            }
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(TEMP_FAILURE_RETRY(read(ready[0], &go, 1)), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayUs(rng)));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer stopped by itself, status " << status;

        tempsLeftBehind += TempFiles(Root());
        const std::string stored = Stored();
        const int64_t n = NumberOf(stored);
        ASSERT_GE(n, 0) << "round " << round << ": a torn record of " << stored.size() << " bytes";
        ASSERT_GE(n, last) << "round " << round << ": an older record came back";
        roundsWithProgress += n > last ? 1 : 0;
        last = n;
    }
    // The kills fell while records were being written, not only before the first.
    EXPECT_GT(roundsWithProgress, kRounds / 4);
    RecordProperty("writes", std::to_string(last));
    RecordProperty("max_delay_us", std::to_string(maxDelayUs));
    RecordProperty("temps_left_behind", std::to_string(tempsLeftBehind));

    // A reader after the last kill gets the last record; the next writer
    // removes what the killed ones left.
    OryxRsmcNvme record{};
    ASSERT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(Bytes(record), Numbered(static_cast<uint32_t>(last)));
    ASSERT_EQ(WriteBytes(Numbered(static_cast<uint32_t>(last) + 1)), 0);
    EXPECT_EQ(TempFiles(Root()), 0);
    EXPECT_TRUE(ErrnoReports(Root()).empty());
}

// Writers and readers of several threads at once: every write lands and
// every read finds a whole record.
TEST_F(NvStorage, ConcurrentWritersAndReadersSeeWholeRecords) {
    constexpr int kWriters = 4;
    constexpr int kReaders = 2;
    constexpr uint32_t kWrites = 100;
    ASSERT_EQ(WriteBytes(Numbered(0)), 0);
    std::atomic<int> failedWrites{0};
    std::atomic<int> badReads{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t i = 1; i <= kWrites; ++i) {
                if (WriteBytes(Numbered(static_cast<uint32_t>(w) * 1000000u + i)) != 0) {
                    ++failedWrites;
                }
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            while (writing) {
                OryxRsmcNvme record{};
                if (OryxReadNvFile(0, "RSMC", 140, &record) != 0 || NumberOf(Bytes(record)) < 0) {
                    ++badReads;
                }
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<size_t>(w)].join();
    }
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t) {
        threads[t].join();
    }
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(badReads, 0);
    EXPECT_GE(NumberOf(Stored()), 0);
    EXPECT_EQ(TempFiles(Root()), 0);
}

// The file size limit cuts the write after 4 bytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

TEST_F(NvStorage, FailedWriteKeepsThePreviousRecord) {
    ASSERT_EQ(WriteBytes(Numbered(1)), 0);
    {
        FileSizeLimit limit(4);
        LogCapture::Clear();
        OryxRsmcNvme record = FromBytes(Numbered(2));
        EXPECT_EQ(OryxOperaNV(0, 0, "RSMC", 140, &record), -1);
        EXPECT_TRUE(LogCapture::Contains(kTag, "OryxWriteNvFile: write file fail ("))
            << LogCapture::Dump();
        RsmcNvme older = {1, 2, 3, 1, 4};
        EXPECT_EQ(SkuaOperaNVWR(0, 0, "RSMC", 140, &older), -1);
        EXPECT_TRUE(LogCapture::Contains(kTag, "Writefile: write file fail ("))
            << LogCapture::Dump();
    }
    EXPECT_EQ(Stored(), Numbered(1));
    EXPECT_EQ(TempFiles(Root()), 0);
}

// The kind of what stands at a device path, the link itself for a link.
std::filesystem::file_type KindAt(const std::string& path) {
    return std::filesystem::symlink_status(path).type();
}

// What stands at the record's path, when it is not a regular file, is
// refused at once by readers and writers and left as it was.
TEST_F(NvStorage, OnlyARegularFileAtTheRecordPathIsReadOrReplaced) {
    const std::string record = Root().Path(kNvFile);
    const std::string elsewhere = Root().Path("/elsewhere");
    struct Row {
        const char* legend;
        std::function<bool()> make;  // false: this machine cannot make it
        const char* refusal;         // the log line's end
    };
    const Row rows[] = {
        {"FIFO", [&] { return mkfifo(record.c_str(), 0660) == 0; },
         "open file fail, not a regular file (FIFO)"},
        {"symlink to a record",
         [&] {
             Root().WriteFile("/elsewhere", Numbered(7));
             return symlink(elsewhere.c_str(), record.c_str()) == 0;
         },
         "open file fail, a symbolic link is refused"},
        {"symlink to a FIFO",
         [&] {
             return mkfifo(elsewhere.c_str(), 0660) == 0 &&
                    symlink(elsewhere.c_str(), record.c_str()) == 0;
         },
         "open file fail, a symbolic link is refused"},
        {"folder",
         [&] {
             Root().WriteFile(std::string(kNvFile) + "/entry", "x");
             return true;
         },
         "open file fail, not a regular file (folder)"},
        {"character device",
         [&] { return mknod(record.c_str(), S_IFCHR | 0660, makedev(1, 3)) == 0; },
         "open file fail, not a regular file (character device)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        std::error_code ec;
        std::filesystem::remove_all(record, ec);
        std::filesystem::remove_all(elsewhere, ec);
        if (!row.make()) {
            std::printf("skipped %s: %s\n", row.legend, std::strerror(errno));
            continue;
        }
        const auto kind = KindAt(record);
        LogCapture::Clear();
        int32_t read = 0;
        int32_t older = 0;
        int32_t written = 0;
        RsmcNvme olderRecord{};
        ASSERT_TRUE(FinishesWithin(20, [&] {
            OryxRsmcNvme r = FromBytes(std::string(12, '\x22'));
            read = OryxReadNvFile(0, "RSMC", 140, &r);
            older = Readfile(0, "RSMC", 140, &olderRecord);
            written = WriteBytes(Numbered(8));
        })) << "an access blocked";
        EXPECT_EQ(read, -1);
        EXPECT_EQ(older, 0);
        EXPECT_EQ(olderRecord.vaild, 1) << "the older reader's default";
        EXPECT_EQ(written, -1);
        EXPECT_TRUE(LogCapture::Contains(kTag, std::string("OryxReadNvFile: ") + row.refusal))
            << LogCapture::Dump();
        EXPECT_TRUE(LogCapture::Contains(kTag, std::string("Readfile: ") + row.refusal));
        EXPECT_TRUE(LogCapture::Contains(kTag, std::string("OryxWriteNvFile: ") + row.refusal));
        EXPECT_EQ(KindAt(record), kind) << "replaced";
        EXPECT_EQ(TempFiles(Root()), 0);
        std::string kept;
        if (KindAt(elsewhere) == std::filesystem::file_type::regular) {
            ASSERT_TRUE(Root().ReadFile("/elsewhere", &kept));
            EXPECT_EQ(kept, Numbered(7)) << "written through the link";
        }
    }
}

// Two writer processes and a reader process at once: every write is
// stored, every read finds a whole record, and the file ends with the last
// record of one of the writers.
TEST_F(NvStorage, WriterProcessesBesideAReaderProcess) {
    constexpr uint32_t kWrites = 300;
    ASSERT_EQ(WriteBytes(Numbered(0)), 0);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    auto start = [&](const std::function<int()>& body) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(stop[1]);
            _exit(body());
        }
        return pid;
    };
    std::vector<pid_t> writers;
    for (uint32_t w = 1; w <= 2; ++w) {
        writers.push_back(start([w] {
            int failed = 0;
            for (uint32_t i = 1; i <= kWrites; ++i) {
                failed += WriteBytes(Numbered(w * 100000u + i)) != 0 ? 1 : 0;
            }
            return std::min(failed, 100);
        }));
    }
    const pid_t reader = start([&] {
        int bad = 0;
        for (;;) {
            pollfd pfd = {stop[0], POLLIN, 0};
            if (poll(&pfd, 1, 0) != 0) break;
            OryxRsmcNvme record{};
            if (OryxReadNvFile(0, "RSMC", 140, &record) != 0 || NumberOf(Bytes(record)) < 0) {
                ++bad;
            }
        }
        return std::min(bad, 100);
    });
    close(stop[0]);
    for (const pid_t pid : writers) {
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed (at most 100 counted)";
    }
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(reader, &status, 0)), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "reads that failed or found a torn record";
    const int64_t last = NumberOf(Stored());
    EXPECT_TRUE(last == 100000 + kWrites || last == 200000 + kWrites) << last;
    EXPECT_EQ(TempFiles(Root()), 0);
}

// Another process holding the lock keeps a reader out of the record it is
// rewriting, for the lock's wait at most.
TEST_F(NvStorage, LockHeldByAnotherProcessBoundsTheWait) {
    ASSERT_EQ(WriteBytes(Numbered(1)), 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Holds the lock over a half-written record until told to go.
        close(release[1]);
        const int lock = open(Root().Path(kNvLockFile).c_str(), O_RDONLY | O_CLOEXEC);
        const int rec = open(Root().Path(kNvFile).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (lock < 0 || rec < 0 || flock(lock, LOCK_EX) != 0 || write(rec, "torn", 4) != 4) {
            _exit(2);
        }
        const char go = 1;
        (void)!write(ready[1], &go, 1);
        char c = 0;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char go = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(read(ready[0], &go, 1)), 1);
    OryxRsmcNvme record = FromBytes(std::string(12, '\x22'));
    int32_t result = 0;
    bsptest::SimulatedClock clock;
    std::thread reader([&] { result = OryxReadNvFile(0, "RSMC", 140, &record); });
    // The reader waits for the lock; its wait ends when the clock has moved
    // past the lock's bound.
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Advance(std::chrono::milliseconds(bsp::nv::kLockWaitMs + 1));
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Bytes(record), std::string(12, '\x22')) << "the torn record was read";
    EXPECT_TRUE(LogCapture::Contains(kTag, "OryxReadNvFile: lock file fail ("))
        << LogCapture::Dump();
    close(release[1]);
    int status = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(holder, &status, 0)), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
}

// A reader leaves every temporary where it is: a writer may own it. The
// next writer, holding the lock alone, removes those of killed writers, and
// writes through none of them.
TEST_F(NvStorage, TemporariesOfKilledWritersAreRemovedByTheNextWriter) {
    Root().WriteFile(kNvFile, Numbered(3));
    const std::string killed = std::string(kNvDir) + "/bdcalnv.bin.tmp.99999.0";
    Root().WriteFile(killed, "half");
    OryxRsmcNvme record{};
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(Bytes(record), Numbered(3));
    EXPECT_TRUE(Root().Exists(killed));

    const std::string victim = Root().Path("/victim");
    Root().WriteFile("/victim", "keep");
    std::filesystem::create_symlink(victim, Root().Path(kNvTempFile));
    EXPECT_EQ(WriteBytes(Numbered(4)), 0);
    EXPECT_EQ(Stored(), Numbered(4));
    EXPECT_FALSE(std::filesystem::is_symlink(Root().Path(kNvFile)));
    std::string kept;
    ASSERT_TRUE(Root().ReadFile("/victim", &kept));
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(TempFiles(Root()), 0);
}

// The user of the next two tests, for whom the record (written here) is
// writable and its folders are not.
constexpr uid_t kUser = 4242;
void RecordWritableByAUserWhoCreatesNothing(bsptest::TestRoot& root) {
    ASSERT_EQ(WriteBytes(Numbered(1)), 0);
    for (const char* dir : {"", "/mnt", "/mnt/vendor", "/mnt/vendor/persist", kNvDir}) {
        ASSERT_EQ(chmod(root.Path(dir).c_str(), 0755), 0) << dir;
    }
    ASSERT_EQ(chown(root.Path(kNvFile).c_str(), kUser, kUser), 0);
}

// A process that may write the record but create nothing in its folder:
// the record is rewritten in place, synced, read back, and the log says the
// write was not atomic. Without a record there is nothing to rewrite.
TEST_F(NvStorage, FolderThatRefusesNewFilesGetsTheRecordRewrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // The lock file exists too, but only for its owner.
    ASSERT_NO_FATAL_FAILURE(RecordWritableByAUserWhoCreatesNothing(Root()));
    struct Row {
        const char* legend;
        bool recordThere;
        int32_t result;
        const char* line;
    };
    const Row rows[] = {
        {"writable record", true, 0, "this write was not atomic"},
        {"no record", false, -1, "OryxWriteNvFile: open file fail"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        if (!row.recordThere) {
            ASSERT_EQ(unlink(Root().Path(kNvFile).c_str()), 0);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(2);
            LogCapture::Clear();
            if (WriteBytes(Numbered(2)) != row.result) _exit(3);
            if (!LogCapture::Contains(kTag, row.line)) _exit(4);
            OryxRsmcNvme back{};
            if (row.recordThere &&
                (OryxReadNvFile(0, "RSMC", 140, &back) != 0 || Bytes(back) != Numbered(2))) {
                _exit(5);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(child, &status, 0)), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "2: could not change user, 3: result, 4: log line, 5: read back";
        EXPECT_EQ(Stored(), row.recordThere ? Numbered(2) : "<none>");
        EXPECT_EQ(TempFiles(Root()), 0);
    }
}
// A writer that takes the lock file but may create no temporary waits for
// the record's lock as well, to rewrite it in place: the two waits share
// one bound, so the write gives up within 5 seconds in all.
TEST_F(NvStorage, InPlaceWriteWaitsForBothLocksWithinOneBound) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // The user may also open the lock file.
    ASSERT_NO_FATAL_FAILURE(RecordWritableByAUserWhoCreatesNothing(Root()));
    ASSERT_EQ(chmod(Root().Path(kNvLockFile).c_str(), 0644), 0);
    // This process holds both locks; it lets the lock file go when asked.
    const unique_fd lock(open(Root().Path(kNvLockFile).c_str(), O_RDONLY | O_CLOEXEC));
    const unique_fd rec(open(Root().Path(kNvFile).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
    ASSERT_EQ(flock(rec.get(), LOCK_EX), 0);
    // The child asks for the lock file on `ask` and is told it is free on `told`.
    unique_fd askRead, askWrite, toldRead, toldWrite;
    ASSERT_TRUE(android::base::Pipe(&askRead, &askWrite));
    ASSERT_TRUE(android::base::Pipe(&toldRead, &toldWrite));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(2);
        LogCapture::Clear();
        bsptest::SimulatedClock clock;
        std::atomic<bool> done{false};
        int32_t result = 0;
        std::thread writer([&] {
            result = WriteBytes(Numbered(2));
            done = true;
        });
        // Ends the writer's pauses one by one while `more` holds.
        const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto advanceWhile = [&](const std::function<bool()>& more) {
            while (more() && !done && std::chrono::steady_clock::now() < realEnd) {
                (void)bsp::platform::simtime::AdvanceToNextWaitEnd(100);
            }
        };
        // Four of the five seconds go waiting for the lock file...
        advanceWhile([&] { return clock.Elapsed() < std::chrono::seconds(4); });
        if (done) _exit(3);
        const char go = 1;
        char c = 0;
        if (write(askWrite.get(), &go, 1) != 1 ||
            TEMP_FAILURE_RETRY(read(toldRead.get(), &c, 1)) != 1) {
            _exit(2);
        }
        // ...and the rest waiting for the record's, which is never let go.
        advanceWhile(
            [&] { return clock.Elapsed() <= std::chrono::milliseconds(bsp::nv::kLockWaitMs); });
        if (!done) _exit(4);
        writer.join();
        if (result != -1) _exit(5);
        if (!LogCapture::Contains(kTag, "OryxWriteNvFile: lock file fail (")) _exit(6);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(read(askRead.get(), &c, 1)), 1);
    ASSERT_EQ(flock(lock.get(), LOCK_UN), 0);
    ASSERT_EQ(write(toldWrite.get(), &c, 1), 1);
    int status = 0;
    ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(child, &status, 0)), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not change user or talk, 3: gave up early, "
                                         "4: still waiting past the bound, 5: result, 6: log line";
    EXPECT_EQ(Stored(), Numbered(1));
    EXPECT_EQ(TempFiles(Root()), 0);
}
}  // namespace
