// tt_host: the smallest host of the TT adapter. It starts the protocol stack,
// runs the receive loop on a thread of its own, sends one AT command and shuts
// down in the adapter's order. docs/HOST.md walks through it. Build it against
// an install with:
//   c++ -std=c++17 tt_host.cpp $(pkg-config --cflags --libs bspadaptee) -pthread
#include <bspadaptee.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using bspserv::TTAdaptee;

// On the receive thread; the frame (12-byte header, payload, NUL) is valid
// only until the callback returns.
static int OnMessage(bool isInd, unsigned int type, char* frame) {
    uint32_t length = 0;
    std::memcpy(&length, frame + 4, sizeof(length));
    std::printf("%s 0x%x: %.*s\n", isInd ? "IND" : "RSP", type, static_cast<int>(length),
                frame + 12);
    return 0;
}

static int OnInternalMessage(BSP_Payload& payload) {
    std::printf("radio state %d\n", payload.value);
    return 0;
}

int main() {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    tt->PreInit();
    tt->Init();
    if (tt->PostInit() != BSP_SUCCESS || tt->SetFsmHandleMsgFn(OnMessage, OnInternalMessage) != 0 ||
        tt->RegSigHandler(TTAdaptee::TTChipPowerOnSigHandler) != BSP_SUCCESS) {
        return 1;
    }
    tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);  // the start-up signal counts only in state 1
    if (tt->StartProtocolStackProc() != BSP_SUCCESS ||
        tt->WaitTTProtocalStackOnSync() != BSP_SUCCESS) {
        std::fprintf(stderr, "tt_host: the protocol stack did not come up\n");
        return 1;
    }
    const int seq = tt->RequestRcvThreadSeqNum();
    std::thread receiver([tt, seq] {
        sigset_t usr1;  // an interrupted read would count as a lost link
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        tt->TTRecvThreadHandler(seq);
    });
    for (int i = 0; i < 100 && tt->GetRadioState() != SAT_RADIO_STATE_ON; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop connects
    }
    tt->SetState(bspserv::TT_SM_STATE_WORKING);

    std::string answer;
    const int rc = tt->HandleSendAtMsg("AT+CGMR", answer);  // waits for the loop to deliver
    std::printf("AT+CGMR: %d %s\n", rc, answer.c_str());

    tt->CpPowerOff(0);
    const int off = tt->WaitTTProtocalStackOffSync();
    tt->StopProtocolStackProc();
    tt->ResetRcvThreadSeqNum();  // retires the receive loop ...
    tt->CommunicationTerm();     // ... whose pending read now fails
    receiver.join();
    TTAdaptee::Release();
    return rc == BSP_SUCCESS && off == BSP_SUCCESS ? 0 : 1;
}
