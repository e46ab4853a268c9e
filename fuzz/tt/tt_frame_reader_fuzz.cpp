// Input: 4 control bytes, then the bytes one connection brings.
//   bytes 0, 1  seed of the cuts: every read gets a piece of 1 to N bytes
//   byte 2      bits 0-1: how the stream ends inside a frame (0 the peer
//               closes, 1 the rest never comes by the deadline, 2 a read
//               fails); bits 2-7: N = 1 + 33 * bits
//   byte 3      below 32: the reader is told to stop after that many frames
// The frame reader of the link cuts the stream into frames and hands them to
// the adapter's dispatcher. Each one is checked first against a plain
// reading of the same bytes: only whole frames, in order, each with a NUL
// behind it, and after the first failed read nothing more.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adaptee/tt/tt_frame_reader.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/tt/tt_fuzz_adapter.h"

namespace {

using bspserv::tt::FrameEnd;
using bspserv::tt::FrameRead;
using bspserv::tt::RecvEnd;
using bspserv::tt::RecvResult;

constexpr size_t kControl = 4;
constexpr size_t kHeader = 12;
constexpr uint32_t kMaxPayload = 1012;

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The stream as the reads see it: cut into pieces, then ended.
class ScriptedSource {
public:
    ScriptedSource(const uint8_t* data, size_t size, uint32_t seed, size_t maxPiece, RecvEnd endAs)
        : m_data(data), m_size(size), m_rng(seed | 1u), m_maxPiece(maxPiece), m_endAs(endAs) {}

    void BeginFrame() {}

    RecvResult Recv(char* buf, size_t len, bool midFrame) {
        Check(len > 0);
        if (m_at == m_size) {
            // Between frames the peer can only be silent or close; inside
            // one, the rest can also fail to come or a read fail.
            if (!midFrame || m_endAs == RecvEnd::kPeerClosed) {
                return RecvResult{0, RecvEnd::kPeerClosed, 0};
            }
            return RecvResult{-1, m_endAs, m_endAs == RecvEnd::kTimedOut ? ETIMEDOUT : EINTR};
        }
        m_rng ^= m_rng << 13;
        m_rng ^= m_rng >> 17;
        m_rng ^= m_rng << 5;
        size_t n = 1 + m_rng % m_maxPiece;
        n = n < len ? n : len;
        n = n < m_size - m_at ? n : m_size - m_at;
        std::memcpy(buf, m_data + m_at, n);
        m_at += n;
        return RecvResult{static_cast<ssize_t>(n), RecvEnd::kNone, 0};
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    uint32_t m_rng;
    size_t m_maxPiece;
    RecvEnd m_endAs;
};

struct Expected {
    std::vector<size_t> offsets;  // of each whole frame
    FrameEnd end = FrameEnd::kHeaderFailed;
    bool endInsideFrame = false;
};

// The plain reading: frame after frame, until the bytes end or a header
// announces more than a frame holds.
Expected ReadPlainly(const uint8_t* data, size_t size) {
    Expected e;
    size_t at = 0;
    for (;;) {
        if (size - at < kHeader) {
            e.end = FrameEnd::kHeaderFailed;
            e.endInsideFrame = size != at;
            return e;
        }
        const uint32_t length = Le32(data + at + 4);
        if (length > kMaxPayload) {
            e.end = FrameEnd::kBadLength;
            return e;
        }
        if (size - at - kHeader < length) {
            e.end = FrameEnd::kBodyFailed;
            e.endInsideFrame = true;
            return e;
        }
        e.offsets.push_back(at);
        at += kHeader + length;
    }
}

class CheckingSink final : public bspserv::tt::FrameSink {
public:
    CheckingSink(bspserv::TTAdaptee* tt, const uint8_t* data, const Expected& expected)
        : m_tt(tt), m_data(data), m_expected(expected) {}

    void OnFrame(char* frame, int length) override {
        Check(m_count < m_expected.offsets.size());
        const uint8_t* want = m_data + m_expected.offsets[m_count];
        Check(length == static_cast<int>(kHeader + Le32(want + 4)));
        Check(std::memcmp(frame, want, static_cast<size_t>(length)) == 0);
        Check(frame[length] == '\0');
        ++m_count;
        m_tt->MsgDispatch(frame, length);
    }
    size_t Count() const { return m_count; }

private:
    bspserv::TTAdaptee* m_tt;
    const uint8_t* m_data;
    const Expected& m_expected;
    size_t m_count = 0;
};

int OnMsg(bool, unsigned int, char*) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bspserv::TTAdaptee* tt = bspfuzz::TtAdapter(&OnMsg);
    if (tt == nullptr || size < kControl) {
        return 0;
    }
    const uint32_t seed = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8;
    static constexpr RecvEnd kEnds[] = {RecvEnd::kPeerClosed, RecvEnd::kTimedOut, RecvEnd::kError,
                                        RecvEnd::kPeerClosed};
    const RecvEnd endAs = kEnds[data[2] & 3];
    const size_t maxPiece = 1 + 33 * static_cast<size_t>(data[2] >> 2);
    const size_t stopAfter = data[3] < 32 ? data[3] : SIZE_MAX;
    const uint8_t* stream = data + kControl;
    const size_t streamSize = size - kControl;

    Expected expected = ReadPlainly(stream, streamSize);
    bool stopped = false;
    if (stopAfter <= expected.offsets.size()) {
        expected.offsets.resize(stopAfter);
        stopped = true;
    }
    ScriptedSource source(stream, streamSize, seed, maxPiece, endAs);
    CheckingSink sink(tt, stream, expected);
    // The receive loop's own buffer: a frame and the NUL behind it.
    char* buf = tt->GetSocketRecvBuf();
    const FrameRead r =
        bspserv::tt::ReadFrames(source, buf, sink, [&] { return sink.Count() < stopAfter; });
    Check(sink.Count() == expected.offsets.size());
    if (stopped) {
        Check(r.end == FrameEnd::kStopped);
        return 0;
    }
    Check(r.end == expected.end);
    if (r.end == FrameEnd::kHeaderFailed || r.end == FrameEnd::kBodyFailed) {
        Check(r.failure.end == (expected.endInsideFrame ? endAs : RecvEnd::kPeerClosed));
    }
    return 0;
}
