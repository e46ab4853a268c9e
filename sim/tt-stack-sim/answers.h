#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_ANSWERS_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_ANSWERS_H

#include <array>
#include <cstdint>
#include <string>

// The answers the simulated stack gives when no script rule says otherwise.
namespace ttsim {

struct CpTestConfig {
    uint32_t startWord = 0;  // 0: the self-test started
    uint32_t stopWord = 0;   // 0: the self-test stopped
    // result, isCompleted, uartPath, hardReset, sleepMode, powerMode, reserved x2
    std::array<uint8_t, 8> result{{0, 1, 0, 0, 0, 0, 0, 0}};
};

// True for the request types the stack answers (with type + 1).
bool IsRequestType(uint32_t type);

// The built-in answer payload for a request; false for a type the stack
// does not answer.
bool DefaultAnswer(uint32_t type, const std::string& requestPayload, const CpTestConfig& cp,
                   std::string* answer);

}  // namespace ttsim

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_ANSWERS_H
