#ifndef BSPADAPTEE_ADAPTEE_BD_BD_CALLBACKS_H
#define BSPADAPTEE_ADAPTEE_BD_BD_CALLBACKS_H

#include "bd_types.h"

// The host's callback slots. Internal to the library.
namespace bspserv::bdcb {

// Each slot is written only while empty: the first registration stays.
int BDSetCB(BDHandleMsgFn handleMsgFn, BDEphHandleMsgFn ephHandleMsgFn, BDPowerdownFn powerdownFn);
// Replaces the status callback; 1007 for null.
int SetRffeCallback(BDRffeStatusFn fn);
BDRffeStatusFn GetRffeStatusCb();
// Tells the host the chip is powered down; 1014 without a callback.
int NotifyBdPowerdownMsg();

}  // namespace bspserv::bdcb

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_CALLBACKS_H
