#ifndef BSPADAPTEE_ADAPTEE_TT_TT_FRAME_READER_H
#define BSPADAPTEE_ADAPTEE_TT_TT_FRAME_READER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "ttwire/tt_frame.h"

// Cutting the byte stream of one connection into whole frames. The bytes
// come from a source: the link's socket, or a test's or fuzzer's script of
// pieces. Nothing here knows what a frame means, or what a socket is.
//
// A source has one call:
//   RecvResult Recv(char* buf, size_t len, bool midFrame);
// which gives 1 to len bytes, or says how the stream ended. midFrame: part
// of a frame has come, and the rest is due by the frame's deadline (a
// source with a clock ends the read with kTimedOut when it passes); without
// it the source may wait as long as the peer is silent. BeginFrame() starts
// the clock of the next frame.
namespace bspserv::tt {

enum class RecvEnd : uint8_t {
    kNone,
    kPeerClosed,  // a read gave 0: the peer closed its end
    kClosedHere,  // the adapter closed or dropped the connection itself
    kError,       // the read failed with `err` (an interrupted one too)
    kTimedOut,    // the rest of a frame did not come by its deadline
};

struct RecvResult {
    ssize_t n = 0;  // bytes read; the value the failed call returned otherwise
    RecvEnd end = RecvEnd::kNone;
    int err = 0;
};

enum class FrameEnd : uint8_t {
    kFrame,         // a whole frame is in the buffer, a NUL behind it
    kStopped,       // the reader was told to stop before the next frame
    kHeaderFailed,  // the stream ended before or inside a header
    kBadLength,     // the header announces more than 1012 payload bytes
    kBodyFailed,    // the stream ended inside a body
};

struct FrameRead {
    FrameEnd end = FrameEnd::kFrame;
    uint32_t length = 0;  // payload length from the header
    RecvResult failure;   // how the read ended (kHeaderFailed, kBodyFailed)
};

// Where whole frames go: header, payload and a NUL behind it, valid only
// during the call.
class FrameSink {
public:
    virtual void OnFrame(char* frame, int length) = 0;

protected:
    ~FrameSink() = default;
};

// The error lines of a read that came short and goes on.
void LogShortRead(ssize_t n, int remain, int got, int length);

// Reads exactly `length` bytes into buf; false with *failure set when the
// stream ends first. `midFrame`: the bytes are the rest of a frame begun.
template <typename Source>
bool ReadPiece(Source& src, char* buf, int length, bool midFrame, RecvResult* failure) {
    int got = 0;
    while (got < length) {
        const int remain = length - got;
        const RecvResult r = src.Recv(buf + got, static_cast<size_t>(remain), midFrame);
        if (r.end != RecvEnd::kNone) {
            *failure = r;
            return false;
        }
        if (r.n < remain) {
            LogShortRead(r.n, remain, got, length);
        }
        got += static_cast<int>(r.n);
        midFrame = true;  // once a byte of it is in, the rest is due
    }
    return true;
}

// One frame into buf (at least 1025 bytes): header, payload and a NUL.
template <typename Source>
FrameRead ReadFrame(Source& src, char* buf) {
    FrameRead r;
    src.BeginFrame();
    if (!ReadPiece(src, buf, static_cast<int>(ttframe::kHeaderLen), false, &r.failure)) {
        r.end = FrameEnd::kHeaderFailed;
        return r;
    }
    r.length = ttframe::ReadHeader(buf).length;
    if (r.length > ttframe::kMaxPayloadLen) {
        r.end = FrameEnd::kBadLength;
        return r;
    }
    if (!ReadPiece(src, buf + ttframe::kHeaderLen, static_cast<int>(r.length), true, &r.failure)) {
        r.end = FrameEnd::kBodyFailed;
        return r;
    }
    buf[ttframe::kHeaderLen + r.length] = '\0';
    return r;
}

// Hands every whole frame to the sink while keepGoing() holds before it;
// returns how the reading ended. Only whole frames reach the sink: after a
// failed read nothing more is read.
template <typename Source, typename KeepGoing>
FrameRead ReadFrames(Source& src, char* buf, FrameSink& sink, KeepGoing&& keepGoing) {
    while (keepGoing()) {
        const FrameRead r = ReadFrame(src, buf);
        if (r.end != FrameEnd::kFrame) {
            return r;
        }
        sink.OnFrame(buf, static_cast<int>(ttframe::kHeaderLen + r.length));
    }
    FrameRead stopped;
    stopped.end = FrameEnd::kStopped;
    return stopped;
}

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_FRAME_READER_H
