#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_PIPES_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_PIPES_H

#include <cstddef>
#include <cstdint>

// The three named pipes of the chip service, by the names the script uses.
namespace bdsim {

enum class Pipe : uint8_t {
    kCmd = 0,  // "fengeo_cmd": the start command "A,2" to the location engine
    kWr = 1,   // "lark_smc_wr": every other sentence to the chip service
    kRd = 2,   // "lark_smc_rd": the chip service's answers
};

inline constexpr size_t kPipeCount = 3;

// A set of pipes, one bit per Pipe.
using PipeSet = uint8_t;
inline constexpr PipeSet kAllPipes = 0x7;
inline constexpr PipeSet kChipPipeSet = 0x6;  // lark_smc_wr and lark_smc_rd

constexpr PipeSet Bit(Pipe p) {
    return static_cast<PipeSet>(1u << static_cast<unsigned>(p));
}

// "fengeo_cmd", "lark_smc_wr", "lark_smc_rd".
const char* PipeName(Pipe p);
// False when the name is none of the three.
bool PipeFromName(const char* name, Pipe* out);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_PIPES_H
