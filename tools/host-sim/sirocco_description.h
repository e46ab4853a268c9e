#ifndef BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_DESCRIPTION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_DESCRIPTION_H

#include <cstddef>
#include <string>

namespace hostsim {

// How many functions the simulated chip host library offers.
size_t SiroccoFunctionCount();

// A chip description (/odm/firmware/Sirocco.xml) that lists every function
// of the simulated chip host library, so the adapter binds them all.
std::string SiroccoChipDescription();

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_SIROCCO_DESCRIPTION_H
