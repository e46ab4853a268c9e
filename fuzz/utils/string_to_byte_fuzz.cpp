// Input: byte 0 shortens the length by 0 to 3 (a length may go negative),
// the rest is the hexadecimal text, passed without a terminating NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bsp_utils.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

int Digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) {
        return 0;
    }
    const size_t textSize = size - 1;
    const int len = static_cast<int>(textSize) - (data[0] & 3);
    // Exactly sized heap blocks, so any read or write beyond them is caught.
    std::unique_ptr<char[]> text(new char[textSize == 0 ? 1 : textSize]);
    std::memcpy(text.get(), data + 1, textSize);
    const size_t outSize = len > 1 ? static_cast<size_t>(len) / 2 : 1;
    std::unique_ptr<unsigned char[]> out(new unsigned char[outSize]);

    int count = -1;
    FUZZ_CHECK(BspStringToByte(text.get(), len, out.get(), &count));
    FUZZ_CHECK(count >= 0 && count <= (len > 0 ? len / 2 : 0));
    for (int i = 0; i < count; ++i) {
        const int high = Digit(static_cast<unsigned char>(text[2 * i]));
        const int low = Digit(static_cast<unsigned char>(text[2 * i + 1]));
        FUZZ_CHECK(high >= 0 && low >= 0 && out[i] == high * 16 + low);
    }
    // It stopped at the end or at the first invalid pair.
    if (2 * (count + 1) <= len) {
        FUZZ_CHECK(Digit(static_cast<unsigned char>(text[2 * count])) < 0 ||
                   Digit(static_cast<unsigned char>(text[2 * count + 1])) < 0);
    }
    for (size_t i = 0; i < textSize; ++i) {
        const int expected = Digit(static_cast<unsigned char>(text[i]));
        FUZZ_CHECK(BspHexCharToInt(text[i]) == (expected < 0 ? 255 : expected));
    }
    if (textSize > 0) {
        (void)DtmfCharIsValid(std::string(text.get(), textSize).c_str());
    }
    return 0;
}
