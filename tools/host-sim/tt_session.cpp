/*
 * Takes the TT adapter through a session: start-up, script commands from a table, and shut-down,
 * each reported as transcript steps. The adapter's callbacks are static functions without a
 * context argument, so they find the session through g_session, store what arrived under m_lock
 * and wake m_cond. Request makes a call and then waits for its responses among the stored
 * messages; Exchange is for calls that bring their answer back themselves. The waits also end when
 * the simulator has failed. StartUp obtains the adapter and starts the receive thread, and
 * ShutDown must join that thread before it releases the adapter.
 */
#include "tools/host-sim/tt_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "sim/tt-stack-sim/script.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/record_watcher.h"

namespace hostsim {
namespace {

// The session the callbacks belong to, null when there is none. It has room for one: constructing
// another session replaces it.
std::atomic<TtSession*> g_session{nullptr};

constexpr int kSlot = 0;
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kLinkTimeoutMs = 10000;
constexpr int kStackGoneTimeoutMs = 5000;
constexpr int kSentFrameWaitMs = 1000;
// Bytes before the payload in a frame. The length field at offset 4 counts the payload alone,
// without these.
constexpr uint32_t kFrameHeader = 12;

// A 48-digit SMS PDU, as a host sends it.
constexpr char kSmsPdu[] = "0011000B915121551532F40000AA0AE8329BFD4697D9EC37";

// Lower-case digits without padding, such as "0x1030a". NoResponse searches the wire lines for
// this form, so it must stay the same as in the simulator's frame log.
std::string Hex(uint32_t type) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", type);
    return buf;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", value);
    return buf;
}

// The protocol-stack simulator: the one given, else the one beside this
// program.
std::string StackSimPath(const std::string& given) {
    return given.empty() ? PeerPath("tt-stack-sim") : given;
}

// Each command gets a "-c" of its own: two commands give "--root", the root, "-c", the first,
// "-c", the second.
std::vector<std::string> StackSimArgs(const SessionContext& context) {
    std::vector<std::string> args = {"--root", context.root};
    for (const std::string& command : context.simCommands) {
        args.push_back("-c");
        args.push_back(command);
    }
    return args;
}

// An empty `want` accepts any text but an empty one; otherwise the text must match exactly, so
// "success" with a newline after it fails.
void ResultText(TtSession& s, const std::string& what, const std::string& text,
                const std::string& want) {
    s.Log().Check(what, want.empty() ? !text.empty() : text == want, Quoted(text),
                  want.empty() ? "a text" : Quoted(want));
}

// Each entry holds a command's name, argument rule and help text beside the code that runs it. The
// response types given to Request must be the request's type plus one, since NoResponse looks for
// the request at type - 1: for 0x10302 it looks for 0x10301.
const HostCommand<TtSession> kCommands[] = {
    {{"indfilter", "<filter>", ArgUse::kNumber,
      "HandleSetIndFilter: indication filter; responses 0x10505 and 0x10522"},
     [](TtSession& s, const std::string& arg) {
         // Base 0 takes the base from the prefix: "0x1f" gives 31 and "010" gives 8. std::stoi
         // throws on text that does not start with a number.
         const int filter = std::stoi(arg, nullptr, 0);
         // Both responses are needed to pass. They may arrive in either order, as the stored
         // messages are searched by type.
         s.Request(
             "HandleSetIndFilter", {"0", arg},
             [&] { return s.Tt().HandleSetIndFilter(kSlot, filter); }, {0x10505, 0x10522}, "OK");
     }},
    {{"creg", "", ArgUse::kNone, "HandleGetRegistrationState: response 0x10532 with +CREG"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleGetRegistrationState", {"0"},
             [&] { return s.Tt().HandleGetRegistrationState(kSlot); }, {0x10532}, "+CREG");
     }},
    {{"cesq", "", ArgUse::kNone, "HandleGetSignalStrength: response 0x10512 with +CESQ"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleGetSignalStrength", {"0"},
             [&] { return s.Tt().HandleGetSignalStrength(kSlot); }, {0x10512}, "+CESQ");
     }},
    {{"ver", "", ArgUse::kNone, "HandleGetStackVer: response 0x10502"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleGetStackVer", {"0"}, [&] { return s.Tt().HandleGetStackVer(kSlot); }, {0x10502},
             "OK");
     }},
    {{"dial", "<number>", ArgUse::kRequired, "HandleDial: response 0x10302"},
     [](TtSession& s, const std::string& arg) {
         s.Request(
             "HandleDial", {"0", Quoted(arg)}, [&] { return s.Tt().HandleDial(kSlot, arg); },
             {0x10302}, "OK");
     }},
    {{"accept", "", ArgUse::kNone, "HandleAcceptCall: response 0x10312"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleAcceptCall", {"0"}, [&] { return s.Tt().HandleAcceptCall(kSlot); }, {0x10312},
             "OK");
     }},
    {{"dtmf", "<char>", ArgUse::kRequired, "HandleStartDtmf: response 0x10308"},
     [](TtSession& s, const std::string& arg) {
         s.Request(
             "HandleStartDtmf", {"0", Quoted(arg)},
             [&] { return s.Tt().HandleStartDtmf(kSlot, arg); }, {0x10308}, "OK");
     }},
    {{"stopdtmf", "", ArgUse::kNone, "HandleStopDtmf: response 0x1030a"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleStopDtmf", {"0"}, [&] { return s.Tt().HandleStopDtmf(kSlot); }, {0x1030a}, "OK");
     }},
    {{"clcc", "", ArgUse::kNone, "HandleGetCurrentCalls: response 0x10332"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleGetCurrentCalls", {"0"}, [&] { return s.Tt().HandleGetCurrentCalls(kSlot); },
             {0x10332}, "OK");
     }},
    {{"hangup", "", ArgUse::kNone, "HandleHangupCall: response 0x10322"},
     [](TtSession& s, const std::string&) {
         s.Request(
             "HandleHangupCall", {"0"}, [&] { return s.Tt().HandleHangupCall(kSlot); }, {0x10322},
             "OK");
     }},
    {{"sms", "[pdu]", ArgUse::kOptional,
      "HandleSendSms (a 48-digit PDU by default): response 0x10402"},
     [](TtSession& s, const std::string& arg) {
         // The step shows the number of digits in place of the PDU, "<48-digit PDU>" for the
         // default one.
         const std::string pdu = arg.empty() ? kSmsPdu : arg;
         s.Request(
             "HandleSendSms", {"0", "<" + std::to_string(pdu.size()) + "-digit PDU>"},
             [&] { return s.Tt().HandleSendSms(kSlot, pdu); }, {0x10402}, "OK");
     }},
    {{"txon", "", ArgUse::kNone, "TxPowerOn: the RF transmit test on"},
     [](TtSession& s, const std::string&) {
         s.Exchange(
             "TxPowerOn", {}, [&] { return s.Tt().TxPowerOn(); }, nullptr);
     }},
    {{"txpower", "", ArgUse::kNone, "GetTxPower: the measured power, above 0 dBm"},
     [](TtSession& s, const std::string&) {
         // Starts at a value the check refuses, so a call that reports success without writing a
         // power still fails the step.
         float power = 0.0f;
         s.Exchange(
             "GetTxPower", {"&power"}, [&] { return s.Tt().GetTxPower(&power); },
             [&] {
                 s.Log().Check("tx power read back", power > 0.0f, Number(power) + " dBm",
                               "a power above 0 dBm");
             });
     }},
    {{"rxon", "", ArgUse::kNone, "RxPowerOn: the RF receive test on"},
     [](TtSession& s, const std::string&) {
         s.Exchange(
             "RxPowerOn", {}, [&] { return s.Tt().RxPowerOn(); }, nullptr);
     }},
    {{"rssi", "", ArgUse::kNone, "GetRssi: the measured RSSI, below 0 dBm"},
     [](TtSession& s, const std::string&) {
         // As with the power, 0 fails the check, so a result that was not written does not pass.
         int rssi = 0;
         s.Exchange(
             "GetRssi", {"&rssi"}, [&] { return s.Tt().GetRssi(&rssi); },
             [&] {
                 s.Log().Check("rssi read back", rssi < 0, std::to_string(rssi) + " dBm",
                               "an RSSI below 0 dBm");
             });
     }},
    {{"rfoff", "", ArgUse::kNone, "TxRxPowerOff: the RF tests off"},
     [](TtSession& s, const std::string&) {
         s.Exchange(
             "TxRxPowerOff", {}, [&] { return s.Tt().TxRxPowerOff(); }, nullptr);
     }},
    {{"cpstart", "", ArgUse::kNone, "StartCpTest: the CP self-test starts, \"success\""},
     [](TtSession& s, const std::string&) {
         // Both lambdas use this variable by reference. That holds because Exchange runs them
         // before it returns.
         std::string text;
         s.Exchange(
             "StartCpTest", {"&text"}, [&] { return s.Tt().StartCpTest(&text); },
             [&] { ResultText(s, "start result text", text, "success"); });
     }},
    {{"cptest", "", ArgUse::kNone, "GetCpTestResult: the self-test result text"},
     [](TtSession& s, const std::string&) {
         // The wording of the result is left open: the empty `want` asks just for some text.
         std::string text;
         s.Exchange(
             "GetCpTestResult", {"&text"}, [&] { return s.Tt().GetCpTestResult(&text); },
             [&] { ResultText(s, "self-test result text", text, ""); });
     }},
    {{"cpstop", "", ArgUse::kNone, "StopCpTest: the CP self-test stops, \"success\""},
     [](TtSession& s, const std::string&) {
         std::string text;
         s.Exchange(
             "StopCpTest", {"&text"}, [&] { return s.Tt().StopCpTest(&text); },
             [&] { ResultText(s, "stop result text", text, "success"); });
     }},
    {{"at", "<command>", ArgUse::kRequired, "HandleSendAtMsg: AT pass-through, answer with OK"},
     [](TtSession& s, const std::string& arg) {
         std::string answer;
         s.Exchange(
             "HandleSendAtMsg", {Quoted(arg), "answer"},
             [&] { return s.Tt().HandleSendAtMsg(arg, answer); },
             [&] {
                 // "OK" may stand anywhere in the answer, as other text can come before it. The
                 // shown text is cut at 200 instead of the usual 60.
                 s.Log().Check("answer text", answer.find("OK") != std::string::npos,
                               ShortText(answer.data(), answer.size(), 200),
                               "an answer containing \"OK\"");
             });
     }},
};

