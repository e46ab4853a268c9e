#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_SCRIPT_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_SCRIPT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The script language of the simulator: one command per line. Parsing has no
// side effects; the server applies what a parsed command says.
namespace ttsim {

enum class ReplyKind {
    kDefault,     // the built-in answer
    kPayload,     // the given payload bytes
    kSilent,      // no answer at all
    kLongHeader,  // a header announcing kOverLongPayload bytes, no body
};

struct Reply {
    ReplyKind kind = ReplyKind::kDefault;
    std::string payload;
};

enum class CommandKind {
    kNone,            // blank or comment line
    kAnswer,          // answer <type|*> <reply> [once|times N]
    kAnswerAt,        // answer-at "<command>[*]" <reply> [once|times N]
    kDelay,           // delay <ms>
    kCloseNow,        // close now
    kCloseAfter,      // close after <n>
    kSplit,           // split <parts> [<pause-ms>]
    kSendLongHeader,  // send-long-header [<type> [<slot>]]
    kSend,            // send <type> <slot> <payload>
    kOnConnect,       // on-connect <type> <slot> <payload>
    kSignalOnStart,   // signal-on-start <pid>
    kCpTestStart,     // cp-test start <word>
    kCpTestStop,      // cp-test stop <word>
    kCpTestResult,    // cp-test result <b0> ... <b5> [<b6> <b7>]
    kLog,             // log on|off
    kKeepReceived,    // keep-received on|off
    kReset,           // reset
};

struct ScriptCommand {
    CommandKind kind = CommandKind::kNone;
    bool anyType = false;  // "answer *"
    uint32_t type = 0;
    int32_t slot = -1;
    std::string match;    // answer-at: upper-cased command, without a trailing '*'
    bool prefix = false;  // answer-at: the pattern ended in '*'
    Reply reply;
    int times = -1;              // how many requests a rule applies to; -1 for all
    uint32_t number = 0;         // delay ms, close-after count, split parts, cp-test word
    uint32_t pauseMs = 0;        // split
    pid_t pid = 0;               // signal-on-start
    std::string payload;         // send, on-connect
    std::vector<uint8_t> bytes;  // cp-test result, 8 bytes
    bool flag = false;           // log, keep-received
};

// False with a short reason in *error when the line is not a command.
bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error);

// The text an AT rule compares: the request payload without its line end,
// upper-cased (AT commands are case-insensitive).
std::string NormaliseAt(const std::string& payload);

}  // namespace ttsim

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_SCRIPT_H
