#include <signal.h>

#include "bd_adaptee.h"
#include "platform/bsp_log.h"

namespace bspserv {

using bsp::log::kTagBD;

// The driver raises SIGUSR2 when the RF front-end status changes. No handler
// is installed: the signal reaches this wait only while every other thread
// of the process keeps it blocked.
void BDAdaptee::RegSignal() {
    BSP_LOGI(kTagBD, "RegSignal enter");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    BSP_LOGD(kTagBD, "sig mask set done");
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0 && sig == SIGUSR2) {
            BSP_LOGD(kTagBD, "signal recieved");
            (void)BdRffeStatRptHandle();
        }
    }
}

}  // namespace bspserv