// The scripted session: what a host does in a working day, one step each.
constexpr char kDefaultScript[] = R"(== indication filter, registration and signal
indfilter 3
creg
cesq
ver
== a call
dial 12345
dtmf 5
stopdtmf
clcc
hangup
== a short message
sms
== RF tests
txon
txpower
rfoff
rxon
rssi
rfoff
== CP self-test
cpstart
cptest
cpstop
== AT pass-through
at AT+CGMR
)";

// Parses the line without running it, with the same parser SimCommand uses; the parsed command is
// dropped and the verdict and reason are kept.
bool CheckStackCommand(const std::string& line, std::string* why) {
    ttsim::ScriptCommand command;
    return ttsim::ParseCommand(line, &command, why);
}

// Resolves the path as the constructor does, so the program looked for is the one that will be
// started.
std::vector<Need> TtNeeds(const std::string& simPath) {
    return {{StackSimPath(simPath), "tt-stack-sim"}};
}

const SessionType kTtSession = {
    "tt",
    10,
    "the TT adapter against the protocol-stack simulator (tt-stack-sim)",
    SpecsFor<kCommands>,
    kDefaultScript,
    "tt-stack-sim's script language (tt-stack-sim --help)",
    CheckStackCommand,
    TtNeeds,
    Create<TtSession>,
};

}  // namespace

