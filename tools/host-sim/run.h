#ifndef BSPADAPTEE_TOOLS_HOST_SIM_RUN_H
#define BSPADAPTEE_TOOLS_HOST_SIM_RUN_H

#include <string>
#include <vector>

// The host simulator's run as its options ask for it: the checks made
// before anything starts, the device root, the transcript and the session
// (or every session, each in a process of its own).
namespace hostsim {

// Exit status.
constexpr int kPassed = 0;
constexpr int kStepFailed = 1;
constexpr int kUsage = 2;
constexpr int kPeerFailed = 3;
constexpr int kSetupFailed = 4;  // a peer, library or file a session needs is missing

struct Options {
    bool quiet = false;
    bool verbose = false;
    bool interactive = false;
    bool keepRoot = false;
    bool keepGoing = false;
    bool printScript = false;
    std::string sessionName;            // --session NAME (or "all"); empty when none
    std::string defaultSession = "tt";  // the session when none is named

    std::string root;
    std::string simPath;
    std::string scriptPath;
    std::string jsonPath;
    std::string recordPath;
    std::string layOutRoot;  // --lay-out-root: lay out, start the simulators, leave them
    std::vector<std::string> simCommands;
};

// The exit status.
int Run(Options options);

// One line "bsp-host-sim: <message>" on stderr, with a pointer to the help
// when `hint`; kUsage.
int UsageError(const std::string& message, bool hint = false);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_RUN_H
