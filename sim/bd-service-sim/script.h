#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_SCRIPT_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bd-service-sim/pipes.h"

// The script language of the simulator (README.md): one command per line.
// Parsing has no side effects; the simulator applies what a command says.
namespace bdsim {

enum class ItemKind {
    kDefault,  // the vocabulary answer, if the sentence has one
    kNak,      // the command word and ",ERR"
    kText,     // the text and a zero byte
    kRaw,      // the bytes as given, no zero byte added
    kPause,    // wait; what follows goes in a write of its own
    kClose,    // close the simulator's end of the pipes in `pipes`
    kRemove,   // remove the pipe files in `pipes`
};

struct ReplyItem {
    ItemKind kind = ItemKind::kDefault;
    std::string bytes;  // text, raw
    uint32_t ms = 0;    // pause
    PipeSet pipes = 0;  // close, remove
};

enum class ChipPipes {
    kAtStart,     // created when the simulator starts
    kAfterStart,  // created a while after each "A,2" on "fengeo_cmd"
    kNever,       // never created
};

enum class CommandKind {
    kNone,       // blank or comment line
    kAnswer,     // answer "<sentence>[*]" [on <pipe>] <item>... [once | times N]
    kSend,       // send <item>...
    kDelay,      // delay <ms>
    kChipPipes,  // chip-pipes at-start | after <ms> | never
    kClose,      // close <pipe> | all
    kRemove,     // remove <pipe> | all
    kLog,        // log on | off
    kMark,       // mark "<text>"
    kReset,      // reset
};

struct ScriptCommand {
    CommandKind kind = CommandKind::kNone;
    std::string match;             // answer: the sentence, without a trailing '*'
    bool prefix = false;           // answer: the pattern ended in '*'
    bool anyPipe = true;           // answer: no "on <pipe>"
    Pipe from = Pipe::kWr;         // answer: the pipe of "on <pipe>"
    std::vector<ReplyItem> items;  // answer, send; an empty answer is "silent"
    int times = -1;                // how many sentences a rule applies to; -1 for all
    uint32_t ms = 0;               // delay, chip-pipes after
    ChipPipes chipPipes = ChipPipes::kAtStart;
    PipeSet pipes = 0;  // close, remove
    bool flag = false;  // log
    std::string text;   // mark
};

// False with a short reason in *error when the line is not a command.
bool ParseCommand(const std::string& line, ScriptCommand* out, std::string* error);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_SCRIPT_H
