#ifndef BSPADAPTEE_ADAPTEE_BD_BD_SERVICE_LIB_H
#define BSPADAPTEE_ADAPTEE_BD_BD_SERVICE_LIB_H

#include <vector>

#include "bd_types.h"

// The chip service library: loading and starting it, and the relays
// between it and the host. Internal to the library.
namespace bspserv::bdlib {

// Loads "/odm/lib64/libsmc-service.so" unless `held` already is its
// handle, starts it with `notify` as its message function and looks up its
// receive function. Returns the handle to keep: `held`, the new handle, or
// null when loading failed.
void* LoadBdLib(void* held, BDSmcNotifyFn notify);
// A message of the service library to the host; 1014 without a callback.
int NotifyMsg(int code, char* text);
// The host's data to the service library; 1014 without a receive function.
int HandleData(const std::vector<unsigned char>& data);

}  // namespace bspserv::bdlib

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_SERVICE_LIB_H
