/*
 * Runs one factory command as a child process inside the caller's open transcript step. The
 * child's output lines are joined into the caller's string, and its status is returned unchanged.
 */
#include "tools/host-sim/factory_tool.h"

#include <vector>

#include "sim/sim-common/peer_process.h"

namespace hostsim {
namespace {

// The tool waits this long for each answer; the step gives it a little more.
constexpr int kToolAnswerMs = 30000;
constexpr int kToolLimitMs = 45000;

}  // namespace

int RunFactoryTool(Transcript& transcript, const std::string& tool, const std::string& root,
                   const std::string& command, const std::string& arg, std::string* answer) {
    std::vector<std::string> args = {"--root", root, "--timeout-ms", std::to_string(kToolAnswerMs),
                                     command};
    if (!arg.empty()) {
        args.push_back(arg);
    }
    const simcommon::Finished run =
        simcommon::RunToEnd("factory tool", tool, args, kToolLimitMs, "",
                            [&](const std::string& line) { transcript.Line("factory", line); });
    // Appends to what *answer already holds, so the caller passes an empty string for a clean
    // result: output lines "a" and "b" become "a\nb", with no trailing line end.
    for (const std::string& line : run.OutLines()) {
        *answer += (answer->empty() ? "" : "\n") + line;
    }
    if (run.status < 0) {
        transcript.Check("bd-factory ran to its end", false, run.why, "its answer");
    }
    return run.status;
}

}  // namespace hostsim
