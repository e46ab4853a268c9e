/*
 * Drives the TT adapter through start-up, a scripted or typed session and shut-down, writing each
 * result to the transcript. Requests are made on the calling thread, while a receiver thread runs
 * the adapter's receive loop. The adapter's callbacks put messages and the radio state under one
 * mutex and wake the waiting caller. StartUp has to obtain the adapter before a session or command
 * can run. Once the receiver has started, ShutDown has to run before the object is destroyed,
 * since destroying a joinable std::thread ends the program.
 */
#include "tools/host-sim/host_session.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "tools/host-sim/platform_role.h"

namespace hostsim {
namespace {

// The callbacks are static and get no context pointer, so they find their object here. That allows
// one session at a time: a second would take over the pointer, and destroying either one clears it
// for both.
HostSession* g_session = nullptr;

constexpr int kSlot = 0;
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kLinkTimeoutMs = 10000;
// Bytes before the payload in a callback frame. OnMessage reads a 32-bit payload length from bytes
// 4 to 7 and takes the payload from byte 12 on.
constexpr uint32_t kFrameHeader = 12;

// A 40-digit SMS PDU: the count after AT+CMGS= is (40 - 4) / 2 = 18.
constexpr char kSmsPdu[] = "0011000B915121551532F40000AA0AE8329BFD4697D9EC37";

// Gives the form used in the transcript, such as "0x10505". The longest result, "0x" with eight
// digits and the terminator, takes 11 of the 16 bytes.
std::string Hex(uint32_t type) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", type);
    return buf;
}

}  // namespace

HostSession::HostSession(Transcript& transcript, RecordWatcher& records)
    : m_transcript(transcript), m_records(records) {
    g_session = this;
}

HostSession::~HostSession() {
    g_session = nullptr;
}