TtSession::TtSession(SessionContext& context)
    : Session(context),
      m_platform(context.transcript, StackSimPath(context.simPath), StackSimArgs(context)) {
    UseCommands(this, kCommands);
    m_platform.SetOnFailure([this] {
        // Wakes a wait for a callback that can no longer come.
        { bsp::MutexGuard lock(m_lock); }
        // m_failed changes without m_lock. Taking the lock first means a waiter that has just
        // found StackFailed false is already asleep when the notification comes; without it the
        // wake-up could be lost and the wait would run to its timeout.
        m_cond.notify_all();
    });
    g_session = this;
}

// The receive thread and the platform's failure handler both use this object, so both are stopped
// before its members go. g_session is cleared last, when no callback from the receive thread can
// still need it.
TtSession::~TtSession() {
    if (m_receiver.joinable()) {
        m_receiver.join();
    }
    m_platform.Stop();
    g_session = nullptr;
}

int TtSession::OnMessage(bool isInd, unsigned int type, char* frame) {
    TtSession* self = g_session;
    if (self == nullptr || frame == nullptr) {
        return 0;
    }
    // The frame is valid only during the callback: copy what is needed.
    uint32_t length = 0;
    // Copied out with memcpy because a char buffer need not be aligned for a 32-bit read. With a
    // length of 6 the payload is bytes 12 to 17 of the frame.
    std::memcpy(&length, frame + 4, sizeof(length));
    HostMessage msg{isInd, type, std::string(frame + kFrameHeader, length)};
    // Written before the message is stored: once it is stored, the waiting step can wake and end,
    // and this line would fall outside it. It also keeps the transcript's lock from being taken
    // under m_lock.
    self->m_transcript.Callback(std::string(isInd ? "IND " : "RSP ") + Hex(type) + " " +
                                ShortText(msg.payload.data(), msg.payload.size()));
    {
        bsp::MutexGuard lock(self->m_lock);
        // Numbers rise in order of arrival, under the same lock as the push, so WaitArrival can
        // tell a new message from an old one of the same type.
        msg.number = ++self->m_arrived;
        self->m_messages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int TtSession::OnInternalMessage(BSP_Payload& payload) {
    TtSession* self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Callback("radio state " + std::to_string(payload.value));
    {
        bsp::MutexGuard lock(self->m_lock);
        // The last state is kept, not a queue, so WaitRadioState also succeeds when the report
        // came before the wait began.
        self->m_radioState = payload.value;
    }
    self->m_cond.notify_all();
    return 0;
}

// Takes the first message of the type out of the store, so it cannot answer a second wait. The
// search comes before the test for a failed stack: a response that arrived just before the
// simulator ended still counts.
bool TtSession::WaitMessage(uint32_t type, HostMessage* out, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    bool found = false;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        found = TakeFirst(
            m_messages, [type](const HostMessage& m) { return m.type == type; }, out);
        return found || m_platform.StackFailed();
    });
    // The result of wait_for would not do here, as the predicate is also true when the stack has
    // failed.
    return found;
}

