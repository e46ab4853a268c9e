// Building frames, without a socket.
#include "ttwire/tt_frame.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "test_root.h"
#include "ttwire/tt_wire.h"

namespace {

using bsptest::LogCapture;
namespace ttframe = bspserv::ttframe;

// Checks how a frame is laid out in memory: a 12-byte header, then the payload pieces back to
// back. The tests encode into a plain buffer or an OutFrame, then compare the return code, the
// bytes or the error logged under this tag. Expected bytes come from literals or from the
// simulator's encoder, which holds both ends of the link to one layout.
constexpr char kTag[] = "CHIP-SERV-SAT-APT";

class TtFrameTest : public bsptest::RootedTest {};

TEST_F(TtFrameTest, HeaderIsLittleEndianTypeLengthSlot) {
    char frame[12];
    bsp::ttwire::WriteHeader(frame, 0x10301, 10, -1);
    // The explicit 12 keeps the zero bytes, which would otherwise end the literal early. 0x10301
    // is stored as 01 03 01 00 and slot -1 as four ff bytes.
    EXPECT_EQ(std::string(frame, 12),
              std::string("\x01\x03\x01\x00\x0a\x00\x00\x00\xff\xff\xff\xff", 12));
    const bsp::ttwire::FrameHeader h = bsp::ttwire::ReadHeader(frame);
    EXPECT_EQ(h.msgType, 0x10301u);
    EXPECT_EQ(h.length, 10u);
    EXPECT_EQ(h.slotId, -1);
}

TEST_F(TtFrameTest, PiecesFollowTheHeaderInOrder) {
    struct Row {
        const char* legend;
        uint32_t type;
        int32_t slot;
        std::string first;
        std::string second;
    };
    const Row rows[] = {
        {"no payload", 0x70101, -1, "", ""},
        {"one piece", 0x10301, 0, "ATD12345\r\n", ""},
        {"two pieces", 0x20002, 2, std::string("\x02\x00\x00\x00", 4), "voice"},
        {"a whole frame", 0x10501, 1, std::string(1000, 'a'), std::string(12, 'b')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        ttframe::OutFrame frame(ttframe::kMaxFrameLen);
        ASSERT_TRUE(frame.Allocated());
        ASSERT_EQ(
            frame.Encode(r.type, r.slot,
                         {{r.first.data(), r.first.size()}, {r.second.data(), r.second.size()}}),
            0);
        // The buffer can be larger than the frame, so only the first want.size() bytes are
        // compared.
        const std::string want = ttsim::EncodeFrame(r.type, r.slot, r.first + r.second);
        EXPECT_EQ(std::string(frame.Data(), want.size()), want);
        EXPECT_EQ(ttframe::TotalLength(frame.Data()), static_cast<int>(want.size()));
    }
}

TEST_F(TtFrameTest, RefusedBuilds) {
    ttframe::OutFrame small(128);
    const std::string big(117, 'x');
    // 12 + 117 bytes do not fit 128.
    EXPECT_EQ(small.Encode(0x10501, 0, {{big.data(), big.size()}}), 1003);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "CommandConstruct memcpy_s failed"));
    // 12 + 116 fills the 128 bytes exactly, and a refused build leaves the buffer usable.
    EXPECT_EQ(small.Encode(0x10501, 0, {{big.data(), 116}}), 0);
    // A piece that is missing its bytes.
    LogCapture::Clear();
    // The earlier refusal logged the same text, so without the clear the next log check would pass
    // on the old line.
    EXPECT_EQ(small.Encode(0x10501, 0, {{nullptr, 5}}), 1003);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "CommandConstruct memcpy_s failed"));
    // A null piece is accepted when its length is 0.
    EXPECT_EQ(small.Encode(0x10501, 0, {{nullptr, 0}}), 0);
    // No buffer at all.
    EXPECT_EQ(ttframe::Encode(nullptr, 128, 0x10501, 0, {}), 1025);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Construct Message buff for 0x10501 is NULL"));
    // Too short for even the header.
    char tiny[8];
    EXPECT_EQ(ttframe::Encode(tiny, sizeof(tiny), 0x10501, 0, {}), 1003);
}

TEST_F(TtFrameTest, TotalLengthCapsAtTheMissingMarker) {
    struct Row {
        uint32_t length;
        int total;
    };
    // 2147483635 + 12 is exactly the largest int; anything longer stays there, where 0xffffffff +
    // 12 would wrap to 11 in 32 bits.
    const Row rows[] = {{0, 12},
                        {20, 32},
                        {1012, 1024},
                        {1013, 1025},
                        {2147483635u, 2147483647},
                        {2147483636u, 2147483647},
                        {0xffffffffu, 2147483647}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        char frame[12];
        bsp::ttwire::WriteHeader(frame, 0x10501, r.length, 0);
        EXPECT_EQ(ttframe::TotalLength(frame), r.total);
    }
    EXPECT_EQ(ttframe::TotalLength(nullptr), 2147483647);
}

TEST_F(TtFrameTest, SizeClasses) {
    // 116 + 12 would just fit 128 yet takes 512, and 500 + 12 likewise takes 1024; only 1012 fills
    // its class to the last byte.
    const size_t rows[][2] = {{0, 128},   {115, 128},  {116, 512},
                              {499, 512}, {500, 1024}, {1012, 1024}};
    for (const auto& r : rows) {
        EXPECT_EQ(ttframe::FrameSizeClass(r[0]), r[1]) << r[0];
    }
}

}  // namespace
