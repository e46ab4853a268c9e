#ifndef BSPADAPTEE_NV_NV_STORAGE_H
#define BSPADAPTEE_NV_NV_STORAGE_H

#include <cstddef>
#include <cstdint>

// The bytes of the calibration file, shared by every process that loads the
// library. A lock file beside the record serialises the accesses of all of
// them (readers share it, a writer holds it alone), and a writer replaces
// the file whole through a temporary file of its own: a reader finds the
// previous record or the new one, never a part of either, even after a
// crash or a power cut in the middle of a write.
//
// Only a regular file is read or replaced: a FIFO, device, folder or socket
// at the record's path is refused at once, without blocking, and so is a
// symbolic link (never followed, never replaced).
//
// Where the folder lets this process create no file (no lock file, no
// temporary) but the record itself is writable, the record is rewritten in
// place, synced and read back; such a write is not atomic and says so.
namespace bsp::nv {

inline constexpr char kNvDir[] = "/mnt/vendor/persist/oryx_sat";
inline constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
// The lock of the record; it holds no data and is never removed.
inline constexpr char kNvLockFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin.lock";
// Every writer's temporary file starts with this name (then ".<pid>.<n>").
inline constexpr char kNvTempPrefix[] = "bdcalnv.bin.tmp";
// How long an access waits, in all, for the locks that others hold.
inline constexpr int kLockWaitMs = 5000;

enum class FileStatus {
    kOk,
    kOpenFailed,
    kNotRegular,
    kSymlink,
    kLockFailed,
    kReadFailed,
    kWriteFailed,
    kSyncFailed,
    kRenameFailed,
    kDirSyncFailed,
    kVerifyFailed,
};

struct FileResult {
    FileStatus status = FileStatus::kOk;
    int err = 0;                       // errno of the failed call
    size_t length = 0;                 // bytes read
    const char* notRegular = nullptr;  // kNotRegular: what stood at the path
    // A write that went into the record in place because the folder refused
    // a temporary file (tempErr tells why).
    bool inPlace = false;
    int tempErr = 0;
};

// Up to size bytes from the start of the file.
FileResult ReadRecordFile(uint8_t* out, size_t size);

// Replaces the file with the size bytes: written to a temporary file of
// this write's own, synced, renamed over the file and the directory synced.
// On a failure before the rename the previous file stays as it was. The
// directory must exist; it is never created.
FileResult ReplaceRecordFile(const uint8_t* bytes, size_t size);

// The words of a failure's log line: "open file fail", "write file fail", ...
const char* FileStatusText(FileStatus status);

}  // namespace bsp::nv

#endif  // BSPADAPTEE_NV_NV_STORAGE_H
