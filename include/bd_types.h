#ifndef BSPADAPTEE_BD_TYPES_H
#define BSPADAPTEE_BD_TYPES_H

// The function types of the BD adapter (bd_adaptee.h): the host's callbacks
// and the entry points of the chip service library.
namespace bspserv {

// Host callbacks. Their results are not looked at, except that
// BdRffeStatRptHandle() returns what the status callback returned.
//
// Messages from the chip service library: the integer and the text it passed
// to NotifyMsg, unchanged; the text is valid during the call only. Runs on
// whatever thread the service library calls from.
using BDHandleMsgFn = int (*)(int code, const char* text);
// One message of an ephemeris client: its id, its length and its body (valid
// during the call only). Runs on that client's reader thread, or on the host
// thread that handed the connection to EphHandleClient(); several clients
// may call it at the same time.
using BDEphHandleMsgFn = int (*)(int msgId, int msgLen, const char* body);
// The chip has been powered down. Runs on the thread of DisableBdChip() or
// NotifyBdPowerdownMsg().
using BDPowerdownFn = int (*)();
// The RF front-end status the driver reported (0 or more; 1 = powered off).
// Runs on the signal thread, or on the host thread that called
// BdRffeStatRptHandle().
using BDRffeStatusFn = int (*)(int status);

// Entry points of the chip service library "/odm/lib64/libsmc-service.so".
// SmcMain (else SmcMainCpp) starts the service and returns; the service
// then calls the notify function from its own threads.
using BDSmcNotifyFn = int (*)(int code, char* text);
using BDSmcMainFn = int (*)(int mode, BDSmcNotifyFn notify, const char* configPath);
// NativeRecvHidlData (else NativeRecvHidlDataC) takes the host's data; no
// length is passed, so the adapter hands on the bytes followed by a zero
// byte.
using BDSmcRecvFn = int (*)(const unsigned char* data);

}  // namespace bspserv

#endif  // BSPADAPTEE_BD_TYPES_H
