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

// The answer as one printable line: bytes outside 0x20..0x7e as \0, \n,
// \r or \xHH, a backslash as \\.
std::string Printable(const std::string& answer);

}  // namespace bdfactory

#endif  // BSPADAPTEE_TOOLS_BD_FACTORY_FACTORY_COMMANDS_H