// Waits for a message of the type numbered above `after` and leaves it stored. With `after` at 7,
// message 7 does not count and message 8 does. It is also true when the stack has failed, so true
// alone does not prove an arrival.
bool TtSession::WaitArrival(uint32_t type, uint64_t after, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    return m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        return std::any_of(
                   m_messages.begin(), m_messages.end(),
                   [&](const HostMessage& m) { return m.type == type && m.number > after; }) ||
               m_platform.StackFailed();
    });
}

bool TtSession::WaitRadioState(int state, int timeoutMs) {
    bsp::MutexGuard lock(m_lock);
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_lock.AssertHeld();
        return m_radioState == state || m_platform.StackFailed();
    });
    // Tested again because the wait may have ended through a failed stack or the timeout.
    return m_radioState == state;
}

// Finds how far a request got from the wire lines of the open step, so it must be called before
// End. For type 0x10302 a line starting "in  0x10301 " means the stack received the request, and
// one starting "out 0x10302 " that it answered.
std::string TtSession::NoResponse(uint32_t type) {
    const std::string within = "none within " + std::to_string(kAnswerTimeoutMs / 1000) + " s";
    if (m_platform.StackFailed()) {
        return "none (the protocol stack simulator has gone)";
    }
    // Brings in the frames the simulator has written but the transcript has not yet seen; without
    // it a request that did arrive could be reported as lost.
    m_transcript.Flush();
    bool asked = false;
    bool answered = false;
    for (const std::string& line : m_transcript.StepWire()) {
        // The space after the number keeps one type from matching a longer one that starts with
        // the same digits.
        asked |= line.rfind("in  " + Hex(type - 1) + " ", 0) == 0;
        answered |= line.rfind("out " + Hex(type) + " ", 0) == 0;
    }
    // Tested before `asked`, since an answered request has normally left both lines and the answer
    // is the later stage.
    if (answered) {
        return within + " (the stack answered, the message callback was not called)";
    }
    if (asked) {
        return within + " (the stack received " + Hex(type - 1) + " and did not answer)";
    }
    return within + " (the request " + Hex(type - 1) + " did not reach the stack)";
}

