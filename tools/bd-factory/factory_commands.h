#ifndef BSPADAPTEE_TOOLS_BD_FACTORY_FACTORY_COMMANDS_H
#define BSPADAPTEE_TOOLS_BD_FACTORY_FACTORY_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>

// The factory socket's commands as the tool names them. A message is the
// code byte and the text, no terminator, in one write of at most 199 bytes:
// the server takes each read as one whole command.
namespace bdfactory {

inline constexpr size_t kMaxMessage = 199;

struct Command {
    const char* name;
    uint8_t code;
    const char* fixedText;  // the text the command always sends, or nullptr
    bool needsText;         // the text comes from the command line
    const char* help;
};

// The named commands, one row each.
const Command* FindCommand(const std::string& name);
const Command* Commands(size_t* count);

// Whether the server answers a command code at all (it sends nothing for a
// code outside its table).
bool CodeIsAnswered(uint8_t code);

// One message; false (why in *error) when the text does not fit.
bool EncodeMessage(uint8_t code, const std::string& text, std::string* out, std::string* error);

// A message from a command line: a name and its text (or, for "raw", a code
// and an optional text). *answered tells whether to wait for an answer.
bool BuildMessage(const std::string& name, const std::string& arg, bool hasArg, std::string* out,
                  bool* answered, std::string* error);

// An answer that reports a failure.
bool IsFailureAnswer(const std::string& answer);

// An answer with fields, each named: "vaild=1 upc1=-5 ..." for nv-read,
// "gpio_index=3 gpio_status=1 gpio_extra=0" for gpio-read; empty for any
// other command or an answer without the fields' number of values.
std::string NamedFields(const std::string& command, const std::string& answer);

// What the server answers "ERROR" for to this command (by name, or "raw"
// with its code), to print beside it; empty when the command has no such
// answer.
std::string ErrorMeaning(const std::string& command, uint8_t code);

// The answer as one printable line: bytes outside 0x20..0x7e as \0, \n,
// \r or \xHH, a backslash as \\.
std::string Printable(const std::string& answer);

}  // namespace bdfactory

#endif  // BSPADAPTEE_TOOLS_BD_FACTORY_FACTORY_COMMANDS_H
