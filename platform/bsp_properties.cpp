/*
 * Reads and writes named string values, through Android's property calls on the phone and through
 * one small file per key elsewhere. In the file version both getters share one reader and turn its
 * failure, or an empty value, into the caller's default. Nothing is cached: each read opens the
 * file again, which is how a value written by another process is seen.
 */
#include "platform/bsp_properties.h"

#include "platform/bsp_target.h"

#if BSPADAPTEE_ON_PHONE
#include <android-base/properties.h>
#else
#include <android-base/parseint.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/device_path.h"
#endif

namespace bsp::platform {

#if BSPADAPTEE_ON_PHONE

std::string GetProperty(const std::string& key, const std::string& defaultValue) {
    return android::base::GetProperty(key, defaultValue);
}

bool SetProperty(const std::string& key, const std::string& value) {
    return android::base::SetProperty(key, value);
}

int32_t GetIntProperty(const std::string& key, int32_t defaultValue, int32_t min, int32_t max) {
    return android::base::GetIntProperty<int32_t>(key, defaultValue, min, max);
}

#else

namespace {

// A read stops after this many bytes, and SetProperty refuses a value of this size or more, so the
// longest value it stores is 4095 bytes.
constexpr size_t kMaxValueFile = 4096;

// Names come from the library and the simulation; refuse anything that could
// leave the properties folder.
bool ValidKey(const std::string& key) {
    // Refusing a leading dot rules out "." and ".." and also keeps keys apart from the temporary
    // files, whose names start with one.
    if (key.empty() || key[0] == '.') {
        return false;
    }
    for (char c : key) {
        // A NUL would end the path early at c_str(), so a key with one inside would reach the file
        // of a shorter key.
        if (c == '/' || c == '\0') {
            return false;
        }
    }
    return true;
}

std::string StoreDir() {
    return MapDevicePath("/properties");
}

// Leaves *value untouched unless it returns true.
bool ReadValue(const std::string& key, std::string* value) {
    if (!ValidKey(key)) {
        return false;
    }
    const std::string path = StoreDir() + "/" + key;
    android::base::unique_fd fd(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (fd.get() < 0) {
        return false;
    }
    char buf[kMaxValueFile];
    size_t total = 0;
    // One read may return fewer bytes than asked for, so it repeats until end of file or a full
    // buffer.
    while (total < sizeof(buf)) {
        ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buf + total, sizeof(buf) - total));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    // A value written with echo carries a line end that is not part of it.
    if (total > 0 && buf[total - 1] == '\n') {
        // Takes off a single line end: "1\n\n" reads as "1\n".
        --total;
    }
    value->assign(buf, total);
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = TEMP_FAILURE_RETRY(write(fd, data, size));
        // A result of 0 counts as failure, since retrying without progress could loop forever. A
        // short write continues: 4 of 10 bytes taken leaves 6 to go.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string GetProperty(const std::string& key, const std::string& defaultValue) {
    std::string value;
    if (!ReadValue(key, &value) || value.empty()) {
        return defaultValue;
    }
    return value;
}

bool SetProperty(const std::string& key, const std::string& value) {
    if (!ValidKey(key) || value.size() >= kMaxValueFile) {
        return false;
    }
    const std::string dir = StoreDir();
    // An existing folder is fine, as another process may have just made it. Only this last level
    // is created.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    // Write beside the final name, then rename: readers see the old value or
    // the new one, never a half-written file.
    static std::atomic<unsigned> counter{0};
    // The pid separates processes and the counter separates calls within one, so no two concurrent
    // writers share a temporary file.
    const std::string tmp = dir + "/." + key + ".tmp." + std::to_string(getpid()) + "." +
                            std::to_string(counter.fetch_add(1));
    {
        android::base::unique_fd fd(
            TEMP_FAILURE_RETRY(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
        if (fd.get() < 0) {
            return false;
        }
        if (!WriteAll(fd.get(), value.data(), value.size())) {
            unlink(tmp.c_str());
            return false;
        }
    }
    // The descriptor was closed at the end of the block above, so the complete file is what gets
    // its final name.
    if (rename(tmp.c_str(), (dir + "/" + key).c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

int32_t GetIntProperty(const std::string& key, int32_t defaultValue, int32_t min, int32_t max) {
    std::string value;
    if (!ReadValue(key, &value) || value.empty()) {
        return defaultValue;
    }
    // The parse the phone's own integer read uses: decimal or 0x hexadecimal,
    // the whole value, within [min, max].
    int32_t parsed = 0;
    // With bounds 0 and 10, "0x0a" gives 10 and "11" gives the default, which is itself not
    // checked against the bounds.
    if (!android::base::ParseInt(value, &parsed, min, max)) {
        return defaultValue;
    }
    return parsed;
}

#endif

}  // namespace bsp::platform