// Runs one call as a step, then checks that each listed response type arrives with `mustContain`
// in its payload. When the call itself fails there is nothing to wait for, and its return code
// alone decides the step.
void TtSession::Request(const std::string& call, std::vector<std::string> args,
                        const std::function<int()>& invoke, const std::vector<uint32_t>& responses,
                        const std::string& mustContain) {
    {
        // A late answer to an earlier request must not pass for this one's.
        bsp::MutexGuard lock(m_lock);
        for (uint32_t type : responses) {
            m_messages.erase(std::remove_if(m_messages.begin(), m_messages.end(),
                                            [type](const HostMessage& m) { return m.type == type; }),
                             m_messages.end());
        }
    }
    // The step is open before the call, so the frames and callbacks the call causes are listed
    // under it.
    m_transcript.Begin(call, std::move(args), m_expect);
    const int rc = invoke();
    m_transcript.Result(rc);
    if (rc == BSP_SUCCESS) {
        for (uint32_t type : responses) {
            const std::string what = "response " + Hex(type) + " reached the host callback";
            m_transcript.Waiting("response " + Hex(type) + " on the message callback");
            HostMessage msg;
            if (!WaitMessage(type, &msg, kAnswerTimeoutMs)) {
                m_transcript.Check(what, false, NoResponse(type), "a response");
                // No answer marks the session as stalled, unless the step was meant to fail.
                // Leaving the loop saves a further full wait: with both responses of indfilter
                // missing, the step waits 5 s and not 10.
                m_stalled |= m_expect != Expect::kFailure;
                break;
            }
            m_transcript.Check(what, msg.payload.find(mustContain) != std::string::npos,
                               ShortText(msg.payload.data(), msg.payload.size()),
                               "a payload containing " + Quoted(mustContain));
        }
    }
    m_transcript.End();
}

// Runs one call that blocks until it has its answer. `check` looks at what the call wrote, so it
// runs on success alone and before End, while its checks can still count for the step. A null
// `check` leaves the return code to decide.
void TtSession::Exchange(const std::string& call, std::vector<std::string> args,
                         const std::function<int()>& invoke, const std::function<void()>& check) {
    m_transcript.Begin(call, std::move(args), m_expect);
    m_transcript.Waiting("the answer (up to 20 s)");
    const int rc = invoke();
    m_transcript.Result(rc);
    if (rc == BSP_SUCCESS && check) {
        check();
    }
    // Other errors are answers of a kind and leave the session going; a timeout means that later
    // calls could each wait as long.
    if (rc == BSP_ERR_ANSWER_TIMEOUT && m_expect != Expect::kFailure) {
        m_stalled = true;
    }
    m_transcript.End();
}