// Copies the frame into a HostMessage, so nothing queued points into the adapter's buffer after
// the return. Without a session or a frame it does nothing and still returns 0.
int HostSession::OnMessage(bool isInd, unsigned int type, char* frame) {
    HostSession* self = g_session;
    if (self == nullptr || frame == nullptr) {
        return 0;
    }
    uint32_t length = 0;
    // memcpy reads the length without requiring the frame to be aligned for a uint32_t. The value
    // is taken in the machine's own byte order.
    std::memcpy(&length, frame + 4, sizeof(length));
    HostMessage msg{isInd, type, std::string(frame + kFrameHeader, length)};
    self->m_transcript.Line("callback", std::string(isInd ? "IND " : "RSP ") + Hex(type) + " " +
                                            ShortText(msg.payload.data(), msg.payload.size()));
    self->m_transcript.CountCallback();
    {
        // The lock covers just the queue. The transcript line is written before it is taken, so
        // the message is logged before a waiting Request can pick it up and log its check.
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_messages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int HostSession::OnInternalMessage(BSP_Payload& payload) {
    HostSession* self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Line("callback", "radio state " + std::to_string(payload.value));
    self->m_transcript.CountCallback();
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        // Only the latest state is kept. A waiter compares against this value, so a state that is
        // replaced before the waiter wakes goes unseen.
        self->m_radioState = payload.value;
    }
    self->m_cond.notify_all();
    return 0;
}

// Removes the oldest queued message of the given type and copies it to *out. Messages of other
// types stay queued for later waits, so arrival order between types does not matter. On a timeout
// *out is left as it was.
bool HostSession::WaitMessage(uint32_t type, HostMessage* out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    bool found = false;
    // The predicate runs before the first sleep, so a response that arrived before this call is
    // found at once. It runs with m_lock held, which makes searching and erasing the queue one
    // step with respect to the callbacks.
    m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
            if (it->type == type) {
                *out = *it;
                m_messages.erase(it);
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool HostSession::WaitRadioState(int state, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_radioState == state; });
}

// The adapter call is an argument, so it has already returned when this body starts and its
// response may already be queued. That is why responses are held in a queue and not just
// signalled.
void HostSession::Request(const std::string& call, int result, uint32_t responseType,
                          const std::string& mustContain) {
    // A refused request is not expected to answer, so the wait of up to 5 seconds is skipped.
    if (!m_transcript.Step(call, result, BSP_SUCCESS)) {
        return;
    }
    HostMessage msg;
    const bool arrived = WaitMessage(responseType, &msg, kAnswerTimeoutMs);
    m_transcript.Check("response " + Hex(responseType) + " reached the host callback",
                       arrived && msg.payload.find(mustContain) != std::string::npos,
                       arrived ? "contains \"" + mustContain + "\"" : "none arrived");
}

// Returns false if any step failed. A missing adapter ends it at once, because everything after
// that goes through m_tt.
bool HostSession::StartUp() {
    m_transcript.Section("TT start-up");
    m_tt = bspserv::TTAdaptee::GetInstance();
    m_transcript.Check("TTAdaptee::GetInstance()", m_tt != nullptr);
    if (m_tt == nullptr) {
        return false;
    }
    bool ok = m_transcript.Step("PreInit()", m_tt->PreInit(), BSP_SUCCESS);
    // The &= operator does not short-circuit, so later steps still run after a failure and the
    // transcript shows the result of each. The receive loop below starts only if all of them
    // succeeded.
    ok &= m_transcript.Step("Init()", m_tt->Init(), BSP_SUCCESS);
    ok &= m_transcript.Step("PostInit()", m_tt->PostInit(), BSP_SUCCESS);
    ok &= m_transcript.Step("SetFsmHandleMsgFn(OnMessage, OnInternalMessage)",
                            m_tt->SetFsmHandleMsgFn(OnMessage, OnInternalMessage), BSP_SUCCESS);
    ok &= m_transcript.Step("RegSigHandler(TTChipPowerOnSigHandler)",
                            m_tt->RegSigHandler(bspserv::TTAdaptee::TTChipPowerOnSigHandler),
                            BSP_SUCCESS);
    m_tt->SetSlotId(kSlot);
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    m_transcript.Call("SetState(1)", "");

    timespec begin{};
    // The monotonic clock keeps the durations right even if the wall time is changed during
    // start-up.
    clock_gettime(CLOCK_MONOTONIC, &begin);
    ok &= m_transcript.Step("StartProtocolStackProc()", m_tt->StartProtocolStackProc(), BSP_SUCCESS);
    // Kept in a variable because the power-on record below reuses this result as its error code.
    const int up = m_tt->WaitTTProtocalStackOnSync();
    ok &= m_transcript.Step("WaitTTProtocalStackOnSync()", up, BSP_SUCCESS);
    timespec stackUp{};
    clock_gettime(CLOCK_MONOTONIC, &stackUp);
    // If the receiver is never started, linkUp stays equal to stackUp and the record shows no time
    // spent on the link.
    timespec linkUp = stackUp;

    if (ok) {
        const int seq = m_tt->RequestRcvThreadSeqNum();
        m_transcript.Call("RequestRcvThreadSeqNum()", std::to_string(seq));
        // The sequence number is requested before the thread exists and captured by value, so the
        // loop runs with exactly the number that was logged.
        m_receiver = std::thread([this, seq] {
            // The start-up signal has come; any later one belongs to a host thread.
            BlockStartSignalOnThisThread();
            m_tt->TTRecvThreadHandler(seq);
        });
        // Tells ShutDown that there is a thread to join; joining a std::thread that was never
        // started throws.
        m_receiving = true;
        m_transcript.Call("TTRecvThreadHandler(" + std::to_string(seq) + ") on its own thread", "");
        ok &= m_transcript.Check("radio state 1 reported",
                                 WaitRadioState(SAT_RADIO_STATE_ON, kLinkTimeoutMs));
        // Read whether or not the radio state came, so a wait that timed out is recorded as a link
        // time of about 10 seconds.
        clock_gettime(CLOCK_MONOTONIC, &linkUp);
        m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
        m_transcript.Call("SetState(3)", "");
    }

    // The host records every power-on, failed ones included.
    bspserv::MSG_POWER_ON_INFO info{ok ? BSP_SUCCESS : (up != BSP_SUCCESS ? up : BSP_ERR_FAILED),
                                    TimeDiff(&stackUp, &begin), TimeDiff(&linkUp, &stackUp),
                                    m_tt->GetState(), m_tt->GetRadioState()};
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_ON, kSlot, &info);
    m_transcript.Call("FtrFaultHandleMsg(FTR_POWER_ON)", "");
    m_records.Drain();
    return ok;
}

