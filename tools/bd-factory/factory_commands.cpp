/*
 * Turns command names into factory messages and the server's answers into readable text.
 * BuildMessage finds the name in a fixed table, or parses a code for "raw", checks that an
 * argument is present or absent as required, and lets EncodeMessage join code and text within the
 * size limit. For the way back, separate helpers escape an answer, label its fields and explain an
 * error. No state is kept between calls and nothing is sent here; that is left to the caller.
 */
#include "tools/bd-factory/factory_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bdfactory {
namespace {

// Columns follow Command: name, code, fixed text, needs text, help. Several names may share a
// code, as start, stop and diag do with 0x10. A row with no fixed text and no needed text sends
// the code byte alone. BuildMessage reports every row as answered, so a code added here must also
// be in kAnsweredCodes.
constexpr Command kCommands[] = {
    {"start", 0x10, "A,2", false, "start the chip for diagnostics (\"A,2\")"},
    {"stop", 0x10, "A,3", false, "stop the chip (\"A,3\"); the server then closes the connection"},
    {"diag", 0x10, nullptr, true, "send a diagnostic sentence, e.g. diag '$SMSRX,1,2'"},
    {"query", 0x11, nullptr, false, "the chip's answer to the latest start"},
    {"rx-times", 0x14, nullptr, true, "reads of up to 2 s after a \"$SMSRX,1\" sentence"},
    {"nv-write", 0x20, nullptr, true,
     "write the calibration record: item,name,length,vaild,upc1,upc,foVaild,initFo,voc"},
    {"nv-read", 0x21, nullptr, true, "read the calibration record: item,name (e.g. 0,RSMC)"},
    {"nv-check", 0x22, nullptr, false, "check the calibration record's parity"},
    {"gpio-read", 0x30, nullptr, true, "read a GPIO line: index"},
    {"gpio-write", 0x31, nullptr, true, "set a GPIO line: index,level"},
};

// The codes the server answers; any other code gets no answer at all.
constexpr uint8_t kAnsweredCodes[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x20,
                                      0x21, 0x22, 0x23, 0x30, 0x31};

}  // namespace

// Exact, case-sensitive match. The pointer leads into the constant table and stays valid for the
// whole run; "raw" has no row and gives nullptr.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

const Command* Commands(size_t* count) {
    *count = sizeof(kCommands) / sizeof(kCommands[0]);
    // The table has no end marker, so callers must stop at *count.
    return kCommands;
}

bool CodeIsAnswered(uint8_t code) {
    for (uint8_t c : kAnsweredCodes) {
        if (c == code) return true;
    }
    return false;
}

bool EncodeMessage(uint8_t code, const std::string& text, std::string* out, std::string* error) {
    // The code byte counts towards the limit of 199, which leaves 198 for the text. On failure
    // *out is left as it was.
    if (1 + text.size() > kMaxMessage) {
        *error = "text longer than " + std::to_string(kMaxMessage - 1) + " bytes";
        return false;
    }
    // Replaces whatever *out held. The string carries its length, so a code of 0 is an ordinary
    // first byte.
    out->assign(1, static_cast<char>(code));
    out->append(text);
    return true;
}

