// Operations that hand the host's request to one bound library function.
#include "adaptee/sirocco/sirocco_passthrough.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bsp_result.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bsp::sirocco {
namespace {

constexpr const char* kTag = bsp::log::kTagSirocco;

// Each value before kCount is the index of its row in kPassRows, so a new operation needs its row
// at the same place. kCount stays last and gives the number of rows.
enum class Pass : uint8_t {
    kSetDumpPath,
    kSetLogPath,
    kSetThicketInit,
    kSetThicketDeInit,
    kGetSiroccoInfo,
    kGetCrcValue,
    kSetRequestMessage,
    kSetWorkModeByItem,
    kSendBTStatus,
    kSiroccoTest,
    kStopSiroccoTest,
    kGetSiroccoTestResult,
    kGetLog,
    kSetStatusCallback,
    kSetAprCallback,
    kSetReporterCallback,
    kSetFtrCallback,
    kSetDumpStatusQueryCallback,
    kCount,
};

struct PassRow {
    Pass op;
    const char* nullName;      // shown in "%s is null"
    const char* failPrefix;    // logged as "<prefix> %d" for a non-zero answer; null: no line
    int failResult;            // result for a non-zero answer; 0: the answer itself
    bool pointerArgsRequired;  // a null pointer argument is refused like an unbound function
};

// The two Thicket rows replace the library's answer: a thicketInit that returns -3 is logged with
// -3 and gives BSP_ERR_LIB_INIT. A row with 0 in that place would pass the -3 on.
constexpr PassRow kPassRows[] = {
    {Pass::kSetDumpPath, "SetDumpPath", "SetDumpStoragePath return", 0, true},
    {Pass::kSetLogPath, "SetLogPath", "SetLogStoragePath return", 0, true},
    {Pass::kSetThicketInit, "SetThicketInit", "thicketInit return", BSP_ERR_LIB_INIT, false},
    {Pass::kSetThicketDeInit, "SetThicketDeInit", "thicketInit return", BSP_ERR_LIB_INIT, false},
    {Pass::kGetSiroccoInfo, "GetSiroccoInfo", "GetSiroccoInfo Err return", 0, false},
    {Pass::kGetCrcValue, "GetCrcValue", "GetCrcValue Err return", 0, false},
    {Pass::kSetRequestMessage, "SetRequestMessage", "SetRequestMessage Err return", 0, false},
    {Pass::kSetWorkModeByItem, "SetWorkModeByItem", "SetWorkModeByItem Err return", 0, false},
    {Pass::kSendBTStatus, "SendBTStatus", "setBTStatus return", 0, false},
    {Pass::kSiroccoTest, "SiroccoTest", "siroccoTest return", 0, false},
    {Pass::kStopSiroccoTest, "StopSiroccoTest", "stopSiroccoTest return", 0, false},
    {Pass::kGetSiroccoTestResult, "GetSiroccoTestResult", "getSiroccoTestResult return", 0, false},
    {Pass::kGetLog, "GetLog", nullptr, 0, false},
    {Pass::kSetStatusCallback, "SetStatusCallback", "setStatusCallback return", 0, false},
    {Pass::kSetAprCallback, "SetAprCallback", "SetAprCallback return", 0, false},
    {Pass::kSetReporterCallback, "SetReporterCallback", "setReporterCallback return", 0, false},
    {Pass::kSetFtrCallback, "SetFtrCallback", "SetFtrCallback return", 0, false},
    {Pass::kSetDumpStatusQueryCallback, "SetDumpStatusQueryCallback",
     "SetDumpStatusQueryCallback return", 0, false},
};

// Runs at compile time. With the first two rows swapped, the row at 0 has op 1 and the build
// stops; with the last row left out, the order holds but 17 rows against a kCount of 18 fail the
// final comparison.
constexpr bool RowsInOrder() {
    for (size_t i = 0; i < sizeof(kPassRows) / sizeof(kPassRows[0]); ++i) {
        if (static_cast<size_t>(kPassRows[i].op) != i) {
            return false;
        }
    }
    return sizeof(kPassRows) / sizeof(kPassRows[0]) == static_cast<size_t>(Pass::kCount);
}
static_assert(RowsInOrder(), "one row per operation, in the order of Pass");

constexpr int kWorkModeItemMin = 0;
constexpr int kWorkModeItemMax = 2;

// Chosen for pointer arguments, function pointers included, as T* is a closer match than const T&.
template <typename T>
bool IsNull(T* pointer) {
    return pointer == nullptr;
}
// Chosen for other arguments, such as an int or a bool, so that Forward can test a mixed argument
// list with one expression.
template <typename T>
bool IsNull(const T&) {
    return false;
}

// The guarded call of one row: the function must be bound (and, where the
// row says so, its pointer arguments set); a non-zero answer is logged.
template <typename R, typename... Params, typename... Args>
int Forward(Pass op, R (*function)(Params...), Args... args) {
    const PassRow& row = kPassRows[static_cast<size_t>(op)];
    // For a function without arguments the fold is empty and yields false. Where the row does not
    // require pointers, a null argument goes on to the library, which has to cope with it.
    if (function == nullptr || (row.pointerArgsRequired && (IsNull(args) || ...))) {
        BSP_LOGE(kTag, "%s is null", row.nullName);
        return BSP_ERR_NULL_PTR;
    }
    const int answer = function(args...);
    if (answer == 0) {
        return BSP_SUCCESS;
    }
    // GetLog's row has no prefix, so its non-zero answer is returned without a line.
    if (row.failPrefix != nullptr) {
        BSP_LOGE(kTag, "%s %d", row.failPrefix, answer);
    }
    return row.failResult != 0 ? row.failResult : answer;
}

// The Register operations refuse a null callback under their own name.
template <typename Callback>
bool RefuseNull(Callback callback, const char* name) {
    if (callback != nullptr) {
        return false;
    }
    BSP_LOGE(kTag, "%s is null", name);
    return true;
}

}  // namespace

