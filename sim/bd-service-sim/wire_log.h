#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_WIRE_LOG_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_WIRE_LOG_H

#include <string>

#include "sim/bd-service-sim/pipes.h"
#include "sim/bd-service-sim/sentence_codec.h"

// One line per sentence or pipe event for --log, e.g.
//   in  fengeo_cmd "A,2"
//   in  lark_smc_wr "$SMENB,1,1" (no zero byte)
//   out lark_smc_rd "$SMSTA,1" "$SMENB,OK,0"
//   close lark_smc_wr
namespace bdsim {

std::string DescribeIn(Pipe from, const Sentence& sentence);
// The bytes of one write, cut at their zero bytes; " failed" when the write failed.
std::string DescribeOut(const std::string& bytes, bool written);
// "close lark_smc_wr", "remove fengeo_cmd lark_smc_rd", "create ..."
std::string DescribeEvent(const char* what, PipeSet pipes);

// A text in double quotes, escaped, cut after 80 characters.
std::string Quote(const std::string& text);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_WIRE_LOG_H
