#ifndef BSPADAPTEE_SIM_SIM_COMMON_SIM_MAIN_H
#define BSPADAPTEE_SIM_SIM_COMMON_SIM_MAIN_H

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The parts of a simulator's main() that do not depend on what it plays:
// the script options, running them in order, and the stop signals.
namespace simcommon {

// A script file or one script command, in the order given on the command line.
struct Step {
    enum class Kind { kScript, kCommand };
    Kind kind;
    std::string text;
};

// Walks a command line one option at a time.
class OptionReader {
public:
    OptionReader(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    // Moves to the next word; false past the last.
    bool Next() { return ++m_at < m_argc; }
    bool Is(const char* name) const { return std::strcmp(m_argv[m_at], name) == 0; }
    // The word after the option as its value; false, and nothing taken, at the end.
    bool Value(std::string* out);

    // Takes the options every simulator has: --log (the command "log on"),
    // --root DIR (sets BSPADAPTEE_ROOT), --script FILE and -c COMMAND.
    bool TakeScriptOption(std::vector<Step>* steps);

private:
    int m_argc;
    char** m_argv;
    int m_at = 0;
};

// Runs the steps through the simulator's LoadScript and Command. At the first
// that fails, "<name>: <text>: <reason>" goes to stderr and the result is false.
template <class Sim>
bool RunSteps(Sim& sim, const std::vector<Step>& steps, const char* name) {
    for (const Step& step : steps) {
        std::string error;
        const bool ok = step.kind == Step::Kind::kScript ? sim.LoadScript(step.text, &error)
                                                         : sim.Command(step.text, &error);
        if (!ok) {
            std::fprintf(stderr, "%s: %s: %s\n", name, step.text.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in every
// thread it starts afterwards, and returns them for sigwait or a signalfd.
// SIGPIPE is ignored: a peer that went away shows as a failed write.
sigset_t BlockStopSignals();

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_SIM_MAIN_H
