#ifndef BSPADAPTEE_TOOLS_HOST_SIM_BD_FACTORY_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_BD_FACTORY_SESSION_H

#include <string>

#include "tools/host-sim/transcript.h"

namespace hostsim {

// A factory session on the BD adapter: the phone in factory mode, the chip
// service simulator (bd-service-sim) making its pipes under `root`, the
// adapter started with PreInit (its factory server up), and the factory tool
// (bd-factory) driving one connection after another: the diagnostic start
// and its answer, the calibration record written, read back and checked, a
// refused record, a receive test over two rounds, the stop; a later
// connection still gets the start answer. Every tool answer shows in the
// transcript. `root` is $BSPADAPTEE_ROOT. True when every step gave the
// expected answer.
bool RunBdFactorySession(Transcript& transcript, const std::string& root,
                         const std::string& factoryTool, const std::string& serviceSim);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_BD_FACTORY_SESSION_H
