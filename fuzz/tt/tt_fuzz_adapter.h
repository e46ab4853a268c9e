#ifndef BSPADAPTEE_FUZZ_TT_TT_FUZZ_ADAPTER_H
#define BSPADAPTEE_FUZZ_TT_TT_FUZZ_ADAPTER_H

// The TT adapter of a fuzz process, shared by the TT targets. Include from
// the one source file of a fuzz binary.
#include <stdlib.h>

#include "fuzz/fuzz_support.h"
#include "tt_adaptee.h"

namespace bspfuzz {

// Made on the first call, under the process's private device root, with
// records built but not written; `onMsg` is its host message callback.
inline bspserv::TTAdaptee* TtAdapter(bspserv::TTHandleMsgFn onMsg) {
    static bspserv::TTAdaptee* const tt = [onMsg] {
        DeviceRoot();
        setenv("BSP_FTR_FAKE_RESULT", "1", 1);
        bspserv::TTAdaptee* adapter = bspserv::TTAdaptee::GetInstance();
        adapter->SetFsmHandleMsgFn(onMsg, [](BSP_Payload&) { return 0; });
        return adapter;
    }();
    return tt;
}

}  // namespace bspfuzz

#endif  // BSPADAPTEE_FUZZ_TT_TT_FUZZ_ADAPTER_H
