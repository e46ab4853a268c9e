#ifndef BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_PASSTHROUGH_H
#define BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_PASSTHROUGH_H

#include "sirocco_types.h"

// Operations that hand the host's request to one bound library function,
// given as it is bound (null: not bound). An unbound function is refused
// with BSP_ERR_NULL_PTR and its "<name> is null" line; a non-zero answer is
// logged and returned.
namespace bsp::sirocco {

using PlainFunction = int (*)();
using InitFunction = int (*)(int mode);
using PathFunction = int (*)(const char* directory);
using StatusFunction = int (*)(bool status);
using InfoFunction = int (*)(char* buffer, int length);
using CrcFunction = int (*)(unsigned char* data, int length, int* result);
using RequestFunction = int (*)(const ::ProtoSendMessage* request, ::ProtoReceiveMessage* response);
using ItemFunction = int (*)(int item, bool flag);
using TestAsynFunction = int (*)(char** resultText, int length);
using StatusRegistration = int (*)(bspserv::SiroccoStatusCallback callback);
using ErrorRegistration = int (*)(bspserv::SiroccoErrorCallback callback);
using DumpRegistration = int (*)(bspserv::SiroccoDumpQueryCallback callback);

// A null directory is refused like an unbound function.
int SetDumpPath(PathFunction setDumpStoragePath, const char* directory);
int SetLogPath(PathFunction setLogStoragePath, const char* directory);
// A refused (de-)initialisation gives BSP_ERR_LIB_INIT.
int SetThicketInit(InitFunction thicketInit);
int SetThicketDeInit(PlainFunction thicketDeInit);
int GetSiroccoInfo(InfoFunction getSiroccoInfo, char* buffer, int length);
int GetCrcValue(CrcFunction checkBSPCrc, unsigned char* data, int length, int* result);
int SetRequestMessage(RequestFunction requestMessage, const ::ProtoSendMessage* request,
                      ::ProtoReceiveMessage* response);
// An item outside 0..2 gives BSP_ERR_INVALID_ARG.
int SetWorkModeByItem(ItemFunction setWorkModeByItem, int item, bool flag);
int SendBTStatus(StatusFunction sendBTStatus, bool status);
int SiroccoTest(PlainFunction siroccoTest);
// The library's result text goes into buffer (length bytes, no terminating
// zero added); a text that does not fit is refused with a log line.
int SiroccoTestAsyn(TestAsynFunction siroccoTestAsyn, char* buffer, int length);
int StopSiroccoTest(PlainFunction stopSiroccoTest);
int GetSiroccoTestResult(PlainFunction getSiroccoTestResult);
int GetLog(PlainFunction getLog);

// The Set operations hand a callback (null included) to the library; the
// Register ones refuse a null callback under their own name first.
int SetStatusCallback(StatusRegistration setStatusCallback, bspserv::SiroccoStatusCallback callback);
int RegisterCallback(StatusRegistration setStatusCallback, bspserv::SiroccoStatusCallback callback);
int SetAprCallback(ErrorRegistration setAPRCallback, bspserv::SiroccoErrorCallback callback);
int SetReporterCallback(ErrorRegistration setReporterCallback,
                        bspserv::SiroccoErrorCallback callback);
// The APR registration first, the reporter's when that one fails.
int RegisterAprCallback(ErrorRegistration setAPRCallback, ErrorRegistration setReporterCallback,
                        bspserv::SiroccoErrorCallback callback);
int SetFtrCallback(ErrorRegistration setFTRCallback, bspserv::SiroccoErrorCallback callback);
int RegisterFtrCallback(ErrorRegistration setFTRCallback, bspserv::SiroccoErrorCallback callback);
int SetDumpStatusQueryCallback(DumpRegistration setDumpStatusQueryCallback,
                               bspserv::SiroccoDumpQueryCallback callback);
int RegisterDumpCallback(DumpRegistration setDumpStatusQueryCallback,
                         bspserv::SiroccoDumpQueryCallback callback);

}  // namespace bsp::sirocco

#endif  // BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_PASSTHROUGH_H
