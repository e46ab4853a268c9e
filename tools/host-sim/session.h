#ifndef BSPADAPTEE_TOOLS_HOST_SIM_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_SESSION_H

#include <cstddef>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/transcript.h"

// One session per adapter: the host's start-up, its commands and its
// shut-down against that adapter, with the adapter's peers simulated. A
// session lives in <adapter>_session.cpp and registers itself with
// HOSTSIM_REGISTER_SESSION; the tool finds it by name (--session NAME).
namespace hostsim {

class RecordWatcher;
struct SessionType;

// What the tool hands every session.
struct SessionContext {
    const SessionType& type;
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

// One row of a session's command table: the command and its step.
template <class S>
struct HostCommand {
    CommandSpec command;
    void (*run)(S& session, const std::string& arg);
};

// The specs of a command table in order, for the script checker and --help.
template <class S, size_t N>
std::vector<CommandSpec> SpecsOf(const HostCommand<S> (&rows)[N]) {
    std::vector<CommandSpec> out;
    out.reserve(N);
    for (const HostCommand<S>& row : rows) {
        out.push_back(row.command);
    }
    return out;
}

// The specs of a command table, built once: a SessionType's `commands`.
template <const auto& table>
const std::vector<CommandSpec>& SpecsFor() {
    static const std::vector<CommandSpec> specs = SpecsOf(table);
    return specs;
}

// Takes the first item of `queue` that `match` accepts into *out; false when
// there is none. For the waits on what the callbacks have queued.
template <class T, class Match>
bool TakeFirst(std::deque<T>& queue, Match match, T* out) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (match(*it)) {
            *out = std::move(*it);
            queue.erase(it);
            return true;
        }
    }
    return false;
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

// The section a recording of -i begins the terminal's lines with: simulator
// lines after it run at their place when replayed.
inline constexpr char kInteractiveSection[] = "interactive";

// Writes every line that ran, in script form (--record).
class ScriptRecorder {
public:
    bool Open(const std::string& path);
    void Add(const ScriptLine& line);

private:
    std::ofstream m_out;
};

// What a session runs between its start-up and its shut-down.
struct Plan {
    enum class Source { kScripted, kScript, kInteractive };
    Source source = Source::kScripted;
    std::vector<ScriptLine> script;  // kScript: the lines, every one checked
    bool keepGoing = false;          // go on after the peer stopped answering
    ScriptRecorder* recorder = nullptr;
};

// One session per adapter: the host's start-up, its commands and its
// shut-down against that adapter, with the adapter's peers simulated. The
// base runs the lines (a script, the terminal's or the session's own),
// dispatches each host command to the session's table and brings the peers'
// output into the transcript at each step's end.
class Session {
public:
    explicit Session(SessionContext& context);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The whole session: StartUp, the lines of the plan when it succeeded,
    // then ShutDown.
    void Play(const Plan& plan);

protected:
    // The adapter's start-up; false when the session cannot go on to its
    // commands (the shut-down still runs).
    virtual bool StartUp() = 0;
    // A simulator command while the session runs; false with the reason.
    virtual bool SimCommand(const std::string& line, std::string* why) = 0;
    // Brings the peers' output up to date; run at every step's end.
    virtual void Flush() {}
    // True once the peer has stopped answering or has gone: the remaining
    // commands would only wait out their deadlines.
    virtual bool Stalled() { return false; }
    virtual void ShutDown() = 0;

    // The table the session's host commands run from; set by the derived
    // constructor.
    template <class S, size_t N>
    void UseCommands(S* self, const HostCommand<S> (&table)[N]) {
        m_dispatch = [self, &table](const std::string& name, const std::string& arg) {
            for (const HostCommand<S>& row : table) {
                if (name == row.command.name) {
                    row.run(*self, arg);
                    return true;
                }
            }
            return false;
        };
    }

    // For a session whose commands all run one way: each runs as
    // step(command, arg).
    void UseStep(std::function<void(const std::string& command, const std::string& arg)> step) {
        m_dispatch = [step = std::move(step)](const std::string& name, const std::string& arg) {
            step(name, arg);
            return true;
        };
    }

    SessionContext& m_context;
    Transcript& m_transcript;
    // What the step of the command that runs now is expected to give.
    Expect m_expect = Expect::kSuccess;

private:
    // One command of the table as one step expecting `expect`.
    void Run(const std::string& command, const std::string& arg, Expect expect);
    void RunLines(const std::vector<ScriptLine>& lines, const Plan& plan);
    void RunLine(const ScriptLine& line, const Plan& plan);
    void Interactive(const Plan& plan);

    std::function<bool(const std::string&, const std::string&)> m_dispatch;
};

// A SessionType's `create` for the session class S.
template <class S>
std::unique_ptr<Session> Create(SessionContext& context) {
    return std::make_unique<S>(context);
}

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
    // The programs and libraries it starts or loads, `simPath` (--sim, empty
    // for none) in place of its main simulator: checked before anything
    // starts.
    std::vector<Need> (*needs)(const std::string& simPath);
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
