#ifndef BSPADAPTEE_TOOLS_HOST_SIM_LAY_OUT_H
#define BSPADAPTEE_TOOLS_HOST_SIM_LAY_OUT_H

#include <string>

// --lay-out-root DIR --session NAME: a device root for one adapter, with its
// simulators started and left running, for a host of the developer's own.
namespace hostsim {

// Lays out `dir` for `session` (tt, bd, bd-factory, sirocco), starts the
// session's simulators detached from this program and prints what it made,
// the BSPADAPTEE_ROOT to use and how to stop them. The exit status: 0, 3 a
// simulator could not start, 4 a peer is missing or the root cannot be made.
int LayOutRoot(const std::string& dir, const std::string& session);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_LAY_OUT_H
