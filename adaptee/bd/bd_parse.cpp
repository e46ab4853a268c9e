/*
 * Turns the comma-separated texts of the RF tests and the factory tool into typed values, formats
 * the replies, and derives the power-off figures from the driver's counters. An RF answer is first
 * cut at its zero byte, then split into views over the caller's text, from which single fields are
 * read as numbers. Factory commands are split directly, and their out parameter is filled only
 * once enough fields are there. No state is kept between calls, so the functions need no order or
 * lock.
 */
#include "adaptee/bd/bd_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "adaptee/bd/bd_sentences.h"
#include "platform/bsp_safe.h"

namespace bspserv::bdparse {
namespace {

// Longer than any text read here (an answer is at most 499 bytes), so a
// field is never cut before it is read.
constexpr size_t kFieldBuffer = 512;

// The field as a C string for the C library's readers.
struct FieldText {
    char text[kFieldBuffer];
    explicit FieldText(std::string_view field) {
        // A view carries no terminator, so strtod could run past its end; one byte stays reserved
        // for the zero.
        const size_t n = std::min(field.size(), sizeof(text) - 1);
        std::memcpy(text, field.data(), n);
        text[n] = '\0';
    }
};

bool Contains(std::string_view text, const char* needle) {
    return text.find(needle) != std::string_view::npos;
}

void CopyName(std::string_view field, char (&out)[kMaxItemName + 1]) {
    const size_t n = std::min(field.size(), kMaxItemName);
    std::memcpy(out, field.data(), n);
    out[n] = '\0';
}

// Truncating toward zero; a count of 0 gives 0, and the one quotient that
// does not fit an int is clamped.
int Quotient(int32_t sum, int32_t count) {
    if (count == 0) return 0;
    if (sum == INT32_MIN && count == -1) return INT32_MAX;
    return sum / count;
}

// The record's figures are in hundredths and are shown as whole units: the
// fraction is dropped before the value becomes a float.
float WholeUnits(int32_t hundredths) {
    const int32_t whole = hundredths / 100;
    return static_cast<float>(whole);
}

// Divides while still in hundredths, then drops the fraction: sum 4550 over count 2 gives 2275,
// shown as 22.0. A sum below 1 gives -1 whatever the count.
float Average(int32_t sum, int32_t count) {
    return sum >= 1 ? WholeUnits(Quotient(sum, count)) : -1.0f;
}

}  // namespace

std::string_view AnswerText(std::string_view answer) {
    // Without a zero byte find gives npos, which min turns into the full size.
    return answer.substr(0, std::min(answer.find('\0'), answer.size()));
}

double FieldDouble(std::string_view field) {
    const FieldText f(field);
    return std::strtod(f.text, nullptr);
}

Pdet ParsePdet(std::string_view answer, int16_t pdet) {
    const std::string_view text = AnswerText(answer);
    std::string_view f[kAnswerFields];
    const int n = SplitFields(text, f, kAnswerFields);
    // Checked before the OK text, so a one-field answer is kTokenInvalid whatever it says;
    // ParseCn0 checks in the opposite order.
    if (n < 2) return {Pdet::kTokenInvalid, 0};
    if (!Contains(text, bdtext::kBurstOk)) return {Pdet::kNotOk, 0};
    const double count = FieldDouble(f[n - 1]);
    const double sum = FieldDouble(f[n - 2]);
    if (count == 0) return {Pdet::kCountZero, 0};
    // With "$SMDTX,OK,100,4" and pdet 20 this is 100 / 4 - 20 = 5.
    return {Pdet::kValue, sum / count - pdet};
}

Cn0 ParseCn0(std::string_view answer) {
    const std::string_view text = AnswerText(answer);
    if (!Contains(text, bdtext::kSrxOk)) return {Cn0::kNoAck, 0};
    std::string_view f[kAnswerFields];
    const int n = SplitFields(text, f, kAnswerFields);
    if (n < 3) return {Cn0::kTokenInvalid, 0};
    // Seven fields give f[4], three give f[0]; the check above keeps the index from going
    // negative.
    return {Cn0::kValue, FieldDouble(f[n - 3])};
}

// Whether v is a value of type T.
template <typename T>
bool Fits(int v) {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

bool ParseNvWrite(std::string_view text, NvWrite* out) {
    std::string_view f[9];
    if (SplitFields(text, f, 9) < 9) return false;
    *out = NvWrite{};
    out->itemNum = LeadingInt(f[0]);
    CopyName(f[1], out->itemName);
    out->itemLen = LeadingInt(f[2]);
    // The values stay full ints until the range check, because the casts below lose what does not
    // fit: a upc1 of 200 is stored as -56 and a vaild of 256 as 0, both with inRange false.
    const int vaild = LeadingInt(f[3]);
    const int upc1 = LeadingInt(f[4]);
    const int upc = LeadingInt(f[5]);
    const int foVaild = LeadingInt(f[6]);
    const int initFo = LeadingInt(f[7]);
    const int voc = LeadingInt(f[8]);
    out->record.vaild = static_cast<uint8_t>(vaild);
    out->record.upc1 = static_cast<int8_t>(static_cast<uint8_t>(upc1));
    out->record.upc = static_cast<int8_t>(static_cast<uint8_t>(upc));
    out->record.foVaild = static_cast<uint8_t>(foVaild);
    out->record.initFo = static_cast<int16_t>(static_cast<uint16_t>(initFo));
    out->record.voc = static_cast<int16_t>(static_cast<uint16_t>(voc));
    out->inRange = Fits<uint8_t>(vaild) && Fits<int8_t>(upc1) && Fits<int8_t>(upc) &&
                   Fits<uint8_t>(foVaild) && Fits<int16_t>(initFo) && Fits<int16_t>(voc);
    // True means only that the fields were there; the caller has to look at inRange before using
    // the record.
    return true;
}

bool ParseNvRead(std::string_view text, NvRead* out) {
    std::string_view f[2];
    const int n = SplitFields(text, f, 2);
    if (n < 1) return false;
    *out = NvRead{};
    out->itemNum = LeadingInt(f[0]);
    // Without a second field the name stays empty from the zeroing above.
    if (n > 1) CopyName(f[1], out->itemName);
    return true;
}

bool FormatNvRecord(const OryxRsmcNvme& r, char* out, size_t size) {
    // The widest record, "255,-128,-128,255,-32768,-32768", takes 31 characters and a terminator,
    // so a 30-byte buffer cannot hold every valid record.
    return bsp::SprintfS(out, size, "%d,%d,%d,%d,%d,%d", r.vaild, r.upc1, r.upc, r.foVaild,
                         r.initFo, r.voc) >= 0;
}

bddrv::BdGpioItem ParseGpioRead(std::string_view text) {
    // Text without digits cannot be told from index 0.
    return bddrv::BdGpioItem{LeadingInt(text), 0, 0};
}

bool ParseGpioWrite(std::string_view text, bddrv::BdGpioItem* out) {
    std::string_view f[2];
    if (SplitFields(text, f, 2) < 2) return false;
    *out = bddrv::BdGpioItem{LeadingInt(f[0]), LeadingInt(f[1]), 0};
    return true;
}

void FormatGpioItem(const bddrv::BdGpioItem& item, char* out, size_t size) {
    // A refused format leaves the text empty.
    (void)bsp::SprintfS(out, size, "%d,%d,%d", item.gpio_index, item.gpio_status, item.gpio_extra);
}

PowerOffFigures ComputePowerOffFigures(const bddrv::BdDmdRecord& r) {
    return PowerOffFigures{
        WholeUnits(r.lrxMin), WholeUnits(r.lrxMax), Average(r.lrxSum, r.lrxNum),
        WholeUnits(r.srxMin), WholeUnits(r.srxMax), Average(r.srxSum, r.srxNum),
    };
}

}  // namespace bspserv::bdparse