// Needs the adapter that StartUp obtained. Failed checks do not stop it; a failed step only skips
// the checks that depend on its output.
void HostSession::RunSession() {
    m_transcript.Section("indication filter, registration and signal");
    m_transcript.Step("HandleSetIndFilter(0, 3)", m_tt->HandleSetIndFilter(kSlot, 3), BSP_SUCCESS);
    HostMessage msg;
    // One filter call brings two responses, so Request, which waits for one, does not fit. The two
    // may arrive in either order; each has its own 5 second limit, and the second wait is skipped
    // if the first fails.
    m_transcript.Check("responses 0x10505 and 0x10522 reached the host callback",
                       WaitMessage(0x10505, &msg, kAnswerTimeoutMs) &&
                           WaitMessage(0x10522, &msg, kAnswerTimeoutMs));
    Request("HandleGetRegistrationState(0)", m_tt->HandleGetRegistrationState(kSlot), 0x10532,
            "+CREG");
    Request("HandleGetSignalStrength(0)", m_tt->HandleGetSignalStrength(kSlot), 0x10512, "+CESQ");
    Request("HandleGetStackVer(0)", m_tt->HandleGetStackVer(kSlot), 0x10502);

    m_transcript.Section("a call");
    Request("HandleDial(0, \"12345\")", m_tt->HandleDial(kSlot, "12345"), 0x10302);
    Request("HandleStartDtmf(0, \"5\")", m_tt->HandleStartDtmf(kSlot, "5"), 0x10308);
    Request("HandleStopDtmf(0)", m_tt->HandleStopDtmf(kSlot), 0x1030a);
    Request("HandleGetCurrentCalls(0)", m_tt->HandleGetCurrentCalls(kSlot), 0x10332);
    Request("HandleHangupCall(0)", m_tt->HandleHangupCall(kSlot), 0x10322);

    m_transcript.Section("a short message");
    Request("HandleSendSms(0, <40-digit PDU>)", m_tt->HandleSendSms(kSlot, kSmsPdu), 0x10402);

    m_transcript.Section("RF tests");
    m_transcript.Step("TxPowerOn()", m_tt->TxPowerOn(), BSP_SUCCESS);
    // Starts at a value that the check below rejects, so a call that reports success without
    // writing a power is caught. The rssi of 0 further down works the same way.
    float txPower = 0.0f;
    if (m_transcript.Step("GetTxPower(&power)", m_tt->GetTxPower(&txPower), BSP_SUCCESS)) {
        m_transcript.Check("tx power read back", txPower > 0.0f, std::to_string(txPower) + " dBm");
    }
    m_transcript.Step("TxRxPowerOff()", m_tt->TxRxPowerOff(), BSP_SUCCESS);
    m_transcript.Step("RxPowerOn()", m_tt->RxPowerOn(), BSP_SUCCESS);
    int rssi = 0;
    if (m_transcript.Step("GetRssi(&rssi)", m_tt->GetRssi(&rssi), BSP_SUCCESS)) {
        m_transcript.Check("rssi read back", rssi < 0, std::to_string(rssi) + " dBm");
    }
    m_transcript.Step("TxRxPowerOff()", m_tt->TxRxPowerOff(), BSP_SUCCESS);

    m_transcript.Section("CP self-test");
    // A marker that is neither empty nor "success". It is set again before each call, so text left
    // by the previous call cannot pass for a new answer.
    std::string text = "<unset>";
    if (m_transcript.Step("StartCpTest(&text)", m_tt->StartCpTest(&text), BSP_SUCCESS)) {
        m_transcript.Check("start result text", text == "success", text);
    }
    text = "<unset>";
    if (m_transcript.Step("GetCpTestResult(&text)", m_tt->GetCpTestResult(&text), BSP_SUCCESS)) {
        m_transcript.Check("self-test result text", !text.empty() && text != "<unset>", text);
    }
    text = "<unset>";
    if (m_transcript.Step("StopCpTest(&text)", m_tt->StopCpTest(&text), BSP_SUCCESS)) {
        m_transcript.Check("stop result text", text == "success", text);
    }

    m_transcript.Section("AT pass-through");
    std::string answer;
    if (m_transcript.Step("HandleSendAtMsg(\"AT+CGMR\", answer)",
                          m_tt->HandleSendAtMsg("AT+CGMR", answer), BSP_SUCCESS)) {
        m_transcript.Check("answer text", answer.find("OK") != std::string::npos,
                           ShortText(answer.data(), answer.size()));
    }
}

