#ifndef BSPADAPTEE_SIROCCO_TYPES_H
#define BSPADAPTEE_SIROCCO_TYPES_H

#include <cstdint>

// Types of the chip host library's interface. The adapter only hands them
// (and callbacks taking them) between the host and the library, so they stay
// incomplete here; the library's own header completes them. Off the phone,
// include <thicket_api_standin.h>, installed beside this header: the
// development stand-in that matches the simulated chip host libraries.
struct Status;
struct ErrorInfo;
struct DumpStatus;
struct ProtoSendMessage;
struct ProtoReceiveMessage;

namespace bspserv {

// One entry of a table of chip host library functions; an entry whose
// funcPtr is null ends the table.
struct STRU_FUNC_PTR {
    void* funcPtr;           // address of the function-pointer variable to bind
    void* const* libHandle;  // address of the handle of the library holding it
    const char* funcName;    // exported name in the library
    uint8_t isSupported;     // set when this product uses the function
};

// Callbacks of the host that the chip host library calls, on threads of its own.
using SiroccoStatusCallback = int (*)(Status);
using SiroccoErrorCallback = int (*)(const ErrorInfo*);
using SiroccoDumpQueryCallback = DumpStatus (*)();

}  // namespace bspserv

#endif  // BSPADAPTEE_SIROCCO_TYPES_H
