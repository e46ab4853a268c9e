#ifndef BSPADAPTEE_ADAPTEE_BD_BD_PARSE_H
#define BSPADAPTEE_ADAPTEE_BD_BD_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adaptee/bd/bd_driver.h"
#include "bsp_nv.h"
#include "common/text.h"

// The texts the BD adapter reads values from, and the figures it computes:
// the RF tests' answers, the factory tool's NV and GPIO commands, the
// power-off record's quotients. Pure: text or words in, values out; no
// descriptor, no log, no allocation. Internal to the library.
//
// Fields are split at commas and empty fields are skipped, as consecutive
// commas count as one separator. Numbers read as the C library reads them:
// leading blanks and a sign accepted, reading stops at the first character
// that does not fit, no digits give 0; integers are clamped to int.
namespace bspserv::bdparse {

// The most fields any of the texts has that are looked at.
inline constexpr int kMaxFields = 9;

// Fields and integers as every adapter reads them (common/text.h).
using bsp::text::LeadingInt;
using bsp::text::SplitFields;
double FieldDouble(std::string_view field);

// --- RF test answers ----------------------------------------------------------------

// How many fields of an RF test answer are looked at.
inline constexpr int kAnswerFields = 7;

// An answer's text: up to its first zero byte (what follows is another
// answer brought by the same read), or all of it without one. The parsers
// below read only this.
std::string_view AnswerText(std::string_view answer);

// The answer to the transmit burst: "$SMDTX,OK,...,sum,count". The count is
// the last of the first seven fields, the sum the one before it.
struct Pdet {
    enum Verdict {
        kValue,         // value holds sum / count - pdet
        kTokenInvalid,  // fewer than two fields
        kNotOk,         // no "$SMDTX,OK" in the answer
        kCountZero,     // the count reads as 0
    } verdict;
    double value;
};
Pdet ParsePdet(std::string_view answer, int16_t pdet);

// The answer to the receiver's switch-on: "$SMSRX,OK,1,...". The C/N0 is
// field n - 2 of n fields (three to seven), the fifth from seven on.
struct Cn0 {
    enum Verdict {
        kValue,         // value holds the C/N0
        kNoAck,         // no "$SMSRX,OK,1" in the answer
        kTokenInvalid,  // fewer than three fields
    } verdict;
    double value;
};
Cn0 ParseCn0(std::string_view answer);

// --- Factory commands ---------------------------------------------------------------

// The longest item name kept; a factory command is at most 198 characters.
inline constexpr size_t kMaxItemName = 199;

// 0x20: item number, item name, item length, then vaild, upc1, upc,
// foVaild, initFo, voc. The record is zeroed, the four byte fields cut to
// their low 8 bits and the two words to their low 16; its parity is 0.
// inRange tells whether every value fits its field (vaild and foVaild
// 0..255, upc1 and upc -128..127, initFo and voc -32768..32767): a record
// whose values were cut is not the one the tool asked for.
struct NvWrite {
    int itemNum;
    int itemLen;
    char itemName[kMaxItemName + 1];
    OryxRsmcNvme record;
    bool inRange;
};
// False when fewer than nine fields are there.
bool ParseNvWrite(std::string_view text, NvWrite* out);

// 0x21: item number and item name; the name may be absent (empty).
struct NvRead {
    int itemNum;
    char itemName[kMaxItemName + 1];
};
// False when not even the item number is there.
bool ParseNvRead(std::string_view text, NvRead* out);
// The factory tool's answer to a read: "vaild,upc1,upc,foVaild,initFo,voc"
// into out (30 bytes); false (out empty) when it does not fit.
bool FormatNvRecord(const OryxRsmcNvme& record, char* out, size_t size);

// 0x30: the GPIO index, the whole text read as a decimal number.
bddrv::BdGpioItem ParseGpioRead(std::string_view text);
// 0x31: the GPIO index and the level; gpio_extra 0. False with fewer than
// two fields.
bool ParseGpioWrite(std::string_view text, bddrv::BdGpioItem* out);
// The answer to a GPIO read: "index,status,extra" into out (10 bytes); an
// empty text when it does not fit.
void FormatGpioItem(const bddrv::BdGpioItem& item, char* out, size_t size);

// --- The power-off record -------------------------------------------------------------

// The driver's counters as the power-off event reports them: integer
// quotients, truncated toward zero, then floats of whole numbers. An
// average is -1 without a positive sum, 0 for a count of 0.
struct PowerOffFigures {
    float lrxMin;
    float lrxMax;
    float lrxAvg;
    float srxMin;
    float srxMax;
    float srxAvg;
};
PowerOffFigures ComputePowerOffFigures(const bddrv::BdDmdRecord& record);

}  // namespace bspserv::bdparse

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_PARSE_H
