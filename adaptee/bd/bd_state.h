#ifndef BSPADAPTEE_ADAPTEE_BD_BD_STATE_H
#define BSPADAPTEE_ADAPTEE_BD_BD_STATE_H

#include <atomic>
#include <cstdint>

#include "bd_types.h"

// The BD adapter's class-wide state outside the command channel: the host's
// callback slots, the service library's receive function and three words
// shared by the parts. Internal to the library.
//
// Its storage is BDAdaptee's class-wide members of the same names, which
// hosts may read; the parts reach them through Shared(), so none of them
// needs the class. Every one is a lock-free atomic word.
namespace bspserv::bdstate {

struct SharedState {
    std::atomic<BDSmcRecvFn>& recv;               // g_recv
    std::atomic<BDHandleMsgFn>& handleMsg;        // m_HandleMsgFn
    std::atomic<BDEphHandleMsgFn>& ephHandleMsg;  // m_EphHandleMsgFn
    std::atomic<BDRffeStatusFn>& rffeStatus;      // m_RffeStatusFn
    std::atomic<BDPowerdownFn>& powerdown;        // m_BdPowerdownFn
    std::atomic<int16_t>& nvPdet;                 // mNvPdet: the calibration voc
    std::atomic<int>& rxTimes;                    // mRxTimes: rounds after "$SMSRX,1"
    std::atomic<int>& cpTestRet;                  // mCpTestRet: 1 = no CP test yet
};

// Over BDAdaptee's class-wide members.
const SharedState& Shared();

}  // namespace bspserv::bdstate

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_STATE_H
