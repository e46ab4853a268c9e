#ifndef BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H
#define BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H

#include <string>
#include <vector>

// Where the sessions find their peers: relative to this program, the same in
// an installed tree and in the build tree, which mirrors the install's
// layout. The programs are beside it (bin/), the stand-in libraries in the
// library's private folder (lib/bspadaptee/). No path of a tree is compiled
// in, so a copied install finds its own.
namespace hostsim {

// The folder of this program.
std::string ProgramDir();
// The program `name` beside this program.
std::string PeerPath(const char* name);
// The folder of the stand-in libraries, and the library `name` in it.
std::string StandinDir();
std::string StandinPath(const char* name);

// What a session needs, by kind, and the build target that makes it.
struct Need {
    std::string path;
    std::string target;
};
// Those of `needs` that are missing, as "path (build the target T)".
std::vector<std::string> Missing(const std::vector<Need>& needs);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_PEER_PATHS_H