bool TtSession::StartUp() {
    Transcript& t = m_transcript;
    // The watcher must be running before the adapter asks for the stack, as it is what launches
    // the simulator.
    m_platform.Start();
    t.Section("TT start-up");
    t.Begin("TTAdaptee::GetInstance", {}, Expect::kSuccess);
    m_tt = bspserv::TTAdaptee::GetInstance();
    t.Check("an instance", m_tt != nullptr, m_tt != nullptr ? "one" : "null", "an instance");
    t.End();
    if (m_tt == nullptr) {
        return false;
    }
    // `&=` runs the later steps even after a failure, so the account shows the outcome of each;
    // `ok` stays false once one has failed.
    bool ok = t.Step("PreInit", {}, [&] { return m_tt->PreInit(); });
    ok &= t.Step("Init", {}, [&] { return m_tt->Init(); });
    ok &= t.Step("PostInit", {}, [&] { return m_tt->PostInit(); });
    ok &= t.Step("SetFsmHandleMsgFn", {"OnMessage", "OnInternalMessage"},
                 [&] { return m_tt->SetFsmHandleMsgFn(OnMessage, OnInternalMessage); });
    // Must come before the stack is started: the simulator signals as soon as it listens, and the
    // default action of SIGUSR1 ends the process.
    ok &= t.Step("RegSigHandler", {"TTChipPowerOnSigHandler"},
                 [&] { return m_tt->RegSigHandler(bspserv::TTAdaptee::TTChipPowerOnSigHandler); });
    t.Call("SetSlotId", {std::to_string(kSlot)}, [&] {
        m_tt->SetSlotId(kSlot);
        return std::string();
    });
    t.Call("SetState", {"1"}, [&] {
        m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
        return std::string();
    });

    // The monotonic clock keeps the two durations right if the time of day is set meanwhile.
    timespec begin{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    ok &= t.Step("StartProtocolStackProc", {}, [&] { return m_tt->StartProtocolStackProc(); });
    t.Begin("WaitTTProtocalStackOnSync", {}, Expect::kSuccess);
    t.Waiting("the chip start-up signal SIGUSR1 (up to 20 s)");
    const int up = m_tt->WaitTTProtocalStackOnSync();
    t.Result(up);
    ok &= t.End();
    timespec stackUp{};
    clock_gettime(CLOCK_MONOTONIC, &stackUp);
    // Without a link this stays equal to stackUp, so the link time in the power-on record is zero.
    timespec linkUp = stackUp;

    if (ok) {
        int seq = 0;
        t.Call("RequestRcvThreadSeqNum", {}, [&] {
            seq = m_tt->RequestRcvThreadSeqNum();
            return std::to_string(seq);
        });
        t.Begin("TTRecvThreadHandler", {std::to_string(seq)}, Expect::kSuccess);
        t.Line("host", "the receive loop runs on a thread of its own");
        // The thread uses m_tt until its loop returns, so m_tt must stay valid until m_receiver
        // has been joined. The number it is given is the one ResetRcvThreadSeqNum withdraws at
        // shut-down.
        m_receiver = std::thread([this, seq] {
            // The start-up signal has come; any later one belongs to a host thread.
            BlockStartSignalOnThisThread();
            m_tt->TTRecvThreadHandler(seq);
        });
        t.Waiting("radio state 1 on the internal-message callback");
        const bool linked = WaitRadioState(SAT_RADIO_STATE_ON, kLinkTimeoutMs);
        t.Check("radio state 1 reported", linked, linked ? "1" : "none", "radio state 1");
        ok &= t.End();
        clock_gettime(CLOCK_MONOTONIC, &linkUp);
        t.Call("SetState", {"3"}, [&] {
            m_tt->SetState(bspserv::TT_SM_STATE_WORKING);
            return std::string();
        });
    }

    // The host records every power-on, failed ones included.
    bspserv::MSG_POWER_ON_INFO info{ok ? BSP_SUCCESS : (up != BSP_SUCCESS ? up : BSP_ERR_FAILED),
                                    TimeDiff(&stackUp, &begin), TimeDiff(&linkUp, &stackUp),
                                    m_tt->GetState(), m_tt->GetRadioState()};
    t.Begin("FtrFaultHandleMsg", {"FTR_POWER_ON"}, Expect::kNothing);
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_ON, kSlot, &info);
    t.End();
    return ok;
}

bool TtSession::SimCommand(const std::string& line, std::string* why) {
    // A frame sent to the adapter: its callback, if it has one, belongs to
    // this step. Frames that go to records or to no one have none; after a
    // short wait the step ends without it.
    ttsim::ScriptCommand parsed;
    std::string ignored;
    // A line that does not parse is still sent, so the reason for refusing it comes from the
    // simulator.
    const bool sends =
        ttsim::ParseCommand(line, &parsed, &ignored) && parsed.kind == ttsim::CommandKind::kSend;
    uint64_t before;
    {
        bsp::MutexGuard lock(m_lock);
        // Read before the command goes out: the callback may come before WaitArrival starts, and
        // it must still count as new.
        before = m_arrived;
    }
    if (!m_platform.Command(line, why)) {
        return false;
    }
    if (sends) {
        m_transcript.Waiting("a callback for " + Hex(parsed.type));
        // The result is left unused, since a frame without a callback is no failure.
        WaitArrival(parsed.type, before, kSentFrameWaitMs);
    }
    return true;
}

