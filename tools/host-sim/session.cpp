/*
 * Turns script text into checked lines and plays a session from them. Each session type is put
 * into a registry during static initialisation and is found there by name or listed in order.
 * ParseScriptLine checks a line against the session's commands, and Play starts the adapter, sends
 * the lines through RunLine and shuts down. RunLine records a line, then passes a host command to
 * the dispatcher the derived session installed, or a simulator command to its SimCommand.
 * FormatScriptLine turns a line back into text for recordings and for the list of skipped steps.
 */
#include "tools/host-sim/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "tools/host-sim/record_watcher.h"

namespace hostsim {
namespace {

// Filled during static initialisation, by each session's registration.
std::vector<const SessionType*>& Registry() {
    // A function-local static is built on first use, so registration works whichever source file's
    // initialisers run first.
    static std::vector<const SessionType*> registry;
    return registry;
}

// The carriage return is stripped too, so a script with CRLF line ends parses like any other. For
// "  ab \r" begin is 2 and end is 3, which keeps 2 characters.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Base 0 lets strtoll take hex and octal: "0x10" is 16 and "010" is 8. The whole text must be
// consumed, so "12a" fails, and a value outside the int32_t range is refused.
bool IsNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

// Where the help text of a command starts.
constexpr size_t kHelpColumn = 22;

}  // namespace

// Truncates, so an earlier recording at the same path is lost.
bool ScriptRecorder::Open(const std::string& path) {
    m_out.open(path, std::ios::trunc);
    return m_out.good();
}

// Does nothing while no file is open, so callers may add lines without asking whether recording is
// on. Each line is flushed at once because a failed peer can end the run through _exit, which
// would drop buffered output.
void ScriptRecorder::Add(const ScriptLine& line) {
    if (m_out.is_open()) {
        m_out << FormatScriptLine(line) << '\n' << std::flush;
    }
}

// Only references are kept, so the context and its transcript must outlive the session.
Session::Session(SessionContext& context) : m_context(context), m_transcript(context.transcript) {}

Session::~Session() = default;

void Session::Play(const Plan& plan) {
    // Each step's end brings in the peers' output and the records.
    m_transcript.SetFlush([this] {
        Flush();
        m_context.records.Drain();
    });
    if (StartUp()) {
        switch (plan.source) {
            case Plan::Source::kInteractive:
                Interactive(plan);
                break;
            case Plan::Source::kScript:
                RunLines(plan.script, plan);
                break;
            case Plan::Source::kScripted: {
                // Without a script, one made-up session line takes the same path as a "session"
                // line in a script.
                ScriptLine all;
                all.kind = ScriptLine::Kind::kSession;
                RunLine(all, plan);
                break;
            }
        }
    }
    ShutDown();
    m_transcript.SetFlush([this] { m_context.records.Drain(); });
}

void Session::Run(const std::string& command, const std::string& arg, Expect expect) {
    // The expectation holds for this one dispatch and falls back to success below, so a "!" does
    // not carry over to the next command.
    m_expect = expect;
    // The empty dispatcher is tested first, since calling an empty std::function throws.
    if (!m_dispatch || !m_dispatch(command, arg)) {
        m_transcript.Line("host", "unknown command '" + command + "'");
    }
    m_expect = Expect::kSuccess;
}

// Once the peer has stopped answering the rest is skipped, unless asked to
// keep going.
void Session::RunLines(const std::vector<ScriptLine>& lines, const Plan& plan) {
    const auto isStep = [](const ScriptLine& l) {
        return l.kind == ScriptLine::Kind::kHost || l.kind == ScriptLine::Kind::kSim;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!plan.keepGoing && Stalled()) {
            const auto rest = lines.begin() + static_cast<std::ptrdiff_t>(i);
            // Only host and simulator lines count as steps: with a section, a host line and a sim
            // line left, the note says 2, and those two are listed as skipped.
            const auto steps = std::count_if(rest, lines.end(), isStep);
            m_transcript.Note("the peer stopped answering: " + std::to_string(steps) +
                              " steps skipped (--keep-going runs them)");
            std::for_each(rest, lines.end(), [&](const ScriptLine& l) {
                if (isStep(l)) {
                    m_transcript.Skipped(FormatScriptLine(l));
                }
            });
            return;
        }
        RunLine(lines[i], plan);
    }
}

