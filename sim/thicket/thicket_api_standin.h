#ifndef BSPADAPTEE_SIM_THICKET_THICKET_API_STANDIN_H
#define BSPADAPTEE_SIM_THICKET_THICKET_API_STANDIN_H

// The development stand-in of the Sirocco chip host library's header: the
// interface of the simulated libthicket.so and libthicketdl.so, the types
// the callbacks and requests carry and the functions of the two libraries.
// Installed beside the exported headers, so that a host built off the phone
// has the types complete that sirocco_adaptee.h declares. On the phone the
// chip host library's own header takes its place; only the types' names and
// their global namespace are shared with it, their layouts are this
// simulation's.
#include <cstdint>

#define THICKET_API extern "C" __attribute__((visibility("default")))

struct Status {
    int32_t code;
};

struct ErrorInfo {
    int32_t errorId;
    int32_t severity;
    char text[64];
};

struct DumpStatus {
    int32_t state;
};

struct ProtoSendMessage {
    uint32_t msgId;
    uint32_t length;
    uint8_t data[256];
};

struct ProtoReceiveMessage {
    uint32_t msgId;
    int32_t result;
    uint32_t length;
    uint8_t data[256];
};

// libthicketdl.so
THICKET_API int ThicketDownload(const char* imagePath, bool flag);

// libthicket.so
THICKET_API int ThicketInit(int mode);
THICKET_API int ThicketDeInit();
THICKET_API int ThicketCheckAlive();
THICKET_API int SetDumpStoragePath(const char* directory);
THICKET_API int SetLogStoragePath(const char* directory);
THICKET_API int SetStatusCallback(int (*callback)(Status));
THICKET_API int SetReporterCallback(int (*callback)(const ErrorInfo*));
THICKET_API int SetAPRCallback(int (*callback)(const ErrorInfo*));
THICKET_API int SetFTRCallback(int (*callback)(const ErrorInfo*));
THICKET_API int SetDumpStatusQueryCallback(DumpStatus (*callback)());
THICKET_API int SendBTStatus(bool status);
THICKET_API int SiroccoTest();
THICKET_API int SiroccoTestAsyn(char** resultText, int length);
THICKET_API int StopSiroccoTest();
THICKET_API int GetSiroccoTestResult();
THICKET_API int GetLog();
THICKET_API int SetWorkMode(int workMode);
THICKET_API int SetWorkModeByItem(int item, bool flag);
THICKET_API int GetSiroccoInfo(char* buffer, int length);
THICKET_API int CheckBSPCrc(unsigned char* data, int length, int* result);
THICKET_API int RequestMessage(const ProtoSendMessage* request, ProtoReceiveMessage* response);

#endif  // BSPADAPTEE_SIM_THICKET_THICKET_API_STANDIN_H