// An unbound function and a null directory give the same "SetDumpPath is null" line and the same
// result, so the log does not tell them apart.
int SetDumpPath(PathFunction setDumpStoragePath, const char* directory) {
    return Forward(Pass::kSetDumpPath, setDumpStoragePath, directory);
}

int SetLogPath(PathFunction setLogStoragePath, const char* directory) {
    return Forward(Pass::kSetLogPath, setLogStoragePath, directory);
}

// The library's mode argument is fixed at 1 here; the host cannot choose it.
int SetThicketInit(InitFunction thicketInit) {
    return Forward(Pass::kSetThicketInit, thicketInit, 1);
}

int SetThicketDeInit(PlainFunction thicketDeInit) {
    return Forward(Pass::kSetThicketDeInit, thicketDeInit);
}

// buffer and length are not checked here; the row lets a null buffer through, and a non-zero
// answer comes back unchanged.
int GetSiroccoInfo(InfoFunction getSiroccoInfo, char* buffer, int length) {
    return Forward(Pass::kGetSiroccoInfo, getSiroccoInfo, buffer, length);
}

int GetCrcValue(CrcFunction checkBSPCrc, unsigned char* data, int length, int* result) {
    return Forward(Pass::kGetCrcValue, checkBSPCrc, data, length, result);
}

int SetRequestMessage(RequestFunction requestMessage, const ::ProtoSendMessage* request,
                      ::ProtoReceiveMessage* response) {
    return Forward(Pass::kSetRequestMessage, requestMessage, request, response);
}

int SetWorkModeByItem(ItemFunction setWorkModeByItem, int item, bool flag) {
    // Tested before the binding, so item 3 gives BSP_ERR_INVALID_ARG even when the function is
    // unbound.
    if (item < kWorkModeItemMin || item > kWorkModeItemMax) {
        BSP_LOGE(kTag, "WorkModeByItem: %d out of range", item);
        return BSP_ERR_INVALID_ARG;
    }
    return Forward(Pass::kSetWorkModeByItem, setWorkModeByItem, item, flag);
}

int SendBTStatus(StatusFunction sendBTStatus, bool status) {
    return Forward(Pass::kSendBTStatus, sendBTStatus, status);
}

int SiroccoTest(PlainFunction siroccoTest) {
    return Forward(Pass::kSiroccoTest, siroccoTest);
}

int StopSiroccoTest(PlainFunction stopSiroccoTest) {
    return Forward(Pass::kStopSiroccoTest, stopSiroccoTest);
}

int GetSiroccoTestResult(PlainFunction getSiroccoTestResult) {
    return Forward(Pass::kGetSiroccoTestResult, getSiroccoTestResult);
}

int GetLog(PlainFunction getLog) {
    return Forward(Pass::kGetLog, getLog);
}

// A null callback is handed to the library too, because the row requires no pointer;
// RegisterCallback is the entry that refuses one.
int SetStatusCallback(StatusRegistration setStatusCallback,
                      bspserv::SiroccoStatusCallback callback) {
    return Forward(Pass::kSetStatusCallback, setStatusCallback, callback);
}

