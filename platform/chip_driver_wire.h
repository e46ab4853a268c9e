#ifndef BSPADAPTEE_PLATFORM_CHIP_DRIVER_WIRE_H
#define BSPADAPTEE_PLATFORM_CHIP_DRIVER_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Off the phone a chip driver node is a local stream socket served by a
// driver simulator. Each request is one fixed 80-byte message and gets one
// fixed 80-byte answer, in the machine's byte order (both ends run here):
//
//   request: magic "CDRQ" | number (u32) | argLen (u32) | 0 (u32) | arg[64]
//   answer:  magic "CDRA" | result (i32) | error (i32)  | argLen (u32) | arg[64]
//
// number is the ioctl request number, arg the argument bytes as the caller
// passes them; the answer carries the ioctl's result, the errno of a
// negative result and the argument bytes as the driver left them.
namespace bsp::platform::chipwire {

inline constexpr uint32_t kRequestMagic = 0x51524443;  // "CDRQ"
inline constexpr uint32_t kAnswerMagic = 0x41524443;   // "CDRA"
inline constexpr size_t kMaxArg = 64;

struct Request {
    uint32_t magic;
    uint32_t number;
    uint32_t argLen;
    uint32_t reserved;
    uint8_t arg[kMaxArg];
};
static_assert(sizeof(Request) == 80, "request is 80 bytes on the wire");
static_assert(offsetof(Request, number) == 4 && offsetof(Request, argLen) == 8 &&
                  offsetof(Request, arg) == 16,
              "request layout");

struct Answer {
    uint32_t magic;
    int32_t result;
    int32_t error;
    uint32_t argLen;
    uint8_t arg[kMaxArg];
};
static_assert(sizeof(Answer) == 80, "answer is 80 bytes on the wire");
static_assert(offsetof(Answer, result) == 4 && offsetof(Answer, error) == 8 &&
                  offsetof(Answer, argLen) == 12 && offsetof(Answer, arg) == 16,
              "answer layout");

inline constexpr size_t kMessageLen = sizeof(Request);
static_assert(sizeof(Answer) == kMessageLen, "both directions have one size");

// Reads a message received whole; false for a wrong magic or an argument
// length beyond the message.
inline bool DecodeRequest(const uint8_t (&bytes)[kMessageLen], Request* out) {
    std::memcpy(out, bytes, sizeof(*out));
    return out->magic == kRequestMagic && out->argLen <= kMaxArg;
}

inline bool DecodeAnswer(const uint8_t (&bytes)[kMessageLen], Answer* out) {
    std::memcpy(out, bytes, sizeof(*out));
    return out->magic == kAnswerMagic && out->argLen <= kMaxArg;
}

}  // namespace bsp::platform::chipwire

#endif  // BSPADAPTEE_PLATFORM_CHIP_DRIVER_WIRE_H
