#ifndef BSPADAPTEE_TOOLS_HOST_SIM_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_SESSION_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/host-sim/transcript.h"

// One session per adapter: the host's start-up, its commands and its
// shut-down against that adapter, with the adapter's peers simulated. A
// session lives in <adapter>_session.cpp and registers itself with
// HOSTSIM_REGISTER_SESSION; the tool finds it by name (--session NAME).
namespace hostsim {

class RecordWatcher;

// What the tool hands every session.
struct SessionContext {
    Transcript& transcript;
    RecordWatcher& records;
    std::string root;     // the device root, already in BSPADAPTEE_ROOT
    std::string simPath;  // --sim: the session's simulator, empty for its default
    // Simulator commands for its start (-c and the leading sim lines of a
    // script), already checked with the session's CheckSimCommand.
    std::vector<std::string> simCommands;
};

enum class ArgUse { kNone, kRequired, kOptional, kNumber };

// One host command of a session, for the script checker and --help.
struct CommandSpec {
    const char* name;
    const char* args;  // as shown in help: "", "<number>", "[pdu]"
    ArgUse arg;
    const char* help;
};

// A session's command table: rows with a `spec` member. The specs in order,
// for the script checker and --help.
template <class Row, size_t N>
std::vector<CommandSpec> SpecsOf(const Row (&rows)[N]) {
    std::vector<CommandSpec> out;
    out.reserve(N);
    for (const Row& row : rows) {
        out.push_back(row.spec);
    }
    return out;
}

// The row named `command`, or nullptr.
template <class Row, size_t N>
const Row* FindCommand(const Row (&rows)[N], const std::string& command) {
    for (const Row& row : rows) {
        if (command == row.spec.name) {
            return &row;
        }
    }
    return nullptr;
}

class Session {
public:
    virtual ~Session() = default;
    // The adapter's start-up; false when the session cannot go on to its
    // commands (the shut-down still runs).
    virtual bool StartUp() = 0;
    // One command of the session's table, as one step expecting `expect`.
    virtual void Run(const std::string& command, const std::string& arg, Expect expect) = 0;
    // A simulator command while the session runs; false with the reason.
    virtual bool SimCommand(const std::string& line, std::string* why) = 0;
    // Brings the peers' output up to date; run at every step's end.
    virtual void Flush() {}
    // True once the peer has stopped answering or has gone: the remaining
    // commands would only wait out their deadlines.
    virtual bool Stalled() { return false; }
    virtual void ShutDown() = 0;
};

struct SessionType {
    const char* name;     // --session NAME
    int order;            // its place in --session all
    const char* summary;  // one line for --help
    const std::vector<CommandSpec>& (*commands)();
    // The scripted session, in the script language (see ParseScript).
    const char* defaultScript;
    // The simulator command language, for --help.
    const char* simHelp;
    // Checks a simulator command without running anything.
    bool (*checkSimCommand)(const std::string& line, std::string* why);
    std::unique_ptr<Session> (*create)(SessionContext& context);
};

bool RegisterSession(const SessionType& type);
// Every registered session, in their order.
std::vector<const SessionType*> SessionTypes();
const SessionType* FindSession(const std::string& name);

#define HOSTSIM_CONCAT_(a, b) a##b
#define HOSTSIM_CONCAT(a, b) HOSTSIM_CONCAT_(a, b)
#define HOSTSIM_REGISTER_SESSION(type)                                                   \
    namespace {                                                                          \
    const bool HOSTSIM_CONCAT(registered_, __LINE__) = ::hostsim::RegisterSession(type); \
    }

// One line of a host script, or of the interactive prompt:
//   # comment              (a line that starts with #)
//   == title               a section of the transcript
//   sim <command>          a command for the session's simulator
//   [!]<command> [arg]     one host step; '!' marks it as expected to fail
//   session                the session's scripted steps
struct ScriptLine {
    enum class Kind { kNone, kSection, kSim, kHost, kSession };
    Kind kind = Kind::kNone;
    size_t number = 0;  // line number in its file
    std::string text;   // section title, simulator command or host command name
    std::string arg;
    Expect expect = Expect::kSuccess;
};

// One line, checked against the session's commands and its simulator's
// language; false with the reason. Blank lines and comments give kNone.
bool ParseScriptLine(const std::string& line, const SessionType& type, ScriptLine* out,
                     std::string* why);
// A whole script, every line checked before any runs; false with
// "ORIGIN:LINE: reason" at the first bad one.
bool ParseScript(const std::string& text, const std::string& origin, const SessionType& type,
                 std::vector<ScriptLine>* out, std::string* why);
// A line back in script form (for --record).
std::string FormatScriptLine(const ScriptLine& line);

// The host commands and the script format, for --help and 'help'.
std::string CommandHelp(const SessionType& type);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_SESSION_H
