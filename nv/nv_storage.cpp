#include "nv/nv_storage.h"

#include <android-base/unique_fd.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_access.h"
#include "common/sync_wait.h"

namespace bsp::nv {
namespace {

using android::base::unique_fd;

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
// A temporary name taken by a dead process of the same pid is skipped.
constexpr int kTempNameTries = 64;
// The pause between two tries of a lock another holds, doubled up to the cap.
constexpr auto kLockPauseFirst = std::chrono::milliseconds(1);
constexpr auto kLockPauseMax = std::chrono::milliseconds(20);

struct StatusText {
    FileStatus status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {FileStatus::kOk, "ok"},
    {FileStatus::kOpenFailed, "open file fail"},
    {FileStatus::kNotRegular, "open file fail, not a regular file"},
    {FileStatus::kSymlink, "open file fail, a symbolic link is refused"},
    {FileStatus::kLockFailed, "lock file fail"},
    {FileStatus::kReadFailed, "read file fail"},
    {FileStatus::kWriteFailed, "write file fail"},
    {FileStatus::kSyncFailed, "sync file fail"},
    {FileStatus::kRenameFailed, "rename file fail"},
    {FileStatus::kDirSyncFailed, "sync directory fail"},
    {FileStatus::kVerifyFailed, "read back fail"},
};

FileResult Done(size_t length = 0) {
    FileResult result;
    result.length = length;
    return result;
}

FileResult Failed(FileStatus status, int err = errno) {
    FileResult result;
    result.status = status;
    result.err = err;
    return result;
}

// The failure of an open that asked for a regular file and no link.
FileResult OpenFailure(const bsp::dev::RegularFile& file) {
    if (file.notRegular != nullptr) {
        FileResult result = Failed(FileStatus::kNotRegular, file.err);
        result.notRegular = file.notRegular;
        return result;
    }
    return Failed(file.err == ELOOP ? FileStatus::kSymlink : FileStatus::kOpenFailed, file.err);
}

// A folder that lets this process create no file in it.
bool CreationRefused(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// The end of one access's waits for locks, however many locks it takes.
bsp::Deadline LockDeadline() {
    return bsp::Deadline::After(std::chrono::milliseconds(kLockWaitMs));
}

// flock that gives up once the deadline has passed (after one try): a
// process stopped while it holds the lock costs a caller the wait, never
// its thread.
bool LockWithin(int fd, int operation, const bsp::Deadline& deadline) {
    std::chrono::nanoseconds pause = kLockPauseFirst;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const int64_t left = deadline.RemainingNs();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        bsp::Pause(std::min(pause, std::chrono::nanoseconds(left)));
        pause = std::min<std::chrono::nanoseconds>(pause * 2, kLockPauseMax);
    }
}

// The lock file; a writer creates it when missing.
struct LockFile {
    unique_fd fd;
    int err = 0;
    // No lock file that this process may open: the record is then locked
    // itself. A writer comes here only when the folder lets it create no
    // file, so it rewrites the record in place, as does every process of
    // the same rights; a reader also before any writer made the lock file,
    // and a writer that has one replaces the record only by a rename, which
    // a reader of the old record never sees half done.
    bool onRecord = false;
};

LockFile OpenLockFile(bool create) {
    bsp::dev::RegularFile file = bsp::dev::OpenRegular(
        kNvLockFile, O_RDONLY | O_NOFOLLOW | (create ? O_CREAT : 0), kFileMode);
    LockFile lock;
    lock.err = file.err;
    lock.onRecord = !file.Ok() && file.notRegular == nullptr &&
                    (CreationRefused(file.err) || (!create && file.err == ENOENT));
    lock.fd = std::move(file.fd);
    return lock;
}

FileResult ReadAll(int fd, uint8_t* out, size_t size) {
    size_t length = 0;
    while (length < size) {
        const ssize_t n =
            TEMP_FAILURE_RETRY(pread(fd, out + length, size - length, static_cast<off_t>(length)));
        if (n < 0) {
            return Failed(FileStatus::kReadFailed);
        }
        if (n == 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    return Done(length);
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
    off_t offset = 0;
    while (size > 0) {
        const ssize_t n = TEMP_FAILURE_RETRY(pwrite(fd, bytes, size, offset));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// What stands at the record's path, looked at without opening it: a missing
// record is fine for a writer, anything but a regular file is refused.
FileResult CheckRecordPath() {
    const unique_fd fd = bsp::dev::Open(kNvFile, O_PATH | O_NOFOLLOW);
    if (!fd.ok()) {
        return errno == ENOENT ? Done() : Failed(FileStatus::kOpenFailed);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return Failed(FileStatus::kOpenFailed);
    }
    if (S_ISLNK(st.st_mode)) {
        return Failed(FileStatus::kSymlink, ELOOP);
    }
    if (!S_ISREG(st.st_mode)) {
        FileResult result = Failed(FileStatus::kNotRegular, EINVAL);
        result.notRegular = bsp::dev::FileKind(st.st_mode);
        return result;
    }
    return Done();
}

bool IsTempName(const char* name) {
    return std::strncmp(name, kNvTempPrefix, sizeof(kNvTempPrefix) - 1) == 0;
}

// Temporaries that killed writers left behind. Called only by a writer
// that holds the lock alone, so none of them has an owner still writing.
void RemoveStaleTemps() {
    const std::string dir = bsp::dev::Resolve(kNvDir);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    const int dfd = dirfd(d);
    while (const dirent* entry = readdir(d)) {
        if (IsTempName(entry->d_name)) {
            (void)unlinkat(dfd, entry->d_name, 0);
        }
    }
    closedir(d);
}

// The name of this write's temporary file, in the record's folder.
std::string TempPath(unsigned n) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s/%s.%d.%u", kNvDir, kNvTempPrefix,
                  static_cast<int>(getpid()), n);
    return name;
}

// A new temporary file that no other writer uses (O_EXCL on a name made of
// the pid and a number of this process).
unique_fd CreateTemp(std::string* path) {
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < kTempNameTries; ++i) {
        *path = TempPath(counter.fetch_add(1));
        unique_fd fd =
            bsp::dev::Open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kFileMode);
        if (fd.ok() || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return unique_fd();
}

void RemoveFile(const std::string& path) {
    const int saved = errno;
    (void)bsp::dev::Unlink(path.c_str());
    errno = saved;
}

// The record rewritten where it stands, for a folder that refuses new
// files: written, cut to size, synced and read back. The record is locked
// too, for the readers that cannot open the lock file and lock it instead.
FileResult RewriteInPlace(const uint8_t* bytes, size_t size, int tempErr,
                          const bsp::Deadline& lockDeadline) {
    bsp::dev::RegularFile file = bsp::dev::OpenRegular(kNvFile, O_RDWR | O_NOFOLLOW);
    if (!file.Ok()) {
        // No record to rewrite: the folder's refusal is the reason.
        FileResult result = OpenFailure(file);
        if (result.status == FileStatus::kOpenFailed && file.err == ENOENT) {
            result.err = tempErr;
        }
        return result;
    }
    const int fd = file.fd.get();
    if (!LockWithin(fd, LOCK_EX, lockDeadline)) {
        return Failed(FileStatus::kLockFailed);
    }
    if (!WriteAll(fd, bytes, size)) {
        return Failed(FileStatus::kWriteFailed);
    }
    if (TEMP_FAILURE_RETRY(ftruncate(fd, static_cast<off_t>(size))) != 0) {
        return Failed(FileStatus::kWriteFailed);
    }
    if (TEMP_FAILURE_RETRY(fsync(fd)) != 0) {
        return Failed(FileStatus::kSyncFailed);
    }
    uint8_t back[64];
    if (size > sizeof(back)) {
        return Failed(FileStatus::kVerifyFailed, EINVAL);
    }
    const FileResult read = ReadAll(fd, back, size);
    if (read.status != FileStatus::kOk) {
        return Failed(FileStatus::kVerifyFailed, read.err);
    }
    if (read.length != size || std::memcmp(back, bytes, size) != 0) {
        return Failed(FileStatus::kVerifyFailed, EIO);
    }
    FileResult result = Done();
    result.inPlace = true;
    result.tempErr = tempErr;
    return result;
}

FileResult ReplaceViaTemp(const uint8_t* bytes, size_t size, const bsp::Deadline& lockDeadline) {
    RemoveStaleTemps();
    std::string temp;
    unique_fd fd = CreateTemp(&temp);
    if (!fd.ok()) {
        if (CreationRefused(errno)) {
            return RewriteInPlace(bytes, size, errno, lockDeadline);
        }
        return Failed(FileStatus::kOpenFailed);
    }
    if (!WriteAll(fd.get(), bytes, size)) {
        const FileResult result = Failed(FileStatus::kWriteFailed);
        RemoveFile(temp);
        return result;
    }
    if (TEMP_FAILURE_RETRY(fsync(fd.get())) != 0) {
        const FileResult result = Failed(FileStatus::kSyncFailed);
        RemoveFile(temp);
        return result;
    }
    fd.reset();
    if (bsp::dev::Rename(temp.c_str(), kNvFile) != 0) {
        const FileResult result = Failed(FileStatus::kRenameFailed);
        RemoveFile(temp);
        return result;
    }
    // The rename itself lasts only once the directory is on the disk.
    const unique_fd dir = bsp::dev::Open(kNvDir, O_RDONLY | O_DIRECTORY);
    if (!dir.ok() || TEMP_FAILURE_RETRY(fsync(dir.get())) != 0) {
        return Failed(FileStatus::kDirSyncFailed);
    }
    return Done();
}

}  // namespace

FileResult ReadRecordFile(uint8_t* out, size_t size) {
    const bsp::Deadline lockDeadline = LockDeadline();
    const LockFile lock = OpenLockFile(false);
    if (!lock.fd.ok() && !lock.onRecord) {
        return Failed(FileStatus::kOpenFailed, lock.err);
    }
    if (lock.fd.ok() && !LockWithin(lock.fd.get(), LOCK_SH, lockDeadline)) {
        return Failed(FileStatus::kLockFailed);
    }
    const bsp::dev::RegularFile file = bsp::dev::OpenRegular(kNvFile, O_RDONLY | O_NOFOLLOW);
    if (!file.Ok()) {
        return OpenFailure(file);
    }
    if (!lock.fd.ok() && !LockWithin(file.fd.get(), LOCK_SH, lockDeadline)) {
        return Failed(FileStatus::kLockFailed);
    }
    return ReadAll(file.fd.get(), out, size);
}

FileResult ReplaceRecordFile(const uint8_t* bytes, size_t size) {
    // The lock file's wait and the record's, for an in-place rewrite, share
    // it: the whole write waits at most kLockWaitMs.
    const bsp::Deadline lockDeadline = LockDeadline();
    const LockFile lock = OpenLockFile(true);
    if (!lock.fd.ok() && !lock.onRecord) {
        return Failed(FileStatus::kOpenFailed, lock.err);
    }
    if (lock.fd.ok() && !LockWithin(lock.fd.get(), LOCK_EX, lockDeadline)) {
        return Failed(FileStatus::kLockFailed);
    }
    const FileResult path = CheckRecordPath();
    if (path.status != FileStatus::kOk) {
        return path;
    }
    if (!lock.fd.ok()) {
        // No file can be made in the folder: neither can a temporary.
        return RewriteInPlace(bytes, size, lock.err, lockDeadline);
    }
    return ReplaceViaTemp(bytes, size, lockDeadline);
}

const char* FileStatusText(FileStatus status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return "file fail";
}

}  // namespace bsp::nv
