// libthicket.so: the simulated chip host library proper. Every function
// records its call and answers as the control file says (stub_core.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "sim/thicket/stub_core.h"
#include "sim/thicket/thicket_api_standin.h"

namespace {

using thicketsim::Arg;
using thicketsim::Call;

// The chip is not running until the control file says so.
constexpr int kNotAlive = 1;
constexpr int kFailed = -1;
constexpr char kDefaultInfo[] = "thicket-sim 1.0";

// SiroccoTestAsyn points the caller at this text; it stays valid after the call.
char g_asynText[256];

// Bitwise reflected CRC-32 with the usual polynomial 0xEDB88320: it starts from all ones and is
// inverted at the end, so the ASCII bytes 123456789 give 0xCBF43926. A length of zero or less
// skips the loop and gives 0, the inverse of the start value.
uint32_t Crc32(const unsigned char* data, int length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The bracketed mask is all ones when the low bit is 1 and zero otherwise, so the
            // polynomial is mixed in only when a 1 is shifted out, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Nothing may leave a C function as an exception.
template <typename Body>
int Guard(Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        // A failure in the simulation itself, such as std::bad_alloc while the argument text is
        // built, reaches the host as an ordinary -1.
        return kFailed;
    }
}

// Shared path of the five callback setters. The callback is stored only when the answer is 0, so
// an answer of 5 from the control file leaves the earlier registration as it was. The store runs
// as the effect of Call, so a callback fired by this same call already finds the new registration.
template <typename Callback, typename Store>
int Registration(const char* name, Callback callback, Store store) {
    return Guard([&] {
        return Call(name, Arg(callback), 0, [&](int answer) {
            if (answer == 0) {
                store(callback);
            }
        });
    });
}

}  // namespace

THICKET_API int ThicketInit(int mode) {
    return Guard([&] { return Call("ThicketInit", Arg(mode), 0); });
}

THICKET_API int ThicketDeInit() {
    return Guard([&] {
        const int answer = Call("ThicketDeInit", "", 0);
        // Comes after Call so that a callback tied to this very call is waited for as well. The
        // answer is held back until the threads are done, so the host may drop what its callbacks
        // use once this returns.
        thicketsim::JoinCallbacks();
        return answer;
    });
}

THICKET_API int ThicketCheckAlive() {
    return Guard([&] { return Call("ThicketCheckAlive", "", kNotAlive); });
}

THICKET_API int SetDumpStoragePath(const char* directory) {
    return Guard([&] { return Call("SetDumpStoragePath", Arg(directory), 0); });
}

THICKET_API int SetLogStoragePath(const char* directory) {
    return Guard([&] { return Call("SetLogStoragePath", Arg(directory), 0); });
}

THICKET_API int SetStatusCallback(int (*callback)(Status)) {
    return Registration("SetStatusCallback", callback, thicketsim::RegisterStatus);
}

THICKET_API int SetReporterCallback(int (*callback)(const ErrorInfo*)) {
    // The three error setters take the same callback type, so the lambda is what tells the
    // registrations apart.
    return Registration("SetReporterCallback", callback, [](int (*cb)(const ErrorInfo*)) {
        thicketsim::RegisterError(thicketsim::ErrorKind::kReporter, cb);
    });
}

THICKET_API int SetAPRCallback(int (*callback)(const ErrorInfo*)) {
    return Registration("SetAPRCallback", callback, [](int (*cb)(const ErrorInfo*)) {
        thicketsim::RegisterError(thicketsim::ErrorKind::kApr, cb);
    });
}

THICKET_API int SetFTRCallback(int (*callback)(const ErrorInfo*)) {
    return Registration("SetFTRCallback", callback, [](int (*cb)(const ErrorInfo*)) {
        thicketsim::RegisterError(thicketsim::ErrorKind::kFtr, cb);
    });
}

THICKET_API int SetDumpStatusQueryCallback(DumpStatus (*callback)()) {
    return Registration("SetDumpStatusQueryCallback", callback, thicketsim::RegisterDump);
}

THICKET_API int SendBTStatus(bool status) {
    return Guard([&] { return Call("SendBTStatus", Arg(status), 0); });
}

THICKET_API int SiroccoTest() {
    return Guard([&] { return Call("SiroccoTest", "", 0); });
}

THICKET_API int SiroccoTestAsyn(char** resultText, int length) {
    return Guard([&] {
        // The effect ignores the answer, so the text is handed over even when the call reports a
        // failure. The length is only logged and does not limit the text.
        return Call("SiroccoTestAsyn", Arg(length), 0, [&](int) {
            std::string text;
            if (resultText != nullptr && thicketsim::ControlText("SiroccoTestAsyn", &text)) {
                // Cut to 255 characters and a terminator. The buffer is shared by all calls, so a
                // later call with a text also changes what earlier callers see through their
                // pointer.
                std::snprintf(g_asynText, sizeof(g_asynText), "%s", text.c_str());
                *resultText = g_asynText;
            }
        });
    });
}

THICKET_API int StopSiroccoTest() {
    return Guard([&] { return Call("StopSiroccoTest", "", 0); });
}

THICKET_API int GetSiroccoTestResult() {
    return Guard([&] { return Call("GetSiroccoTestResult", "", 0); });
}

THICKET_API int GetLog() {
    return Guard([&] { return Call("GetLog", "", 0); });
}

THICKET_API int SetWorkMode(int workMode) {
    return Guard([&] { return Call("SetWorkMode", Arg(workMode), 0); });
}

THICKET_API int SetWorkModeByItem(int item, bool flag) {
    return Guard([&] { return Call("SetWorkModeByItem", Arg(item) + " " + Arg(flag), 0); });
}

THICKET_API int GetSiroccoInfo(char* buffer, int length) {
    return Guard([&] {
        return Call("GetSiroccoInfo", Arg(length), 0, [&](int answer) {
            std::string info = kDefaultInfo;
            thicketsim::ControlText("GetSiroccoInfo", &info);
            // On any other answer the buffer keeps its old content. snprintf terminates within the
            // given length, so a length of 8 yields "thicket" from the default text.
            if (answer == 0 && buffer != nullptr && length > 0) {
                std::snprintf(buffer, static_cast<size_t>(length), "%s", info.c_str());
            }
        });
    });
}

THICKET_API int CheckBSPCrc(unsigned char* data, int length, int* result) {
    return Guard([&] {
        return Call("CheckBSPCrc", Arg(length), 0, [&](int answer) {
            if (answer == 0 && result != nullptr) {
                const uint32_t crc = data != nullptr && length > 0 ? Crc32(data, length) : 0;
                // Copies the bits unchanged, so a CRC with its top bit set reads as a negative
                // int: 0xCBF43926 becomes -873187034.
                std::memcpy(result, &crc, sizeof(*result));
            }
        });
    });
}

THICKET_API int RequestMessage(const ProtoSendMessage* request, ProtoReceiveMessage* response) {
    return Guard([&] {
        const std::string id = request != nullptr ? std::to_string(request->msgId) : "(null)";
        return Call("RequestMessage", id, 0, [&](int answer) {
            if (request != nullptr && response != nullptr) {
                *response = ProtoReceiveMessage{};
                // The reply id is the request id plus one, as with the sirocco request 7 answered
                // by 8; the length and data stay zero from the reset above.
                response->msgId = request->msgId + 1;
                response->result = answer;
            }
        });
    });
}
