#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_ANSWERS_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_ANSWERS_H

#include <string>

#include "sim/bd-service-sim/pipes.h"

// What the chip service answers to each sentence of its vocabulary. Every
// answer goes to "lark_smc_rd".
namespace bdsim {

// The built-in answer to a sentence read from `from`; false when the
// service answers nothing ("A,3", "A,2" on the sentence pipe, an empty
// sentence, anything else on "fengeo_cmd").
bool DefaultAnswer(Pipe from, const std::string& sentence, std::string* answer);

// The refusal of a sentence: its command word and ",ERR", e.g. "$SMENB,ERR".
// It names the command but lacks the acknowledgement "OK".
std::string NakAnswer(const std::string& sentence);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_ANSWERS_H
