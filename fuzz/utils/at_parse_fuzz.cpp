// Input: byte 0 picks the separator, bytes 1..8 are the reader program run
// over every line, the rest is the response text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bsp_utils.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

// Splits the response text with SplitAtResponse and runs a small program of AT readers over every
// resulting line, then over the whole unsplit text. RunReaders passes one cursor from reader to
// reader and traps as soon as it leaves the buffer. The nodes' lines point into the Text they were
// split from, so that Text must outlive the list. A last pass checks RemoveSubstring on a fresh
// copy.
constexpr size_t kProgramLen = 8;
constexpr size_t kHeaderLen = 1 + kProgramLen;
// Some operations leave the cursor in place, so the loop needs a bound: 64 steps go through the 8
// program bytes at most eight times.
constexpr int kMaxSteps = 64;
const char* const kSeparators[] = {"\r\n", "\n", ",", "OK", "\r", ""};
constexpr char kStartChars[] = ":,\" \r\n+";

// An exactly sized copy, so reading past the NUL is caught.
struct Text {
    Text(const uint8_t* data, size_t size)
        : bytes(static_cast<char*>(std::malloc(size + 1)), &std::free) {
        // With 3 bytes of input, 4 are allocated and end is offset 4: Owns accepts the NUL at
        // offset 3 and rejects offset 4.
        std::memcpy(bytes.get(), data, size);
        bytes.get()[size] = '\0';
        end = bytes.get() + size + 1;
    }
    bool Owns(const char* p) const { return p >= bytes.get() && p < end; }
    std::unique_ptr<char, decltype(&std::free)> bytes;
    const char* end = nullptr;
};

// A cursor is null or inside the text, never past its NUL.
void CheckCursor(const Text& text, const char* cursor) {
    FUZZ_CHECK(cursor == nullptr || text.Owns(cursor));
}

void RunReaders(const Text& text, char* line, const uint8_t* program) {
    char* cursor = line;
    for (int step = 0; step < kMaxSteps && cursor != nullptr; ++step) {
        const uint8_t op = program[step % kProgramLen];
        int value = 0;
        bool flag = false;
        char* token = nullptr;
        bool ok = true;
        switch (op % 9) {
            case 0:
                // The top bit selects a null output: 0x87 is 135, and 135 % 9 is 0, so it lands
                // here and passes nullptr.
                ok = AtCmdGetStr(&cursor, (op & 0x80) ? nullptr : &token);
                if (ok && token != nullptr) {
                    FUZZ_CHECK(text.Owns(token));
                    // The token's own NUL must lie before end; an empty token on the last byte
                    // gives 0 < 1.
                    FUZZ_CHECK(std::strlen(token) < static_cast<size_t>(text.end - token));
                }
                break;
            case 1:
                ok = AtCmdGetInt(&cursor, (op & 0x80) ? nullptr : &value);
                break;
            case 2:
                ok = AtCmdGetBool(&cursor, &flag);
                break;
            case 3:
                ok = GetIntByDelim(&cursor, &value, ";: ");
                break;
            case 4:
                ok = GetIntByCrLf(&cursor, &value);
                break;
            case 5: {
                char* skipped = AtSkipWhiteSpace(&cursor);
                FUZZ_CHECK(skipped == cursor);
                break;
            }
            case 6: {
                // The high nibble picks the character, leaving out the array's NUL: 0x33 takes
                // this case and searches for index 3, the space.
                char* found =
                    AtFindStartChar(cursor, kStartChars[(op >> 4) % (sizeof(kStartChars) - 1)]);
                CheckCursor(text, found);
                // A miss keeps the old cursor, as a null one would end the program.
                if (found != nullptr) {
                    cursor = found;
                }
                break;
            }
            case 7:
                ok = AtResponseIsMultiline(cursor, ",");
                break;
            default:
                RemoveSubstring(cursor, ",");
                break;
        }
        (void)ok;
        // Checked even when the reader reported failure.
        CheckCursor(text, cursor);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderLen) {
        return 0;
    }
    const char* sep = kSeparators[data[0] % (sizeof(kSeparators) / sizeof(kSeparators[0]))];
    const uint8_t* program = data + 1;
    const uint8_t* body = data + kHeaderLen;
    const size_t bodySize = size - kHeaderLen;

    {
        Text text(body, bodySize);
        (void)AtResponseIsMultiline(text.bytes.get(), sep);
        AT_RESPNODE* head = nullptr;
        if (SplitAtResponse(text.bytes.get(), sep, &head)) {
            FUZZ_CHECK(head != nullptr);
            for (AT_RESPNODE* n = head; n != nullptr; n = n->next) {
                FUZZ_CHECK(text.Owns(n->line));
                RunReaders(text, n->line, program);
            }
        } else {
            FUZZ_CHECK(head == nullptr);
        }
        FreeAtResponseNode(&head);
        FUZZ_CHECK(head == nullptr);
    }
    {
        // The whole text as one line, and a pattern cut from its first bytes.
        Text text(body, bodySize);
        RunReaders(text, text.bytes.get(), program);
        // RunReaders may have edited the first copy, so the removal starts from the input again.
        Text whole(body, bodySize);
        // Gives 0 to 3 bytes: 0x25 yields a pattern of 2.
        const size_t patternLen = (data[0] >> 4) % 4;
        Text pattern(body, patternLen < bodySize ? patternLen : bodySize);
        const size_t before = std::strlen(whole.bytes.get());
        RemoveSubstring(whole.bytes.get(), pattern.bytes.get());
        const size_t after = std::strlen(whole.bytes.get());
        FUZZ_CHECK(after <= before);
        // strstr finds an empty pattern in any string, so the check would always trap on one.
        if (*pattern.bytes.get() != '\0') {
            FUZZ_CHECK(std::strstr(whole.bytes.get(), pattern.bytes.get()) == nullptr);
        }
    }
    return 0;
}
