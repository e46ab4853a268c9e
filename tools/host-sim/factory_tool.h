#ifndef BSPADAPTEE_TOOLS_HOST_SIM_FACTORY_TOOL_H
#define BSPADAPTEE_TOOLS_HOST_SIM_FACTORY_TOOL_H

#include <string>

#include "tools/host-sim/transcript.h"

namespace hostsim {

// One bd-factory command against the device root, run to its end within the
// open step: its stderr lines are the step's "factory" lines, its answer
// lines go to *answer joined by line ends. Its exit status; -1, with a failed
// check saying why, when it did not run to its end.
int RunFactoryTool(Transcript& transcript, const std::string& tool, const std::string& root,
                   const std::string& command, const std::string& arg, std::string* answer);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_FACTORY_TOOL_H