// *out and *answered mean something only when this returns true; on false the reason is in *error.
bool BuildMessage(const std::string& name, const std::string& arg, bool hasArg, std::string* out,
                  bool* answered, std::string* error) {
    if (name == "raw") {
        // raw CODE[ TEXT]: the code in decimal or 0x hex.
        const std::string codeText = arg.substr(0, arg.find(' '));
        // "0x10 A,2" splits into "0x10" and "A,2". Just the first space is dropped, so further
        // ones belong to the text.
        const std::string text = codeText.size() < arg.size() ? arg.substr(codeText.size() + 1) : "";
        errno = 0;
        char* end = nullptr;
        // Base 0 picks the base from the prefix: 0x10 and 16 are the same code, and a leading 0
        // means octal, so 010 is 8.
        const unsigned long code = std::strtoul(codeText.c_str(), &end, 0);
        // *end catches trailing characters as in "0x10z", errno a number too large for the type.
        // "-1" wraps to the largest value and fails the range check.
        if (!hasArg || codeText.empty() || errno != 0 || *end != '\0' || code > 0xff) {
            *error = "raw wants a code from 0 to 0xff";
            return false;
        }
        *answered = CodeIsAnswered(static_cast<uint8_t>(code));
        return EncodeMessage(static_cast<uint8_t>(code), text, out, error);
    }
    const Command* c = FindCommand(name);
    if (c == nullptr) {
        *error = "unknown command: " + name;
        return false;
    }
    if (c->needsText && !hasArg) {
        *error = name + " wants an argument";
        return false;
    }
    if (!c->needsText && hasArg) {
        *error = name + " takes no argument";
        return false;
    }
    *answered = true;
    // Fixed text wins over arg. For query and nv-check arg itself is sent, so the caller must pass
    // it empty when hasArg is false.
    return EncodeMessage(c->code, c->fixedText != nullptr ? c->fixedText : arg, out, error);
}

std::string NamedFields(const std::string& command, const std::string& answer) {
    static const char* const kNvFields[] = {"vaild", "upc1", "upc", "foVaild", "initFo", "voc"};
    static const char* const kGpioFields[] = {"gpio_index", "gpio_status", "gpio_extra"};
    const char* const* names = nullptr;
    size_t count = 0;
    if (command == "nv-read") {
        names = kNvFields;
        count = sizeof(kNvFields) / sizeof(kNvFields[0]);
    } else if (command == "gpio-read") {
        names = kGpioFields;
        count = sizeof(kGpioFields) / sizeof(kGpioFields[0]);
    } else {
        return "";
    }
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t comma = answer.find(',', start);
        const bool last = i + 1 == count;
        // Only the last field may lack a comma after it. For gpio-read "3,1" fails at the second
        // field and "3,1,0,5" at the third, so no partly labelled answer is returned.
        if (last != (comma == std::string::npos)) return "";
        const std::string value = answer.substr(start, last ? std::string::npos : comma - start);
        errno = 0;
        char* end = nullptr;
        // Parsed only to check it: the output keeps the digits as they came.
        std::strtol(value.c_str(), &end, 10);
        if (value.empty() || errno != 0 || *end != '\0') return "";
        out += (i == 0 ? "" : " ") + std::string(names[i]) + "=" + value;
        // After the last field comma is npos and this wraps to 0, but the loop ends before start
        // is used again.
        start = comma + 1;
    }
    return out;
}

std::string ErrorMeaning(const std::string& command, uint8_t code) {
    // The code passed in counts for "raw" only; a named command uses the code from its table row.
    if (command != "raw") {
        const Command* c = FindCommand(command);
        if (c == nullptr) return "";
        code = c->code;
    }
    switch (code) {
        case 0x10:
        case 0x12:
        case 0x13:
            return "the chip service's pipes could not be opened, or its answer pipe did not "
                   "appear within about 5 s of a start";
        case 0x11:
            return "no start (\"A,2\") has been answered since the library was loaded";
        case 0x20:
            return "fewer than nine fields, or the record could not be written";
        case 0x21:
            return "no item number given, or no calibration record could be read (the file is "
                   "missing)";
        case 0x22:
        case 0x23:
            return "the calibration record is missing or its parity is wrong";
        case 0x30:
        case 0x31:
            return "the chip driver could not be opened or refused the request";
        default:
            return "";
    }
}

bool IsFailureAnswer(const std::string& answer) {
    // The whole answer must match, so longer text that contains ERROR is no failure.
    return answer == "ERROR" || answer == "NV_VALUE_INVAILD";
}

std::string Printable(const std::string& answer) {
    std::string out;
    for (const char ch : answer) {
        // As a signed char, 0xff would be negative and print as ffffffff.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b <= 0x7e) {
            out += ch;
        } else if (b == 0) {
            out += "\\0";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace bdfactory