// The log tells the two refusals apart: "RegisterCallback is null" is a missing callback,
// "SetStatusCallback is null" an unbound function.
int RegisterCallback(StatusRegistration setStatusCallback, bspserv::SiroccoStatusCallback callback) {
    return RefuseNull(callback, "RegisterCallback")
               ? BSP_ERR_NULL_PTR
               : SetStatusCallback(setStatusCallback, callback);
}

int SetAprCallback(ErrorRegistration setAPRCallback, bspserv::SiroccoErrorCallback callback) {
    return Forward(Pass::kSetAprCallback, setAPRCallback, callback);
}

int SetReporterCallback(ErrorRegistration setReporterCallback,
                        bspserv::SiroccoErrorCallback callback) {
    return Forward(Pass::kSetReporterCallback, setReporterCallback, callback);
}

int RegisterAprCallback(ErrorRegistration setAPRCallback, ErrorRegistration setReporterCallback,
                        bspserv::SiroccoErrorCallback callback) {
    // Checked once for both registrations; otherwise a null callback could be accepted by the
    // first or fall through to the second.
    if (RefuseNull(callback, "RegisterAprCallback")) {
        return BSP_ERR_NULL_PTR;
    }
    // The APR registration first; the reporter takes the callback when the
    // library has no APR registration or refuses it.
    if (SetAprCallback(setAPRCallback, callback) == BSP_SUCCESS) {
        return BSP_SUCCESS;
    }
    // The reporter's result is the final one and the APR failure remains only in the log. With
    // setAPRCallback unbound, "SetAprCallback is null" is logged, and a reporter answering 0 still
    // gives BSP_SUCCESS.
    return SetReporterCallback(setReporterCallback, callback);
}

int SetFtrCallback(ErrorRegistration setFTRCallback, bspserv::SiroccoErrorCallback callback) {
    return Forward(Pass::kSetFtrCallback, setFTRCallback, callback);
}

int RegisterFtrCallback(ErrorRegistration setFTRCallback, bspserv::SiroccoErrorCallback callback) {
    return RefuseNull(callback, "RegisterFtrCallback") ? BSP_ERR_NULL_PTR
                                                       : SetFtrCallback(setFTRCallback, callback);
}

int SetDumpStatusQueryCallback(DumpRegistration setDumpStatusQueryCallback,
                               bspserv::SiroccoDumpQueryCallback callback) {
    return Forward(Pass::kSetDumpStatusQueryCallback, setDumpStatusQueryCallback, callback);
}

int RegisterDumpCallback(DumpRegistration setDumpStatusQueryCallback,
                         bspserv::SiroccoDumpQueryCallback callback) {
    return RefuseNull(callback, "RegisterDumpCallback")
               ? BSP_ERR_NULL_PTR
               : SetDumpStatusQueryCallback(setDumpStatusQueryCallback, callback);
}

// Does not go through Forward, because the library gives its text back through a pointer, and that
// text has to be copied after the call.
int SiroccoTestAsyn(TestAsynFunction siroccoTestAsyn, char* buffer, int length) {
    if (siroccoTestAsyn == nullptr) {
        BSP_LOGE(kTag, "%s is null", "SiroccoTestAsyn");
        return BSP_ERR_NULL_PTR;
    }
    // The library may point the text at a result of its own; a writable
    // copy keeps a library that writes through it off read-only memory.
    char none[] = "None";
    // If the library leaves this pointer alone, the four bytes of "None" are what gets copied. The
    // array must outlive the copy below, so it cannot move into a narrower scope.
    char* text = none;
    const int answer = siroccoTestAsyn(&text, length);
    BSP_LOGE(kTag, "siroccoTestAsyn return %d and %s in %p", answer,
             text != nullptr ? text : "(null)", static_cast<void*>(buffer));
    // The text's own bytes, no terminating zero: the host's zeroed buffer
    // keeps one when it is longer. A text that does not fit is refused.
    const size_t room = length > 0 ? static_cast<size_t>(length) : 0;
    // Looks at no more than room + 1 bytes, just enough to tell a fit from an overrun. With length
    // 4, "None" gives 4 and fits; "Done now" gives 5, which is over the room and is refused. A
    // negative length makes room 0.
    const size_t textLength = text != nullptr ? strnlen(text, room + 1) : 0;
    if (text == nullptr || bsp::MemcpyS(buffer, room, text, textLength) != 0) {
        BSP_LOGE(kTag, "memcpy_s failed");
    }
    // A failed copy does not change the result, so 0 here speaks for the library call and not for
    // the buffer.
    return answer;
}

}  // namespace bsp::sirocco
