/*
 * Builds the chip description from one table of function names, so the number of functions and the
 * XML document that lists them stay in agreement when an entry is added or removed.
 */
#include "tools/host-sim/sirocco_description.h"

#include <iterator>

namespace hostsim {
namespace {

// The names go into XML attributes unescaped, so an entry must not contain quotes, ampersands or
// angle brackets.
constexpr const char* kFunctions[] = {
    "ThicketCheckAlive",
    "SetDumpStoragePath",
    "SetLogStoragePath",
    "SetStatusCallback",
    "SetReporterCallback",
    "SetAPRCallback",
    "SetFTRCallback",
    "SetDumpStatusQueryCallback",
    "SendBTStatus",
    "SiroccoTest",
    "SiroccoTestAsyn",
    "StopSiroccoTest",
    "GetSiroccoTestResult",
    "ThicketDeInit",
    "GetLog",
    "SetWorkMode",
    "SetWorkModeByItem",
    "GetSiroccoInfo",
    "CheckBSPCrc",
    "RequestMessage",
};

}  // namespace

size_t SiroccoFunctionCount() {
    return std::size(kFunctions);
}

std::string SiroccoChipDescription() {
    std::string description = "<?xml version=\"1.0\"?>\n<Settings name=\"apilist\">\n";
    for (const char* name : kFunctions) {
        description += std::string("  <key name=\"") + name + "\"/>\n";
    }
    return description + "</Settings>\n";
}

}  // namespace hostsim
