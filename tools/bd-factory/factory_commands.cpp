#include "tools/bd-factory/factory_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bdfactory {
namespace {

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

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

const Command* Commands(size_t* count) {
    *count = sizeof(kCommands) / sizeof(kCommands[0]);
    return kCommands;
}

bool CodeIsAnswered(uint8_t code) {
    for (uint8_t c : kAnsweredCodes) {
        if (c == code) return true;
    }
    return false;
}

bool EncodeMessage(uint8_t code, const std::string& text, std::string* out, std::string* error) {
    if (1 + text.size() > kMaxMessage) {
        *error = "text longer than " + std::to_string(kMaxMessage - 1) + " bytes";
        return false;
    }
    out->assign(1, static_cast<char>(code));
    out->append(text);
    return true;
}

bool BuildMessage(const std::string& name, const std::string& arg, bool hasArg, std::string* out,
                  bool* answered, std::string* error) {
    if (name == "raw") {
        // raw CODE[ TEXT]: the code in decimal or 0x hex.
        const std::string codeText = arg.substr(0, arg.find(' '));
        const std::string text = codeText.size() < arg.size() ? arg.substr(codeText.size() + 1) : "";
        errno = 0;
        char* end = nullptr;
        const unsigned long code = std::strtoul(codeText.c_str(), &end, 0);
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
    return EncodeMessage(c->code, c->fixedText != nullptr ? c->fixedText : arg, out, error);
}

bool IsFailureAnswer(const std::string& answer) {
    return answer == "ERROR" || answer == "NV_VALUE_INVAILD";
}

std::string Printable(const std::string& answer) {
    std::string out;
    for (const char ch : answer) {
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