// Runs one typed line through the same adapter calls as the scripted session. An unknown word,
// "help" or a line of blanks prints the command list.
void HostSession::RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string arg;
    // Takes the rest of the line after the blanks that follow the command, keeping inner spaces:
    // "at AT+CGMR" gives cmd "at" and arg "AT+CGMR". With nothing after the command, arg stays
    // empty.
    std::getline(in >> std::ws, arg);
    if (cmd == "dial") {
        Request("HandleDial(0, \"" + arg + "\")", m_tt->HandleDial(kSlot, arg), 0x10302);
    } else if (cmd == "accept") {
        Request("HandleAcceptCall(0)", m_tt->HandleAcceptCall(kSlot), 0x10312);
    } else if (cmd == "hangup") {
        Request("HandleHangupCall(0)", m_tt->HandleHangupCall(kSlot), 0x10322);
    } else if (cmd == "dtmf") {
        Request("HandleStartDtmf(0, \"" + arg + "\")", m_tt->HandleStartDtmf(kSlot, arg), 0x10308);
    } else if (cmd == "sms") {
        // Without an argument the built-in PDU is sent, so "sms" alone is enough.
        Request("HandleSendSms(0, <PDU>)", m_tt->HandleSendSms(kSlot, arg.empty() ? kSmsPdu : arg),
                0x10402);
    } else if (cmd == "creg") {
        Request("HandleGetRegistrationState(0)", m_tt->HandleGetRegistrationState(kSlot), 0x10532);
    } else if (cmd == "cesq") {
        Request("HandleGetSignalStrength(0)", m_tt->HandleGetSignalStrength(kSlot), 0x10512);
    } else if (cmd == "ver") {
        Request("HandleGetStackVer(0)", m_tt->HandleGetStackVer(kSlot), 0x10502);
    } else if (cmd == "at") {
        std::string answer;
        m_transcript.Step("HandleSendAtMsg(\"" + arg + "\", answer)",
                          m_tt->HandleSendAtMsg(arg, answer), BSP_SUCCESS);
        m_transcript.Line("answer", ShortText(answer.data(), answer.size(), 200));
    } else if (cmd == "txon") {
        m_transcript.Step("TxPowerOn()", m_tt->TxPowerOn(), BSP_SUCCESS);
    } else if (cmd == "rxon") {
        m_transcript.Step("RxPowerOn()", m_tt->RxPowerOn(), BSP_SUCCESS);
    } else if (cmd == "rfoff") {
        m_transcript.Step("TxRxPowerOff()", m_tt->TxRxPowerOff(), BSP_SUCCESS);
    } else if (cmd == "txpower") {
        float power = 0.0f;
        m_transcript.Step("GetTxPower(&power)", m_tt->GetTxPower(&power), BSP_SUCCESS);
        m_transcript.Line("value", std::to_string(power));
    } else if (cmd == "rssi") {
        int rssi = 0;
        m_transcript.Step("GetRssi(&rssi)", m_tt->GetRssi(&rssi), BSP_SUCCESS);
        m_transcript.Line("value", std::to_string(rssi));
    } else if (cmd == "cptest") {
        std::string text;
        m_transcript.Step("GetCpTestResult(&text)", m_tt->GetCpTestResult(&text), BSP_SUCCESS);
        m_transcript.Line("value", text);
    } else if (cmd == "session") {
        RunSession();
    } else {
        std::cout << "commands: dial <number> | accept | hangup | dtmf <c> | sms [pdu] | creg |"
                     " cesq | ver | at <command> | txon | rxon | rfoff | txpower | rssi |"
                     " cptest | session | quit"
                  << std::endl;
    }
}

