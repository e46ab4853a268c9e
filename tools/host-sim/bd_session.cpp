// The host hardware service's side of the BD adapter: the session's
// callbacks, its command table and its registration. The chip-service
// simulator (bd-service-sim) plays the chip service behind the three named
// pipes and the driver simulator (bd-driver-sim) plays "/dev/bd_chip", each
// as a process of its own; the stub chip service library is installed under
// the device root. bd_session.h lists the files of the other features.
#include "tools/host-sim/bd_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bd-service-sim/script.h"
#include "tools/host-sim/peer_paths.h"

namespace hostsim {

namespace bd {

// The text goes between the quotes as it is, without escapes.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Parsing stops at the first character that does not fit, so "5,1" gives 5.
int Int(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The bytes are parted by one space, with none in front: 13 00 00 00 for a four-byte request. No
// bytes give an empty string.
std::string HexBytes(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // Room for the space, two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%s%02x", i == 0 ? "" : " ", data[i]);
        out += hex;
    }
    return out;
}

// The two spaces after "in" are part of the log's format, and the checks compare text, so they
// must stay. For pipe lark_smc_wr and text A,3 the result is: in  lark_smc_wr "A,3"
std::string Wire(const char* pipe, const std::string& text) {
    return std::string("in  ") + pipe + " " + Quoted(text);
}

std::vector<std::string> Fields(const std::string& text, size_t keep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    // The size is tested before the read, so parsing ends as soon as `keep` fields are held.
    // Skipped empty fields do not count: "0,,RSMC" with keep 2 gives "0" and "RSMC".
    while (out.size() < keep && std::getline(in, field, ',')) {
        if (!field.empty()) {
            out.push_back(field);
        }
    }
    return out;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test.
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

}  // namespace bd

namespace {

// The callback's length is one less than the body's size, so the largest length accepted is 31.
constexpr int kEphBodyMax = 32;
constexpr char kDefaultRelayText[] = "$CCICA,0,00*7B";

// --- the simulator commands -----------------------------------------------

constexpr char kDriverPrefix[] = "driver ";

// The prefix ends in a space, so the bare word "driver" is no driver command and goes to the
// chip-service parser. The script check, the constructor and SimCommand all split by this test and
// must agree.
bool IsDriverCommand(const std::string& line) {
    return line.rfind(kDriverPrefix, 0) == 0;
}

bool IsInt(const std::string& word) {
    // strtoll would leave `end` on the terminating zero of an empty word, and the last test would
    // then accept it.
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older value would
    // spoil the test.
    errno = 0;
    (void)std::strtoll(word.c_str(), &end, 0);
    // The whole word must be used up. Base 0 takes decimal, 0x and leading-zero octal numbers, so
    // "0xC004620A" passes, while "08" stops at the 8 and fails.
    return errno == 0 && *end == '\0';
}

// "driver <command>" goes to the driver simulator (status, gpio, counters,
// disable, fail, raise); everything else is a chip-service script command.
bool CheckBdSimCommand(const std::string& line, std::string* why) {
    if (!IsDriverCommand(line)) {
        // Parsed for its verdict alone; the command is dropped, and the line itself is what
        // SimCommand later sends.
        bdsim::ScriptCommand command;
        return bdsim::ParseCommand(line, &command, why);
    }
    std::istringstream in(line.substr(sizeof(kDriverPrefix) - 1));
    std::string verb;
    in >> verb;
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    const struct {
        const char* verb;
        // The exact count of numbers the verb takes, not a minimum.
        size_t numbers;
        const char* usage;
    } kVerbs[] = {
        {"status", 1, "status N"},
        {"gpio", 3, "gpio INDEX STATUS EXTRA"},
        {"counters", 9, "counters W0 ... W8"},
        {"disable", 1, "disable N"},
        {"fail", 2, "fail 0xNUMBER ERRNO"},
    };
    // Handled apart from the table because its argument is a word, not a number.
    if (verb == "raise") {
        if (words.size() == 1 && (words[0] == "process" || words[0] == "thread")) {
            return true;
        }
        *why = "driver raise needs process or thread";
        return false;
    }
    for (const auto& v : kVerbs) {
        if (verb != v.verb) {
            continue;
        }
        // The count is judged first and each word can then only turn the verdict to false: "gpio 5
        // 1" fails on the count, "gpio 5 x 0" on its second word.
        bool numbers = words.size() == v.numbers;
        for (const std::string& w : words) {
            numbers = numbers && IsInt(w);
        }
        if (!numbers) {
            *why = std::string("driver ") + v.verb + " needs " + v.usage;
        }
        // The verb was found, so the verdict is final and the message for unknown commands below
        // is not reached.
        return numbers;
    }
    *why = "unknown driver command '" + verb + "' (status, gpio, counters, disable, fail, raise)";
    return false;
}

// --- the session ----------------------------------------------------------

// Held by a callback for as long as it uses the session, and by the session
// as it leaves: a callback the library makes on one of its own threads during
// the shut-down finds the whole session or none.
bsp::Mutex g_sessionLock;
// The callbacks are static and receive no session argument, so this pointer is their way to it.
// The constructor sets it and the destructor clears it.
BdSession* g_session GUARDED_BY(g_sessionLock) = nullptr;

// One host command: what the script checker and --help see, and the step.
const HostCommand<BdSession> kCommands[] = {
    {{"relay", "[text]", ArgUse::kOptional,
      "HandleData: host data to the service library, its answer back through NotifyMsg"},
     [](BdSession& s, const std::string& arg) { s.Relay(arg.empty() ? kDefaultRelayText : arg); }},
    {{"poweron", "", ArgUse::kNone, "SendPowerOn: \"A,2\", the pipes, the chip's \"$SMENB,OK,0\""},
     [](BdSession& s, const std::string&) { s.PowerOn(); }},
    {{"poweroff", "", ArgUse::kNone, "SendPowerOff: \"$SMENB,0,1\", \"A,3\", the pipes closed"},
     [](BdSession& s, const std::string&) { s.PowerOff(); }},
    {{"disable", "", ArgUse::kNone, "DisableBdChip: the driver's disable, the power-down callback"},
     [](BdSession& s, const std::string&) { s.Disable(); }},
    {{"factory", "<command> [arg] [= answer]", ArgUse::kRequired,
      "bd-factory: one command on the factory socket (start, stop, diag, query, rx-times, "
      "nv-write, nv-read, nv-check, gpio-read, gpio-write, raw), its answer checked"},
     [](BdSession& s, const std::string& arg) { s.Factory(arg); }},
    {{"txon", "[value]", ArgUse::kOptional,
      "TxPowerOn, or TxPowerOnWithValue: \"$SMTXE\", then the burst"},
     [](BdSession& s, const std::string& arg) { s.TxOn(arg); }},
    {{"txresult", "", ArgUse::kNone,
      "GetResult: the burst's answer, sum / count - mNvPdet, read back"},
     [](BdSession& s, const std::string&) { s.TxResult(); }},
    {{"rxpower", "", ArgUse::kNone,
      "RxPowerOn: the receiver on, its C/N0 read back, the receiver off"},
     [](BdSession& s, const std::string&) { s.RxPower(); }},
    {{"cptest", "", ArgUse::kNone,
      "StartCpTest, GetCpTestResult, RestoreCpTest: eight off-on cycles (about 90 s)"},
     [](BdSession& s, const std::string&) { s.CpTest(); }},
    {{"eph", "", ArgUse::kNone,
      "the ephemeris client's request to the host callback, a frame back to the client"},
     [](BdSession& s, const std::string&) { s.Ephemeris(); }},
    {{"rffe", "[status]", ArgUse::kOptional,
      "SIGUSR2 from the driver with this front-end status (1: powered off, the event record)"},
     [](BdSession& s, const std::string& arg) { s.FrontEnd(arg.empty() ? 1 : bd::Int(arg)); }},
};

}  // namespace

// Sorts the start commands by the peer they are meant for and makes the session visible to the
// callbacks as its last act.
BdSession::BdSession(SessionContext& context)
    : Session(context),
      m_root(context.root),
      m_servicePath(context.simPath.empty() ? PeerPath("bd-service-sim") : context.simPath),
      m_driverPath(PeerPath("bd-driver-sim")),
      m_toolPath(PeerPath("bd-factory")),
      m_ephClientPath(PeerPath("eph-client-sim")),
      m_library(context.transcript, context.root + bd::kLibraryLog) {
    UseCommands(this, kCommands);
    for (const std::string& c : context.simCommands) {
        if (IsDriverCommand(c)) {
            // sizeof counts the terminating zero, hence the minus one: "driver gpio 5 1 0" is kept
            // as "gpio 5 1 0", the form the driver simulator is told.
            m_driverCommands.push_back(c.substr(sizeof(kDriverPrefix) - 1));
        } else {
            m_serviceCommands.push_back(c);
        }
    }
    // Published after the command lists are filled, so a callback that finds the session finds its
    // members constructed.
    const bsp::MutexGuard session(g_sessionLock);
    g_session = this;
}

BdSession::~BdSession() {
    {
        // Waits for a callback in flight; later ones find no session.
        const bsp::MutexGuard session(g_sessionLock);
        g_session = nullptr;
    }
    // The peers are stopped with the session lock released, so a callback that was waiting for it
    // can enter, find no session and return.
    m_ephClient.Stop();
    m_service.Stop();
    m_driver.Stop();
}

// --- callbacks: the library calls them on its threads ----------------------

int BdSession::OnMessage(int code, const char* text) {
    // Held to the end of the callback, which keeps the session alive meanwhile. The callbacks take
    // this lock first and m_lock second; code that holds m_lock must not ask for this one.
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    // The text is valid during the call only.
    BdHostMessage msg{code, text != nullptr ? text : "", static_cast<pid_t>(gettid())};
    // Logged before the message is moved into the queue, since its text is gone from `msg`
    // afterwards.
    self->m_transcript.Callback("message " + std::to_string(code) + " " +
                                ShortText(msg.text.data(), msg.text.size()));
    {
        // Held for the push alone and released before the notification, so a woken waiter does not
        // run into a lock still held here.
        bsp::MutexGuard lock(self->m_lock);
        self->m_messages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnEphMessage(int msgId, int msgLen, const char* body) {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    // The body holds msgLen + 1 bytes, at most 32, valid during the call only.
    BdEphMessage msg{msgId, msgLen, "", static_cast<pid_t>(gettid())};
    // A length of 3 copies 4 bytes. A null body or a length outside 0 to 31 leaves the body empty,
    // but the message is still logged and queued, so a waiting step sees the call.
    if (body != nullptr && msgLen >= 0 && msgLen < kEphBodyMax) {
        msg.body.assign(body, static_cast<size_t>(msgLen) + 1);
    }
    self->m_transcript.Callback(
        "ephemeris msgId " + std::to_string(msgId) + " msgLen " + std::to_string(msgLen) +
        " body " + bd::HexBytes(reinterpret_cast<const uint8_t*>(msg.body.data()), msg.body.size()));
    {
        bsp::MutexGuard lock(self->m_lock);
        self->m_ephMessages.push_back(std::move(msg));
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnPowerdown() {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Callback("power down");
    {
        bsp::MutexGuard lock(self->m_lock);
        // Counted rather than flagged, so that a second power-down stays distinguishable from the
        // first.
        ++self->m_powerdowns;
    }
    self->m_cond.notify_all();
    return 0;
}

int BdSession::OnRffeStatus(int status) {
    const bsp::MutexGuard session(g_sessionLock);
    BdSession* const self = g_session;
    if (self == nullptr) {
        return 0;
    }
    self->m_transcript.Callback("rf front-end status " + std::to_string(status));
    {
        bsp::MutexGuard lock(self->m_lock);
        // The calling thread's id goes along with the status, so that the step can tell the
        // adapter's thread from the host's.
        self->m_rffe.emplace_back(status, static_cast<pid_t>(gettid()));
    }
    self->m_cond.notify_all();
    return 0;
}

// Sends a line to the peer chosen by its prefix. TellDriver gets `why` to fill in itself; for the
// chip service the reason is set here.
bool BdSession::SimCommand(const std::string& line, std::string* why) {
    if (IsDriverCommand(line)) {
        return TellDriver(line.substr(sizeof(kDriverPrefix) - 1), why);
    }
    if (!m_service.Tell(line)) {
        *why = "the chip-service simulator is not running";
        return false;
    }
    return true;
}

namespace {

// The order matters. The first query comes before a start and expects ERROR; the later one expects
// the start's answer. nv-read returns what nv-write stored, without its first three fields, and
// the second gpio-read shows the level 0 just written. Each txresult uses the answer of the txon
// before it.
constexpr char kDefaultScript[] = R"(== host data through the service library
relay
relay $CCTXA,0000001,1,2,A4B0C8*6E
poweroff
== factory diagnostics through the factory tool
!factory query = ERROR
factory start = OK
factory query = $SMENB,OK,0\0
factory rx-times 2 = OK
sim answer "$SMSRX,1*" default pause 500 text "$SMSRX,OK,1,40.5,0,0" once
factory diag $SMSRX,1,2 = $SMSRX,OK,1,41.5,0,0\0$SMSRX,OK,1,40.5,0,0\0
factory diag $SMSRX,0,2 = $SMSRX,OK,1\0
factory nv-write 0,RSMC,140,1,-5,20,1,-300,9 = OK
factory nv-read 0,RSMC = 1,-5,20,1,-300,9
factory nv-check = OK
!factory nv-write 0,RSMC,140,1,-5,120,1,0,0 = NV_VALUE_INVAILD
!factory nv-write 0,RSMC,140,1,-5,20,1,-300 = ERROR
factory gpio-read 5 = 5,1,0
factory gpio-write 5,0 = OK
factory gpio-read 5 = 5,0,0
factory stop = OK
== RF tests
poweron
txon
txresult
txon -40
txresult
rxpower
== ephemeris relay
eph
== RF front-end
rffe 2
rffe 1
== power off
poweroff
)";

// The files the session depends on. A given simPath replaces the chip-service simulator alone, by
// the same rule as in the constructor; the two must name the same program.
std::vector<Need> BdNeeds(const std::string& simPath) {
    return {{simPath.empty() ? PeerPath("bd-service-sim") : simPath, "bd-service-sim"},
            {PeerPath("bd-factory"), "bd-factory"},
            {PeerPath("bd-driver-sim"), "bd-driver-sim"},
            {PeerPath("eph-client-sim"), "eph-client-sim"},
            {StandinPath("libsmc-service-main.so"), "smc-service-main"}};
}

// Ties the pieces above together: the command table, the default script, the check for simulator
// commands and the function that creates the session.
const SessionType kBdSession = {
    "bd",
    20,
    "the BD adapter against the chip-service and driver simulators (bd-service-sim, "
    "bd-driver-sim), the stub service library, the factory tool (bd-factory) and the "
    "ephemeris client simulator (eph-client-sim)",
    SpecsFor<kCommands>,
    kDefaultScript,
    "a bd-service-sim script command (sim/bd-service-sim/README.md), or 'driver <command>' "
    "for bd-driver-sim (status, gpio, counters, disable, fail, raise)",
    CheckBdSimCommand,
    BdNeeds,
    Create<BdSession>,
};

}  // namespace
}  // namespace hostsim

// Used at global scope, which is why the name is qualified.
HOSTSIM_REGISTER_SESSION(hostsim::kBdSession)
