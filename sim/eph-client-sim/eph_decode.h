#ifndef BSPADAPTEE_SIM_EPH_CLIENT_SIM_EPH_DECODE_H
#define BSPADAPTEE_SIM_EPH_CLIENT_SIM_EPH_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The ephemeris client's own view of the wire: it knows the layouts from
// its field tables, not from the adapter's headers, so that what it prints
// is an independent reading of the bytes.
namespace ephsim {

inline constexpr size_t kHeaderLen = 16;
// Frames from the adapter carry at most 1008 body bytes.
inline constexpr uint32_t kMaxBodyFromAdapter = 1008;
// Requests to the adapter carry msgLen + 1 body bytes, at most 32.
inline constexpr uint32_t kMaxRequestBody = 32;
inline constexpr uint32_t kClientSrcId = 0x11110030;
inline constexpr uint32_t kClientDstId = 0x11110004;

struct Header {
    uint32_t srcId;
    uint32_t dstId;
    uint32_t msgId;
    uint32_t msgLen;
};
static_assert(sizeof(Header) == kHeaderLen, "16-byte header");

Header ReadHeader(const uint8_t* bytes);
std::string EncodeHeader(const Header& h);

// One line for a frame from the adapter, e.g.
//   frame src=0x11110004 dst=0x11110030 msgId=0x501 msgLen=24 cmdId=20 validFlag=1
//     RsmcSeedTimeInfo seedTime28Day=5 seedTime7Day=6
// (on one line). The body is read as far as msgLen says; fields past it
// read as zero and the line ends in " short" when the record did not fit.
std::string DescribeFrame(const Header& h, const uint8_t* body, size_t bodyLen);

// "0a0b0c" -> bytes; false on an odd count or a non-hex digit.
bool ParseHex(const std::string& hex, std::string* out);

}  // namespace ephsim

#endif  // BSPADAPTEE_SIM_EPH_CLIENT_SIM_EPH_DECODE_H
