#include "platform/bsp_safe.h"

// The same portable Annex K library on the phone and off it, so one wrapper
// and one set of defect guards serve both builds.
#include <safe_lib.h>
#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include <cerrno>

namespace bsp {

int MemcpyS(void* dest, size_t destSize, const void* src, size_t count) {
    return memcpy_s(dest, destSize, src, count);
}

int MemmoveS(void* dest, size_t destSize, const void* src, size_t count) {
    return memmove_s(dest, destSize, src, count);
}

int MemsetS(void* dest, size_t destSize, int value, size_t count) {
    if (dest == nullptr || destSize == 0) {
        return EINVAL;
    }
    // The library checks count against the object size the compiler can see,
    // which it cannot see here; bound it by the size argument ourselves.
    const size_t bounded = count > destSize ? destSize : count;
    const int rc = memset_s(dest, destSize, value, bounded);
    if (rc != 0) {
        return rc;
    }
    return count > destSize ? ERANGE : 0;
}

int StrcpyS(char* dest, size_t destSize, const char* src) {
    return strcpy_s(dest, destSize, src);
}

int StrncpyS(char* dest, size_t destSize, const char* src, size_t count) {
    return strncpy_s(dest, destSize, src, count);
}

int VsprintfS(char* dest, size_t destSize, const char* fmt, va_list args) {
    if (dest == nullptr || destSize == 0) {
        return -1;
    }
    const int written = vsprintf_s(dest, destSize, fmt, args);
    // safeclib's sprintf_s hands back a text of exactly destSize characters
    // cut by one as a success of destSize; its v-form refuses it. Whatever
    // the implementation, a count that reaches destSize is a refusal.
    if (written < 0 || static_cast<size_t>(written) >= destSize) {
        dest[0] = '\0';
        return -1;
    }
    return written;
}

int SprintfS(char* dest, size_t destSize, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int written = VsprintfS(dest, destSize, fmt, args);
    va_end(args);
    return written;
}

}  // namespace bsp