void Session::RunLine(const ScriptLine& line, const Plan& plan) {
    // Called before the line runs, so a line during which the run ends is still in the recording.
    const auto record = [&] {
        if (plan.recorder != nullptr) {
            plan.recorder->Add(line);
        }
    };
    switch (line.kind) {
        case ScriptLine::Kind::kSection:
            record();
            m_transcript.Section(line.text);
            break;
        case ScriptLine::Kind::kSim: {
            record();
            m_transcript.Begin("sim", {line.text}, Expect::kSuccess);
            std::string why;
            const bool ok = SimCommand(line.text, &why);
            m_transcript.Check("the simulator took the command", ok, ok ? "ok" : why, "ok");
            m_transcript.End();
            break;
        }
        case ScriptLine::Kind::kHost:
            record();
            Run(line.text, line.arg, line.expect);
            break;
        case ScriptLine::Kind::kSession: {
            // The session line itself is not recorded: the lines it expands to pass through
            // RunLine and record themselves. Recording both would run them twice on replay.
            const SessionType& type = m_context.type;
            std::vector<ScriptLine> lines;
            std::string why;
            if (ParseScript(type.defaultScript, type.name, type, &lines, &why)) {
                RunLines(lines, plan);
            }
            break;
        }
        case ScriptLine::Kind::kNone:
            break;
    }
}

void Session::Interactive(const Plan& plan) {
    m_transcript.Section("interactive: one command per line, 'help' lists them, 'quit' ends");
    // A recording marks where the terminal's lines begin: a simulator line
    // typed first runs there when replayed, not at the simulator's start.
    if (plan.recorder != nullptr) {
        ScriptLine start;
        start.kind = ScriptLine::Kind::kSection;
        start.text = kInteractiveSection;
        plan.recorder->Add(start);
    }
    const bool tty = isatty(STDIN_FILENO) != 0;
    std::string raw;
    // The comma operator prints the prompt first and lets getline's result decide the loop, so end
    // of input ends it as "quit" does. Input that is not a terminal gets no prompt.
    while ((tty ? std::cout << "host> " << std::flush : std::cout), std::getline(std::cin, raw)) {
        const std::string text = Trim(raw);
        if (text == "quit" || text == "exit") {
            break;
        }
        if (text == "help") {
            std::cout << CommandHelp(m_context.type) << std::flush;
            continue;
        }
        ScriptLine line;
        std::string why;
        // A bad line is reported and dropped here, so it is neither run nor recorded, and the
        // prompt goes on.
        if (!ParseScriptLine(text, m_context.type, &line, &why)) {
            std::cout << "error: " << why << std::endl;
            continue;
        }
        // Typed lines do not meet the Stalled() check, which sits in RunLines; only a typed
        // "session" goes through it.
        RunLine(line, plan);
    }
}

// Keeps the address, so the type must live as long as the registry is used. The return value lets
// the registration macro make the call as the initialiser of a namespace-scope constant.
bool RegisterSession(const SessionType& type) {
    Registry().push_back(&type);
    return true;
}

std::vector<const SessionType*> SessionTypes() {
    // Sorts a copy, because registration order across source files is not fixed. Types with an
    // equal `order` keep the order they registered in.
    std::vector<const SessionType*> types = Registry();
    std::stable_sort(types.begin(), types.end(), [](const SessionType* a, const SessionType* b) {
        return a->order < b->order;
    });
    return types;
}

const SessionType* FindSession(const std::string& name) {
    for (const SessionType* type : Registry()) {
        if (name == type->name) {
            return type;
        }
    }
    return nullptr;
}

