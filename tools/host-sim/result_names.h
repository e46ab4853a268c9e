#ifndef BSPADAPTEE_TOOLS_HOST_SIM_RESULT_NAMES_H
#define BSPADAPTEE_TOOLS_HOST_SIM_RESULT_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostsim {

struct ResultName {
    int32_t code;
    const char* name;
};

// The names of bsp_result.h, sorted by code; null for a number without one.
const char* ResultNameOf(long code);
// "1029 BSP_ERR_ANSWER_TIMEOUT", or the bare number when it has no name.
std::string DescribeResult(long code);

// The whole table, for the check that it covers the header.
const ResultName* ResultNames(size_t* count);

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_RESULT_NAMES_H
