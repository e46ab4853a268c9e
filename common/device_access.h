#ifndef BSPADAPTEE_COMMON_DEVICE_ACCESS_H
#define BSPADAPTEE_COMMON_DEVICE_ACCESS_H

#include <android-base/unique_fd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/sync_wait.h"

// Every device path of the library (sockets, pipes, nodes, files, sysfs,
// chip libraries) is opened through these calls, which apply the path
// mapping themselves: adapters pass the phone's absolute paths as written.
// Descriptors are opened close-on-exec; blocking calls retry EINTR. On a
// failure errno tells why.
namespace bsp::dev {

using android::base::unique_fd;

// The path a device path stands for on this machine, for interfaces that
// take a name (dlopen, a document loader).
std::string Resolve(std::string_view path);

unique_fd Open(const char* path, int flags, mode_t mode = 0);

// A file opened only when it is a regular file, without blocking on what
// stands there instead: the open is made with O_NONBLOCK (cleared again
// once the file is known), so a FIFO returns at once, and the type is taken
// from the descriptor, so nothing can be swapped in between. Add O_NOFOLLOW
// to flags to refuse a symbolic link at the last component (err ELOOP).
struct RegularFile {
    unique_fd fd;
    int err = 0;                       // errno of a failed open
    const char* notRegular = nullptr;  // what stood there instead: "FIFO", "folder", ...
    bool Ok() const { return fd.ok(); }
};
RegularFile OpenRegular(const char* path, int flags, mode_t mode = 0);
// The kind of file a mode names, for a log line: "regular file", "FIFO", ...
const char* FileKind(mode_t mode);
int Stat(const char* path, struct stat* st);
bool Exists(const char* path);
int Unlink(const char* path);
int Mkfifo(const char* path, mode_t mode);
int Rename(const char* from, const char* to);
int Chmod(const char* path, mode_t mode);

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) fclose(f);
    }
};
using unique_file = std::unique_ptr<FILE, FileCloser>;
// fopen with close-on-exec ("e" is added to mode).
unique_file FOpen(const char* path, const char* mode);

struct LibraryCloser {
    void operator()(void* handle) const;
};
using unique_library = std::unique_ptr<void, LibraryCloser>;
// dlopen of the mapped path; on a failure dlerror() tells why.
unique_library OpenLibrary(const char* path, int flags);

// A connected local stream socket, or an invalid one (errno set; ENAMETOOLONG
// when the mapped path does not fit a socket address, ETIMEDOUT when the
// listener's backlog stayed full until the deadline).
unique_fd ConnectLocal(const char* path, const Deadline& deadline = Deadline::SyncFromNow());
// The step at which making a listening socket failed: creating the socket,
// binding it to its path (the path fitting the address, a stale socket file
// removed, the file's mode set included), or listening.
enum class ListenStep { kNone, kCreate, kBind, kListen };

// A local stream socket bound at path and listening, its file given mode;
// a stale socket file at path is removed first. On failure (errno set),
// *failed, when given, tells the step.
unique_fd ListenLocal(const char* path, int backlog, mode_t mode, ListenStep* failed = nullptr);

}  // namespace bsp::dev

#endif  // BSPADAPTEE_COMMON_DEVICE_ACCESS_H
