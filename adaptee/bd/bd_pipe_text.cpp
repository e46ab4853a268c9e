/*
 * Judges bytes already read and sentences already received, keeping no state and taking no lock.
 * The answer checks differ in reach: one stops at the first zero byte, the other searches past it.
 * The gather helpers split one buffer between them, so offset plus room is always kMaxRead.
 */
#include <cstring>
#include <string_view>

#include "adaptee/bd/bd_parse.h"
#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_sentences.h"

namespace bspserv::bdpipe {
namespace {

using namespace bdtext;

enum class Match { kEquals, kContains };

// First matching row wins: "$SMSRX,1" is tested before "$SMDTX,1" and
// "$SMSRX,0", as the dispatcher's order has it.
constexpr struct {
    Match match;
    const char* text;
    DiagKind kind;
} kDiagKinds[] = {
    {Match::kEquals, kStartCmd, DiagKind::kStart},
    {Match::kEquals, kStopCmd, DiagKind::kStop},
    {Match::kContains, kSrxOnCmd, DiagKind::kSrxOn},
    {Match::kContains, kBurstCmd, DiagKind::kBurst},
    {Match::kContains, kSrxOffCmd, DiagKind::kSrxOff},
};

}  // namespace

bool AnswerContains(const char* buf, size_t size, const char* needle) {
    return bdparse::AnswerText(std::string_view(buf, size)).find(needle) != std::string_view::npos;
}

bool HasDoubleReply(const char* buf, size_t size) {
    const size_t n = sizeof(kEnableOk) - 1;
    // Adding n to the offset, rather than taking it from size, keeps the unsigned arithmetic from
    // wrapping: a buffer shorter than the 11 characters never enters the loop.
    for (size_t offset = 0; offset + n <= size; ++offset) {
        if (std::memcmp(buf + offset, kEnableOk, n) == 0) return true;
    }
    return false;
}

size_t ForwardSize(int64_t held) {
    if (held <= 0) return 0;
    return held > static_cast<int64_t>(kAckSize) ? kAckSize : static_cast<size_t>(held);
}

size_t GatherOffset(int64_t held) {
    if (held <= 0) return 0;
    return held > static_cast<int64_t>(kMaxRead) ? kMaxRead : static_cast<size_t>(held);
}

size_t GatherRoom(int64_t held) {
    return kMaxRead - GatherOffset(held);
}

// "A,2" must match whole, so "A,2,1" is kOther, while "$SMSRX,1,2" is kSrxOn because it contains
// "$SMSRX,1". cmd must not be null.
DiagKind ClassifyDiag(const char* cmd) {
    for (const auto& row : kDiagKinds) {
        const bool hit = row.match == Match::kEquals ? std::strcmp(cmd, row.text) == 0
                                                     : std::strstr(cmd, row.text) != nullptr;
        if (hit) return row.kind;
    }
    return DiagKind::kOther;
}

}  // namespace bspserv::bdpipe
