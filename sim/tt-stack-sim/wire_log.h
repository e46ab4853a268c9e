#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_WIRE_LOG_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_WIRE_LOG_H

#include <string>

#include "sim/tt-stack-sim/tt_stack_sim.h"

// One short line per frame for --log. Dial numbers and SMS PDUs are masked.
namespace ttsim {

// in  0x10511 slot 0 len 9 "AT+CESQ\r\n"
std::string DescribeIn(const Frame& frame);
// out 0x10512 slot 0 len 38 "+CESQ: ..." (bytes as written; "failed" when the write failed)
std::string DescribeOut(const std::string& bytes, bool written);

}  // namespace ttsim

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_WIRE_LOG_H
