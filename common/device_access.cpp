#include "common/device_access.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/device_path.h"

namespace bsp::dev {
namespace {

// The pauses between connects to a full backlog: short at first, as a
// listener usually takes its queue at once, then no longer than this.
constexpr std::chrono::nanoseconds kFirstConnectPause = std::chrono::milliseconds(10);
constexpr std::chrono::nanoseconds kLastConnectPause = std::chrono::milliseconds(200);

// A device path mapped into a fixed buffer, so the calls below need no
// allocation; ENAMETOOLONG when it does not fit.
class Mapped {
public:
    explicit Mapped(const char* path) {
        if (path == nullptr) {
            errno = EINVAL;
            return;
        }
        if (!platform::MapDevicePath(path, m_path, sizeof(m_path))) {
            errno = ENAMETOOLONG;
            return;
        }
        m_ok = true;
    }
    bool Ok() const { return m_ok; }
    const char* c_str() const { return m_path; }

private:
    char m_path[PATH_MAX];
    bool m_ok = false;
};

// The mapped path as a socket address; false (errno set) when it does not
// fit sun_path with its NUL.
bool LocalAddress(const char* path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (!platform::MapDevicePath(path, addr->sun_path, sizeof(addr->sun_path))) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

unique_fd LocalSocket() {
    return unique_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

}  // namespace

std::string Resolve(std::string_view path) {
    return platform::MapDevicePath(path);
}

unique_fd Open(const char* path, int flags, mode_t mode) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return unique_fd();
    // A FIFO's open blocks until the other end is there.
    return unique_fd(TEMP_FAILURE_RETRY(open(mapped.c_str(), flags | O_CLOEXEC, mode)));
}

const char* FileKind(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "regular file";
        case S_IFIFO:
            return "FIFO";
        case S_IFDIR:
            return "folder";
        case S_IFCHR:
            return "character device";
        case S_IFBLK:
            return "block device";
        case S_IFSOCK:
            return "socket";
        case S_IFLNK:
            return "symbolic link";
        default:
            return "file of unknown kind";
    }
}

RegularFile OpenRegular(const char* path, int flags, mode_t mode) {
    RegularFile file;
    file.fd = Open(path, flags | O_NONBLOCK, mode);
    if (!file.fd.ok()) {
        file.err = errno;
        return file;
    }
    struct stat st {};
    if (fstat(file.fd.get(), &st) != 0) {
        file.err = errno;
        file.fd.reset();
        errno = file.err;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.notRegular = FileKind(st.st_mode);
        file.err = EINVAL;
        file.fd.reset();
        errno = file.err;
        return file;
    }
    if ((flags & O_NONBLOCK) == 0) {
        const int fl = fcntl(file.fd.get(), F_GETFL);
        if (fl < 0 || fcntl(file.fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
            file.err = errno;
            file.fd.reset();
            errno = file.err;
        }
    }
    return file;
}

int Stat(const char* path, struct stat* st) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return -1;
    return stat(mapped.c_str(), st);
}

bool Exists(const char* path) {
    struct stat st {};
    return Stat(path, &st) == 0;
}

int Unlink(const char* path) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return -1;
    return unlink(mapped.c_str());
}

int Mkfifo(const char* path, mode_t mode) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return -1;
    return mkfifo(mapped.c_str(), mode);
}

int Rename(const char* from, const char* to) {
    const Mapped mappedFrom(from);
    if (!mappedFrom.Ok()) return -1;
    const Mapped mappedTo(to);
    if (!mappedTo.Ok()) return -1;
    return rename(mappedFrom.c_str(), mappedTo.c_str());
}

int Chmod(const char* path, mode_t mode) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return -1;
    return chmod(mapped.c_str(), mode);
}

unique_file FOpen(const char* path, const char* mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return unique_file();
    }
    // The caller's mode with "e" (close-on-exec) added once.
    char withCloexec[16];
    const size_t len = std::strlen(mode);
    const bool hasE = std::strchr(mode, 'e') != nullptr;
    if (len + 2 > sizeof(withCloexec)) {
        errno = EINVAL;
        return unique_file();
    }
    std::memcpy(withCloexec, mode, len);
    size_t end = len;
    if (!hasE) withCloexec[end++] = 'e';
    withCloexec[end] = '\0';
    const Mapped mapped(path);
    if (!mapped.Ok()) return unique_file();
    FILE* f = nullptr;
    do {
        f = fopen(mapped.c_str(), withCloexec);
    } while (f == nullptr && errno == EINTR);
    return unique_file(f);
}

void LibraryCloser::operator()(void* handle) const {
    if (handle != nullptr) dlclose(handle);
}

unique_library OpenLibrary(const char* path, int flags) {
    const Mapped mapped(path);
    if (!mapped.Ok()) return unique_library();
    return unique_library(dlopen(mapped.c_str(), flags));
}

unique_fd ConnectLocal(const char* path, const Deadline& deadline) {
    sockaddr_un addr{};
    if (!LocalAddress(path, &addr)) return unique_fd();
    unique_fd fd = LocalSocket();
    if (!fd.ok()) return unique_fd();
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return unique_fd();
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    // A local listener whose backlog is full refuses a non-blocking connect
    // (EAGAIN) instead of queueing it, so the connect is made again after a
    // pause, until the deadline; a blocking one would wait without a bound.
    std::chrono::nanoseconds pause = kFirstConnectPause;
    while (connect(fd.get(), sa, sizeof(addr)) != 0 && errno != EISCONN) {
        if (errno != EAGAIN && errno != EINTR) return unique_fd();
        const std::chrono::nanoseconds left(deadline.RemainingNs());
        if (left <= std::chrono::nanoseconds::zero()) {
            errno = ETIMEDOUT;
            return unique_fd();
        }
        Pause(std::min(pause, left));
        pause = std::min(pause * 2, kLastConnectPause);
    }
    if (fcntl(fd.get(), F_SETFL, flags) != 0) return unique_fd();
    return fd;
}

unique_fd ListenLocal(const char* path, int backlog, mode_t mode, ListenStep* failed) {
    ListenStep scratch = ListenStep::kNone;
    ListenStep& step = failed != nullptr ? *failed : scratch;
    step = ListenStep::kBind;  // an address that does not fit cannot be bound
    sockaddr_un addr{};
    if (!LocalAddress(path, &addr)) return unique_fd();
    step = ListenStep::kCreate;
    unique_fd fd = LocalSocket();
    if (!fd.ok()) return unique_fd();
    step = ListenStep::kBind;
    // Only a socket left by an earlier run is removed, never another file.
    struct stat st {};
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && unlink(addr.sun_path) != 0) {
        return unique_fd();
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    if (bind(fd.get(), sa, sizeof(addr)) != 0) return unique_fd();
    // Nobody can connect before listen(), so the mode is in place first.
    const bool moded = chmod(addr.sun_path, mode) == 0;
    if (moded) step = ListenStep::kListen;
    if (!moded || listen(fd.get(), backlog) != 0) {
        const int err = errno;
        unlink(addr.sun_path);
        errno = err;
        return unique_fd();
    }
    step = ListenStep::kNone;
    return fd;
}

}  // namespace bsp::dev
