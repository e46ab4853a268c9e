#ifndef BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H
#define BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H

#include <string>

// Where the sessions find their peers: beside this program in an installed
// tree, else in the build tree.
namespace hostsim {

// The folder of this program.
std::string ProgramDir();
// `name` beside this program when it is there, else `built`.
std::string PeerPath(const char* name, const char* built);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H