void HostSession::Interactive() {
    m_transcript.Section("interactive: one request per line, 'help' lists them, 'quit' ends");
    std::string line;
    // The comma operator prints and flushes the prompt before each read, and getline alone decides
    // whether to go on. End of input therefore ends the loop just as "quit" does.
    while (std::cout << "host> " << std::flush, std::getline(std::cin, line)) {
        if (line == "quit" || line == "exit") {
            break;
        }
        if (!line.empty()) {
            RunCommand(line);
        }
    }
}

// Takes the link down in the order the receiver thread needs: power off, reset the sequence
// number, end communication, join, and only then release the adapter. A repeated call, or one
// after a failed GetInstance(), writes just the section heading.
void HostSession::ShutDown() {
    m_transcript.Section("TT shut-down");
    if (m_tt == nullptr) {
        return;
    }
    timespec begin{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    m_transcript.Step("CpPowerOff(0)", m_tt->CpPowerOff(kSlot), BSP_SUCCESS);
    // Serves both as the checked result and as the result in the power-off record, whose duration
    // runs from before CpPowerOff() to the end of this wait.
    const int off = m_tt->WaitTTProtocalStackOffSync();
    m_transcript.Step("WaitTTProtocalStackOffSync()", off, BSP_SUCCESS);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    m_tt->SetState(bspserv::TT_SM_STATE_POWER_OFF);
    bspserv::MSG_POWER_OFF_INFO info{off, TimeDiff(&end, &begin), bspserv::TT_SM_STATE_POWER_OFF,
                                     m_tt->GetRadioState()};
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_OFF, kSlot, &info);
    m_transcript.Call("FtrFaultHandleMsg(FTR_POWER_OFF)", "");
    m_records.Drain();
    m_transcript.Step("StopProtocolStackProc()", m_tt->StopProtocolStackProc(), BSP_SUCCESS);
    const int seq = m_tt->ResetRcvThreadSeqNum();
    m_transcript.Call("ResetRcvThreadSeqNum()", std::to_string(seq));
    m_transcript.Step("CommunicationTerm()", m_tt->CommunicationTerm(), BSP_SUCCESS);
    if (m_receiving) {
        // Blocks until TTRecvThreadHandler() returns, with no time limit. It has to come before
        // Release(), because the thread is running a method of the adapter.
        m_receiver.join();
        m_receiving = false;
        m_transcript.Check("receive loop ended", true);
    }
    bspserv::TTAdaptee::Release();
    m_transcript.Call("TTAdaptee::Release()", "");
    // Marks the adapter as gone, so another ShutDown returns early and does not use the released
    // instance.
    m_tt = nullptr;
}

}  // namespace hostsim
