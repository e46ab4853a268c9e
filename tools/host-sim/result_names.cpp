/*
 * Maps numeric BSP result codes to the names of their enumerators. The names sit in one constant
 * table whose strictly rising order is proved at compile time, and the binary search in
 * ResultNameOf depends on that order. DescribeResult builds its text on that lookup, and
 * ResultNames hands out the same table with its length.
 */
#include "tools/host-sim/result_names.h"

#include <algorithm>
#include <iterator>

#include "bsp_result.h"

namespace hostsim {
namespace {

// Each row names an enumerator, so a misspelt or removed code does not build.
#define ROW(code) \
    { code, #code }
constexpr ResultName kNames[] = {
    ROW(BSP_SUCCESS),
    ROW(BSP_ERR_FW_DOWNLOAD),
    ROW(BSP_ERR_REQUEST_REFUSED),
    ROW(BSP_ERR_OPEN_DEVICE),
    ROW(BSP_ERR_SAFE_COPY),
    ROW(BSP_ERR_INVALID_ARG),
    ROW(BSP_ERR_NO_DRIVER),
    ROW(BSP_ERR_OPEN_LIB),
    ROW(BSP_ERR_NULL_PTR),
    ROW(BSP_ERR_LIB_INIT),
    ROW(BSP_ERR_FAILED),
    ROW(BSP_ERR_CHIP_DESC),
    ROW(BSP_ERR_ALLOC),
    ROW(BSP_ERR_SIGNAL),
    ROW(BSP_ERR_SOCKET_CREATE),
    ROW(BSP_ERR_SOCKET_CONNECT),
    ROW(BSP_ERR_SOCKET_CLOSE),
    ROW(BSP_ERR_NO_BUFFER),
    ROW(BSP_ERR_MSG_TOO_LONG),
    ROW(BSP_ERR_SOCKET_WRITE),
    ROW(BSP_ERR_ANSWER_TIMEOUT),
    ROW(BSP_ERR_NOT_CONNECTED),
    ROW(BSP_ERR_CHIP_TIMEOUT),
    ROW(BSP_ERR_INVALID_LEN),
    ROW(BSP_ERR_BATTERY),
    ROW(BSP_ERR_ALREADY_STARTED),
    ROW(BSP_ERR_PIPE_OPEN),
    ROW(BSP_ERR_POWER_ON),
    ROW(BSP_ERR_POWER_OFF),
    ROW(BSP_ERR_PIPE_NOT_OPEN),
    ROW(BSP_ERR_PIPE_WAIT),
    ROW(BSP_ERR_PIPE_TIMEOUT),
};
#undef ROW

constexpr bool Sorted() {
    for (size_t i = 1; i < std::size(kNames); ++i) {
        // Equal neighbours fail as well as falling ones, so two enumerators that share a value
        // stop the build.
        if (kNames[i - 1].code >= kNames[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(Sorted(), "result names are sorted by code, each code once");

}  // namespace

const char* ResultNameOf(long code) {
    const auto* end = std::end(kNames);
    // lower_bound gives the first row not below `code`, which may be the end or the next higher
    // code, so both are ruled out before the name is used. Comparing as long keeps a number beyond
    // 32 bits from wrapping onto a row.
    const auto* it = std::lower_bound(std::begin(kNames), end, code,
                                      [](const ResultName& row, long c) { return row.code < c; });
    return it != end && it->code == code ? it->name : nullptr;
}

std::string DescribeResult(long code) {
    const char* name = ResultNameOf(code);
    return name != nullptr ? std::to_string(code) + " " + name : std::to_string(code);
}

const ResultName* ResultNames(size_t* count) {
    *count = std::size(kNames);
    return kNames;
}

}  // namespace hostsim
