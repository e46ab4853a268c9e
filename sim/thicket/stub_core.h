#ifndef BSPADAPTEE_SIM_THICKET_STUB_CORE_H
#define BSPADAPTEE_SIM_THICKET_STUB_CORE_H

// What the simulated chip host library shares between its two files: the
// control file that sets its answers, the log of every call it received,
// and the callbacks it calls back on threads of its own.
//
// Under $BSPADAPTEE_ROOT (nothing is read or written without it):
//   thicket/control  read afresh on every call, one directive per line:
//     answer NAME V1 V2*3 ...   answers of NAME's calls in turn (V*N: N times);
//                               the last one stays; without a line, 0
//                               (ThicketCheckAlive: 1, the chip is not running)
//     text NAME TEXT...         SiroccoTestAsyn: points the result at TEXT;
//                               GetSiroccoInfo: writes TEXT into the buffer
//     fire NAME KIND VALUE      after each call of NAME, calls the registered
//                               KIND callback (status, reporter, apr, ftr,
//                               dump) with VALUE on a thread of its own
//   thicket/calls    one line per call: "NAME ARGS...", and one per
//                    callback made: "callback KIND VALUE = ANSWER"
// Unknown or garbled lines are ignored.
#include <functional>
#include <string>

#include "sim/thicket/thicket_api_standin.h"

namespace thicketsim {

// Records one call of `name` with its arguments and gives its answer; the
// effect (a stored registration, a written buffer) runs before any callback
// tied to the call starts.
int Call(const char* name, const std::string& args, int defaultAnswer,
         const std::function<void(int answer)>& effect = {});

// The text the control file gives `name`, if any.
bool ControlText(const char* name, std::string* text);

// The host's callbacks, as the library stores them.
void RegisterStatus(int (*callback)(Status));
enum class ErrorKind { kReporter, kApr, kFtr };
void RegisterError(ErrorKind kind, int (*callback)(const ErrorInfo*));
void RegisterDump(DumpStatus (*callback)());

// Waits for every callback thread started so far.
void JoinCallbacks();

// Argument rendering for the call log.
std::string Arg(const char* text);
std::string Arg(int value);
std::string Arg(bool value);
template <typename R, typename... A>
std::string Arg(R (*callback)(A...)) {
    return callback != nullptr ? "set" : "null";
}

}  // namespace thicketsim

#endif  // BSPADAPTEE_SIM_THICKET_STUB_CORE_H
