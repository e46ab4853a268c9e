#ifndef BSPADAPTEE_PLATFORM_BSP_SAFE_H
#define BSPADAPTEE_PLATFORM_BSP_SAFE_H

#include <cstdarg>
#include <cstddef>

// Bounded copies and formats with the C11 Annex K contract: 0 on success and
// non-zero on a refused call for the memory and string functions; the number
// of characters written, or a negative value, for the formats. A refused
// string call leaves an empty text. Both builds use safeclib.
namespace bsp {

int MemcpyS(void* dest, size_t destSize, const void* src, size_t count);
int MemmoveS(void* dest, size_t destSize, const void* src, size_t count);
// Writes at most destSize bytes whatever count says; count > destSize is
// refused after the destSize bytes are set, as Annex K asks.
int MemsetS(void* dest, size_t destSize, int value, size_t count);
int StrcpyS(char* dest, size_t destSize, const char* src);
int StrncpyS(char* dest, size_t destSize, const char* src, size_t count);
// A text that does not fit whole (its NUL included) is refused: negative
// result and an empty destination, never a truncated text.
int SprintfS(char* dest, size_t destSize, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int VsprintfS(char* dest, size_t destSize, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace bsp

#endif  // BSPADAPTEE_PLATFORM_BSP_SAFE_H
