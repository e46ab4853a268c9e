/*
 * Puts the root directory from the environment in front of absolute paths, looking it up on each
 * call, with both overloads following the same rule.
 */
#include "platform/device_path.h"

#include <cstdlib>
#include <cstring>

#include "platform/bsp_target.h"

namespace bsp::platform {
namespace {

std::string_view Root() {
#if BSPADAPTEE_ON_PHONE
    return {};
#else
    const char* root = std::getenv(kRootEnv);
    if (root == nullptr) {
        return {};
    }
    std::string_view view(root);
    // The path brings its own slash, so "/tmp/r/" and "/dev/x" give "/tmp/r/dev/x". A root of "/"
    // shrinks to empty, which means no mapping.
    while (!view.empty() && view.back() == '/') {
        view.remove_suffix(1);
    }
    return view;
#endif
}

}  // namespace

std::string MapDevicePath(std::string_view path) {
    std::string_view root = Root();
    if (root.empty() || path.empty() || path.front() != '/') {
        return std::string(path);
    }
    std::string mapped;
    mapped.reserve(root.size() + path.size());
    mapped.append(root).append(path);
    return mapped;
}

bool MapDevicePath(const char* path, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return false;
    }
    out[0] = '\0';
    if (path == nullptr) {
        return false;
    }
    std::string_view root = Root();
    const size_t pathLen = std::strlen(path);
    const bool mapped = !root.empty() && path[0] == '/';
    const size_t rootLen = mapped ? root.size() : 0;
    // The sum leaves out the NUL, so equality is already too long: 6 + 10 characters need 17
    // bytes.
    if (rootLen + pathLen >= outSize) {
        return false;
    }
    if (rootLen > 0) {
        std::memcpy(out, root.data(), rootLen);
    }
    std::memcpy(out + rootLen, path, pathLen + 1);
    return true;
}

}  // namespace bsp::platform
