/*
 * Appends a line to the file behind a device path, opening and closing it on each call and making
 * folders only when the first open finds one missing.
 */
#include "platform/ftr/standin_file.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device_path.h"

namespace bsp::standin {
namespace {

// mkdir -p of every folder above the file.
void MakeParents(const std::string& path) {
    // The search starts after the leading slash, so "/a/b/c.log" makes "/a" and then "/a/b", but
    // not the file itself.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            return;
        }
    }
}

int OpenForAppend(const std::string& path) {
    return TEMP_FAILURE_RETRY(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

}  // namespace

int AppendLine(const char* devicePath, const std::string& line) {
    const std::string path = platform::MapDevicePath(devicePath);
    android::base::unique_fd fd(OpenForAppend(path));
    if (fd.get() < 0 && errno == ENOENT) {
        MakeParents(path);
        fd.reset(OpenForAppend(path));
    }
    if (fd.get() < 0) {
        return -1;
    }
    const ssize_t written = TEMP_FAILURE_RETRY(write(fd.get(), line.data(), line.size()));
    // A short write is a failure and is not continued, since the remainder could land after
    // another caller's line.
    return (written >= 0 && static_cast<size_t>(written) == line.size()) ? 0 : -1;
}

}  // namespace bsp::standin
