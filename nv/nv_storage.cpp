#include "nv/nv_storage.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/bsp_mutex.h"
#include "common/device_access.h"

namespace bsp::nv {
namespace {

using android::base::unique_fd;

// The power-on path and the factory server may reach the file at once.
bsp::Mutex g_fileLock;

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;

struct StatusText {
    FileStatus status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {FileStatus::kOk, "ok"},
    {FileStatus::kOpenFailed, "open file fail"},
    {FileStatus::kReadFailed, "read file fail"},
    {FileStatus::kWriteFailed, "write file fail"},
    {FileStatus::kSyncFailed, "sync file fail"},
    {FileStatus::kRenameFailed, "rename file fail"},
    {FileStatus::kDirSyncFailed, "sync directory fail"},
};

FileResult Done(size_t length = 0) {
    return FileResult{FileStatus::kOk, 0, length};
}

FileResult Failed(FileStatus status) {
    return FileResult{status, errno, 0};
}

void RemoveTemp() REQUIRES(g_fileLock) {
    const int saved = errno;
    (void)bsp::dev::Unlink(kNvTempFile);
    errno = saved;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = TEMP_FAILURE_RETRY(write(fd, bytes, size));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

FileResult ReadLocked(uint8_t* out, size_t size) REQUIRES(g_fileLock) {
    RemoveTemp();
    const unique_fd fd = bsp::dev::Open(kNvFile, O_RDONLY | O_CLOEXEC);
    if (fd.get() < 0) {
        return Failed(FileStatus::kOpenFailed);
    }
    size_t length = 0;
    while (length < size) {
        const ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), out + length, size - length));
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

FileResult ReplaceLocked(const uint8_t* bytes, size_t size) REQUIRES(g_fileLock) {
    // O_EXCL after the unlink: the record goes into a file of its own, not
    // into whatever a killed writer left at the temporary name.
    RemoveTemp();
    unique_fd fd = bsp::dev::Open(kNvTempFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  kFileMode);
    if (fd.get() < 0) {
        return Failed(FileStatus::kOpenFailed);
    }
    if (!WriteAll(fd.get(), bytes, size)) {
        const FileResult result = Failed(FileStatus::kWriteFailed);
        RemoveTemp();
        return result;
    }
    if (TEMP_FAILURE_RETRY(fsync(fd.get())) != 0) {
        const FileResult result = Failed(FileStatus::kSyncFailed);
        RemoveTemp();
        return result;
    }
    fd.reset();
    if (bsp::dev::Rename(kNvTempFile, kNvFile) != 0) {
        const FileResult result = Failed(FileStatus::kRenameFailed);
        RemoveTemp();
        return result;
    }
    // The rename itself lasts only once the directory is on the disk.
    const unique_fd dir = bsp::dev::Open(kNvDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.get() < 0 || TEMP_FAILURE_RETRY(fsync(dir.get())) != 0) {
        return Failed(FileStatus::kDirSyncFailed);
    }
    return Done();
}

}  // namespace

FileResult ReadRecordFile(uint8_t* out, size_t size) {
    bsp::MutexGuard lock(g_fileLock);
    return ReadLocked(out, size);
}

FileResult ReplaceRecordFile(const uint8_t* bytes, size_t size) {
    bsp::MutexGuard lock(g_fileLock);
    return ReplaceLocked(bytes, size);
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
