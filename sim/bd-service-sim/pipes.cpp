/*
 * Translates between Pipe values and pipe file names through a single table.
 */
#include "sim/bd-service-sim/pipes.h"

#include <cstring>

namespace bdsim {
namespace {

// Must keep the order of the Pipe values, since both lookups cast between value and index.
constexpr const char* kPipeNames[kPipeCount] = {"fengeo_cmd", "lark_smc_wr", "lark_smc_rd"};

}  // namespace

const char* PipeName(Pipe p) {
    return kPipeNames[static_cast<size_t>(p)];
}

// Leaves *out untouched when no name matches.
bool PipeFromName(const char* name, Pipe* out) {
    for (size_t i = 0; i < kPipeCount; ++i) {
        if (std::strcmp(name, kPipeNames[i]) == 0) {
            *out = static_cast<Pipe>(i);
            return true;
        }
    }
    return false;
}

}  // namespace bdsim
