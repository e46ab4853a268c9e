#include "adaptee/bd/bd_signal.h"

#include <signal.h>

#include <thread>

#include "adaptee/bd/bd_rffe.h"
#include "platform/bsp_log.h"

namespace bspserv::bdsignal {

using bsp::log::kTagBD;

// The driver raises SIGUSR2 when the RF front-end status changes. No handler
// is installed: the signal reaches this wait only while every other thread
// of the process keeps it blocked.
void RegSignal() {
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
            (void)bdrffe::BdRffeStatRptHandle();
        }
    }
}

void StartSignalThread() {
    std::thread(&RegSignal).detach();
}

}  // namespace bspserv::bdsignal