void TtSession::Flush() {
    m_platform.Sync();
}

// m_stalled covers a simulator that runs but gave no answer, StackFailed one that has exited.
bool TtSession::Stalled() {
    return m_stalled || m_platform.StackFailed();
}

// Undoes StartUp, going on through failed steps so that the thread, the adapter and the process
// are all dealt with. Without an adapter just the platform is left to stop.
void TtSession::ShutDown() {
    Transcript& t = m_transcript;
    t.Section("TT shut-down");
    if (m_tt == nullptr) {
        m_platform.Stop();
        return;
    }
    timespec begin{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    int sent = BSP_SUCCESS;
    t.Step("CpPowerOff", {std::to_string(kSlot)}, [&] { return sent = m_tt->CpPowerOff(kSlot); });
    // When the command could not be sent, its error code becomes the result in the power-off
    // record. No wait is made then, as it would run its full time for an answer to nothing.
    int off = sent;
    if (sent == BSP_SUCCESS) {
        t.Begin("WaitTTProtocalStackOffSync", {}, Expect::kSuccess);
        t.Waiting("the answer to AT+CFUN=4 (up to 20 s)");
        off = m_tt->WaitTTProtocalStackOffSync();
        t.Result(off);
        t.End();
    } else {
        t.Line("host", "no power-off command went out: WaitTTProtocalStackOffSync skipped");
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    t.Call("SetState", {"4"}, [&] {
        m_tt->SetState(bspserv::TT_SM_STATE_POWER_OFF);
        return std::string();
    });
    bspserv::MSG_POWER_OFF_INFO info{off, TimeDiff(&end, &begin), bspserv::TT_SM_STATE_POWER_OFF,
                                     m_tt->GetRadioState()};
    t.Begin("FtrFaultHandleMsg", {"FTR_POWER_OFF"}, Expect::kNothing);
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_OFF, kSlot, &info);
    t.End();
    t.Step("StopProtocolStackProc", {}, [&] { return m_tt->StopProtocolStackProc(); });
    // Retire the receive loop before the link closes under it.
    t.Call("ResetRcvThreadSeqNum", {}, [&] { return std::to_string(m_tt->ResetRcvThreadSeqNum()); });
    t.Step("CommunicationTerm", {}, [&] { return m_tt->CommunicationTerm(); });
    // The thread runs inside the adapter, so it has to end before Release. There is no thread to
    // join when start-up failed before the receive loop.
    if (m_receiver.joinable()) {
        t.Begin("JoinReceiveThread", {}, Expect::kSuccess);
        t.Waiting("TTRecvThreadHandler to return");
        m_receiver.join();
        t.Check("receive loop ended", true);
        t.End();
    }
    t.Call("TTAdaptee::Release", {}, [] {
        bspserv::TTAdaptee::Release();
        return std::string();
    });
    // A second ShutDown then takes the short way out at the top and does not use the released
    // adapter.
    m_tt = nullptr;
    t.Begin("WaitStackGone", {std::to_string(kStackGoneTimeoutMs / 1000) + " s"}, Expect::kSuccess);
    t.Waiting("the protocol stack process to end");
    // Comes before m_platform.Stop(), which would end the process itself: this checks that the
    // adapter's own shut-down was enough to stop it.
    const bool gone = m_platform.WaitStackGone(kStackGoneTimeoutMs);
    t.Check("protocol stack process stopped", gone, gone ? "stopped" : "still running",
            "stopped within " + std::to_string(kStackGoneTimeoutMs / 1000) + " s");
    t.End();
    m_platform.Stop();
}

}  // namespace hostsim

HOSTSIM_REGISTER_SESSION(hostsim::kTtSession)
