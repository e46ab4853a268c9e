// The channel's checks: bytes in, answers out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_sentences.h"

namespace {

using namespace bspserv::bdpipe;
using namespace bspserv::bdtext;

// The explicit size keeps the zero bytes: building a string from a bare literal would stop at the
// first one, and the rows need the terminator and whatever follows it.
std::string Bytes(const char* data, size_t size) {
    return std::string(data, size);
}

TEST(BdPipeText, AnswerChecksStopAtTheFirstZeroByte) {
    struct Row {
        const char* legend;
        std::string buffer;
        const char* needle;
        bool contains;
    } rows[] = {
        {"confirmation", Bytes("$SMENB,OK,0\0", 12), kEnableOk, true},
        {"within a longer answer", Bytes("xx$SMSRX,OK,1,41.5\0", 19), kSrxOk, true},
        {"disable confirmation inside the enable one", Bytes("$SMENB,OK,0\0", 12), kSwitchOk, true},
        {"second answer is not looked at", Bytes("$SMSTA,1\0$SMENB,OK,0\0", 21), kEnableTag, false},
        {"refusal names the command", Bytes("$SMENB,ERR\0", 11), kEnableTag, true},
        {"refusal is no confirmation", Bytes("$SMENB,ERR\0", 11), kSwitchOk, false},
        {"cut short", Bytes("$SMENB,OK\0", 10), kEnableOk, false},
        {"empty", Bytes("\0", 1), kEnableTag, false},
        {"no zero byte: bounded by the size", "$SMENB,OK,0", kEnableOk, true},
    };
    // The row without a zero byte has size 11, so the search must end at the size and still match
    // text that ends on the last byte.
    for (const Row& row : rows) {
        EXPECT_EQ(AnswerContains(row.buffer.data(), row.buffer.size(), row.needle), row.contains)
            << row.legend;
    }
}

// Unlike the search above, this one goes on past zero bytes. With offset 9, the first answer fills
// bytes 0 to 7, byte 8 is zero and the second answer starts right behind it.
TEST(BdPipeText, FindsASecondAnswerAnywhereInTheWholeBuffer) {
    struct Row {
        const char* legend;
        size_t offset;  // where "$SMENB,OK,0" is put; npos: nowhere
        bool found;
    } rows[] = {
        {"at the start", 0, true},
        {"after a first answer", 9, true},
        {"last offset that fits", kAckSize - 11, true},
        {"would run past the buffer", kAckSize - 10, false},
        {"absent", std::string::npos, false},
    };
    for (const Row& row : rows) {
        char buf[kAckSize] = {};
        std::memcpy(buf, "$SMSTA,1", 8);
        if (row.offset != std::string::npos) {
            // The copy is cut at the buffer's end: at kAckSize - 10 only 10 of the 11 characters
            // fit, so the final "0" is missing and nothing is found.
            std::memcpy(buf + row.offset, kEnableOk, std::min<size_t>(11, kAckSize - row.offset));
        }
        EXPECT_EQ(HasDoubleReply(buf, sizeof(buf)), row.found) << row.legend;
    }
}

// A negative length counts as zero. The forward size is capped at 500 and the gathering offset at
// 499, and offset plus room is 499 in every row, so 10 held bytes leave room for 489.
TEST(BdPipeText, HeldLengthsGiveSafeForwardsAndGatherings) {
    struct Row {
        int64_t held;
        size_t forward;
        size_t offset;
        size_t room;
    } rows[] = {
        {-1, 0, 0, 499},    {0, 0, 0, 499},     {10, 10, 10, 489},
        {499, 499, 499, 0}, {500, 500, 499, 0}, {1000, 500, 499, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ForwardSize(row.held), row.forward) << row.held;
        EXPECT_EQ(GatherOffset(row.held), row.offset) << row.held;
        EXPECT_EQ(GatherRoom(row.held), row.room) << row.held;
    }
}

// The start and stop sentences must match whole, so a trailing space makes "A,2 " kOther, while
// "$SMSRX,0" is found even behind an "x". Where two patterns fit, "$SMSRX,1" beats the burst and
// the burst beats "$SMSRX,0".
TEST(BdPipeText, ClassifiesFactorySentences) {
    struct Row {
        const char* cmd;
        DiagKind kind;
    } rows[] = {
        {"A,2", DiagKind::kStart},
        {"A,3", DiagKind::kStop},
        {"A,2 ", DiagKind::kOther},
        {"$SMSRX,1,2", DiagKind::kSrxOn},
        {"$SMSRX,0,2", DiagKind::kSrxOff},
        {"$SMDTX,1,1,0,8000", DiagKind::kBurst},
        {"$SMDTX,1,$SMSRX,1", DiagKind::kSrxOn},  // the gathering wins
        {"$SMDTX,1,$SMSRX,0", DiagKind::kBurst},
        {"x$SMSRX,0", DiagKind::kSrxOff},
        {"$SMTXE,0,-53,0,2", DiagKind::kOther},
        {"", DiagKind::kOther},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ClassifyDiag(row.cmd), row.kind) << row.cmd;
    }
}

}  // namespace
