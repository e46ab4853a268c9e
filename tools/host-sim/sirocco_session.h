#ifndef BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_SESSION_H

#include <string>

#include "tools/host-sim/transcript.h"

namespace hostsim {

// The host hardware service's side of the Sirocco adapter, against the
// simulated chip host libraries: it lays out the device root (SPI node,
// settings file, chip description, libraries, their control file), then
// constructs the adapter, starts it up, drives work modes, a self-test and
// the callback registrations, and takes it down. Each library call the
// adapter makes shows in the transcript. `root` is $BSPADAPTEE_ROOT; the
// libraries come from `thicketDir` (empty: beside this program, else the
// build tree). True when every step gave the expected result.
bool RunSiroccoSession(Transcript& transcript, const std::string& root,
                       const std::string& thicketDir = "");

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_SESSION_H
