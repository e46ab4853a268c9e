// Hexadecimal digits and texts, and the DTMF character check.
#include <cstring>

#include "bsp_utils.h"
#include "platform/bsp_log.h"

namespace {

constexpr int kInvalidDigit = 255;

// The characters a DTMF tone can carry; lower-case letters are not among them.
constexpr char kDtmfChars[] = "0123456789*#ABCD";

}  // namespace

int BspHexCharToInt(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return kInvalidDigit;
}

bool BspStringToByte(const char* text, int len, unsigned char* out, int* count) {
    if (text == nullptr || out == nullptr || count == nullptr) {
        return false;
    }
    *count = 0;
    // "0aFf" -> 0x0a 0xff; an odd last character is ignored.
    for (int i = 0; len - i >= 2; i += 2) {
        const int high = BspHexCharToInt(text[i]);
        const int low = BspHexCharToInt(text[i + 1]);
        if (high == kInvalidDigit || low == kInvalidDigit) {
            BSP_LOGE(bsp::log::kTagUtils, "StringToByte invalid bcd:%02x %02x",
                     static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]));
            break;
        }
        out[*count] = static_cast<unsigned char>(high * 16 + low);
        ++*count;
    }
    return true;
}

bool DtmfCharIsValid(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    return std::memchr(kDtmfChars, text[0], sizeof(kDtmfChars) - 1) != nullptr;
}
