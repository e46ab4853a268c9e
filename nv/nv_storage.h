#ifndef BSPADAPTEE_NV_NV_STORAGE_H
#define BSPADAPTEE_NV_NV_STORAGE_H

#include <cstddef>
#include <cstdint>

// The bytes of the calibration file. One process-wide lock serialises every
// access, and a writer replaces the file whole: a reader finds the previous
// record or the new one, never a part of either, even after a crash or a
// power cut in the middle of a write.
namespace bsp::nv {

inline constexpr char kNvDir[] = "/mnt/vendor/persist/oryx_sat";
inline constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
// A writer's new record until it is renamed over kNvFile.
inline constexpr char kNvTempFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin.tmp";

enum class FileStatus {
    kOk,
    kOpenFailed,
    kReadFailed,
    kWriteFailed,
    kSyncFailed,
    kRenameFailed,
    kDirSyncFailed,
};

struct FileResult {
    FileStatus status;
    int err;        // errno of the failed call
    size_t length;  // bytes read
};

// Up to size bytes from the start of the file. A temporary file that a
// killed writer left behind is removed.
FileResult ReadRecordFile(uint8_t* out, size_t size);

// Replaces the file with the size bytes: written to the temporary file,
// synced, renamed over the file and the directory synced. On a failure
// before the rename the previous file stays as it was. The directory must
// exist; it is never created.
FileResult ReplaceRecordFile(const uint8_t* bytes, size_t size);

// The words of a failure's log line: "open file fail", "write file fail", ...
const char* FileStatusText(FileStatus status);

}  // namespace bsp::nv

#endif  // BSPADAPTEE_NV_NV_STORAGE_H
