#include "adaptee/bd/bd_signal.h"

#include <signal.h>

#include "adaptee/bd/bd_rffe.h"
#include "platform/bsp_log.h"

namespace bspserv::bdsignal {

using bsp::log::kTagBD;

// The driver raises SIGUSR2 when the RF front-end status changes. No handler
// is installed: the signal reaches this wait only while every other thread
// of the process keeps it blocked.
const sigset_t& DriverSignalSet() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGUSR2);
        return s;
    }();
    return set;
}

void RegSignal() {
    BSP_LOGI(kTagBD, "RegSignal enter");
    const sigset_t set = DriverSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    BSP_LOGD(kTagBD, "sig mask set done");
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0 && sig == SIGUSR2) {
            BSP_LOGD(kTagBD, "signal recieved");
            (void)bdrffe::BdRffeStatRptHandle();
        }
    }
}

void StartSignalThread() {
    // A thread that leaves SIGUSR2 open may take the driver's signal, whose
    // default action ends the process: the host learns it here, not then.
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0 && sigismember(&current, SIGUSR2) != 1) {
        BSP_LOGE(kTagBD,
                 "Init: SIGUSR2 is not blocked in the calling thread; block it in every thread "
                 "before Init, or the driver's signal ends the process");
    }
    StartThread(&RegSignal);
}

}  // namespace bspserv::bdsignal