// Returns false with *why set at the first broken rule, and *out may then be half filled. A
// leading "==", "sim" or "session" is tried before the command table, so a plain host command
// cannot go by those names. A '#' further along a line is part of the argument.
bool ParseScriptLine(const std::string& raw, const SessionType& type, ScriptLine* out,
                     std::string* why) {
    *out = ScriptLine();
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (line.compare(0, 2, "==") == 0) {
        out->kind = ScriptLine::Kind::kSection;
        out->text = Trim(line.substr(2));
        if (out->text.empty()) {
            *why = "a section needs a title";
            return false;
        }
        return true;
    }
    std::string word = line.substr(0, line.find_first_of(" \t"));
    // The cut uses the length of `word`, so it has to come before the "!" is erased from it.
    const std::string rest = Trim(line.substr(word.size()));
    if (word == "sim") {
        out->kind = ScriptLine::Kind::kSim;
        out->text = rest;
        if (rest.empty()) {
            *why = "sim needs a simulator command";
            return false;
        }
        std::string reason;
        if (!type.checkSimCommand(rest, &reason)) {
            *why = "simulator command '" + rest + "': " + reason;
            return false;
        }
        return true;
    }
    if (word == "session") {
        out->kind = ScriptLine::Kind::kSession;
        if (!rest.empty()) {
            *why = "session takes no argument";
            return false;
        }
        return true;
    }
    out->kind = ScriptLine::Kind::kHost;
    // "!cmd 5" becomes the command cmd with argument 5, expected to fail. The "!" must touch the
    // name: on its own it leaves an empty word for the lookup.
    if (word[0] == '!') {
        out->expect = Expect::kFailure;
        word.erase(0, 1);
    }
    const auto& commands = type.commands();
    const auto known = std::find_if(commands.begin(), commands.end(),
                                    [&word](const CommandSpec& c) { return word == c.name; });
    if (known == commands.end()) {
        *why = "unknown command '" + word + "'; 'help' lists the commands";
        return false;
    }
    out->text = word;
    out->arg = rest;
    switch (known->arg) {
        case ArgUse::kNone:
            if (!rest.empty()) {
                *why = word + " takes no argument";
                return false;
            }
            break;
        case ArgUse::kRequired:
            if (rest.empty()) {
                *why = word + " needs " + known->args;
                return false;
            }
            break;
        case ArgUse::kNumber:
            // IsNumber refuses empty text, so the number is required. The argument itself stays
            // text.
            if (!IsNumber(rest)) {
                *why = word + " needs a number, " + known->args;
                return false;
            }
            break;
        case ArgUse::kOptional:
            break;
    }
    return true;
}

bool ParseScript(const std::string& text, const std::string& origin, const SessionType& type,
                 std::vector<ScriptLine>* out, std::string* why) {
    out->clear();
    std::istringstream in(text);
    std::string raw;
    for (size_t number = 1; std::getline(in, raw); ++number) {
        ScriptLine line;
        std::string reason;
        if (!ParseScriptLine(raw, type, &line, &reason)) {
            *why = origin;
            why->append(":").append(std::to_string(number)).append(": ").append(reason);
            return false;
        }
        if (line.kind != ScriptLine::Kind::kNone) {
            line.number = number;
            out->push_back(std::move(line));
        }
    }
    return true;
}

// Writes a form that ParseScriptLine reads back, with spacing evened out: "!cmd   5" comes out as
// "!cmd 5". A kNone line gives an empty string.
std::string FormatScriptLine(const ScriptLine& line) {
    switch (line.kind) {
        case ScriptLine::Kind::kSection:
            return "== " + line.text;
        case ScriptLine::Kind::kSim:
            return "sim " + line.text;
        case ScriptLine::Kind::kSession:
            return "session";
        case ScriptLine::Kind::kHost:
            return (line.expect == Expect::kFailure ? "!" : "") + line.text +
                   (line.arg.empty() ? "" : " " + line.arg);
        case ScriptLine::Kind::kNone:
            break;
    }
    return "";
}

std::string CommandHelp(const SessionType& type) {
    const auto row = [](std::string left, const std::string& text) {
        // Pads to the help column, or by two spaces when the left part is too long for it: 15
        // characters grow to 22, but 30 grow to 32.
        left.resize(std::max<size_t>(left.size() + 2, kHelpColumn), ' ');
        return left + text + "\n";
    };
    std::string out;
    for (const CommandSpec& c : type.commands()) {
        out += row(std::string("  ") + c.name + (c.args[0] != '\0' ? " " : "") + c.args, c.help);
    }
    out += row("  sim <command>", std::string("a simulator command: ") + type.simHelp);
    out += row("  !<command> ...", "the step is expected to fail");
    out += row("  == <title>", "a section of the transcript");
    out += row("  session", "the scripted steps (--print-script shows them)");
    out += row("  help, quit", "this list; the end (interactive only)");
    return out;
}

}  // namespace hostsim
