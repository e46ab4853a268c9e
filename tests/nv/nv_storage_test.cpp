// How the record file is replaced: whole records only, under one lock,
// failures reported with the previous record kept.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bsp_nv.h"
#include "log_capture.h"
#include "nv_test_util.h"

namespace {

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

        tempsLeftBehind += Root().Exists(kNvTempFile) ? 1 : 0;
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

    // A reader after the last kill gets the last record and no temporary stays.
    OryxRsmcNvme record{};
    ASSERT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(Bytes(record), Numbered(static_cast<uint32_t>(last)));
    EXPECT_FALSE(Root().Exists(kNvTempFile));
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
    EXPECT_FALSE(Root().Exists(kNvTempFile));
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
    EXPECT_FALSE(Root().Exists(kNvTempFile));
}

TEST_F(NvStorage, FailedRenameLeavesNoTemporaryFile) {
    // A directory with an entry in the record's place cannot be renamed over.
    Root().WriteFile(std::string(kNvFile) + "/entry", "x");
    LogCapture::Clear();
    EXPECT_EQ(WriteBytes(Numbered(5)), -1);
    EXPECT_TRUE(LogCapture::Contains(kTag, "OryxWriteNvFile: rename file fail ("))
        << LogCapture::Dump();
    EXPECT_FALSE(Root().Exists(kNvTempFile));
    EXPECT_TRUE(Root().Exists(std::string(kNvFile) + "/entry"));
}

// What stands at the record's place but cannot be read counts as a missing file.
TEST_F(NvStorage, UnreadableFileIsAFailedRead) {
    std::filesystem::create_directories(Root().Path(kNvFile));
    OryxRsmcNvme record = FromBytes(std::string(12, '\x22'));
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), -1);
    EXPECT_EQ(Bytes(record), std::string(12, '\x22'));
    EXPECT_TRUE(LogCapture::Contains(kTag, "OryxReadNvFile: read file fail ("))
        << LogCapture::Dump();

    RsmcNvme older = {0, 9, 9, 0, 9};
    EXPECT_EQ(Readfile(0, "RSMC", 140, &older), 0);
    EXPECT_EQ(older.vaild, 1);
    EXPECT_EQ(older.upc1, 0);
    EXPECT_EQ(older.foVaild, 1);
    EXPECT_EQ(older.initFo, 0);
    EXPECT_TRUE(LogCapture::Contains(kTag, "Readfile: read file fail ("));
    EXPECT_TRUE(LogCapture::Contains(kTag, "), return default NV value!"));
    EXPECT_EQ(ErrnoReports(Root()), (std::vector<std::string>{Report(1), Report(1)}));
}

TEST_F(NvStorage, TemporaryFileOfAKilledWriterIsRemoved) {
    Root().WriteFile(kNvFile, Numbered(3));
    Root().WriteFile(kNvTempFile, "half");
    OryxRsmcNvme record{};
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(Bytes(record), Numbered(3));
    EXPECT_FALSE(Root().Exists(kNvTempFile));

    // A writer does not write through what stands at the temporary name.
    const std::string victim = Root().Path("/victim");
    Root().WriteFile("/victim", "keep");
    std::filesystem::create_symlink(victim, Root().Path(kNvTempFile));
    EXPECT_EQ(WriteBytes(Numbered(4)), 0);
    EXPECT_EQ(Stored(), Numbered(4));
    EXPECT_FALSE(std::filesystem::is_symlink(Root().Path(kNvFile)));
    std::string kept;
    ASSERT_TRUE(Root().ReadFile("/victim", &kept));
    EXPECT_EQ(kept, "keep");
    EXPECT_FALSE(Root().Exists(kNvTempFile));
}

}  // namespace
