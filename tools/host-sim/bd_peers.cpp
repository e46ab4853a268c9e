// The BD session's peers: the chip-service simulator and the driver
// simulator as processes of their own, their logs brought into the
// transcript (a mark in the wire log, a probe request to the driver, so that
// every line a step caused is in before it ends) and the stub library's call
// log. No watchdog: the adapter bounds every wait on the chip service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/chip_driver.h"
#include "platform/device_path.h"
#include "tools/host-sim/bd_session.h"
#include "tools/host-sim/record_watcher.h"

namespace hostsim {

int32_t BdDriverRequest::Word(size_t index) const {
    int32_t w = 0;
    if (arg.size() >= (index + 1) * sizeof(w)) {
        std::memcpy(&w, arg.data() + index * sizeof(w), sizeof(w));
    }
    return w;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeerStartMs = 10000;
constexpr int kSyncMs = 5000;
constexpr int kLibraryLineMs = 1000;
// A request no driver knows: its line in the driver simulator's log comes
// after those of every request answered before it.
constexpr uint32_t kDriverProbe = 0xC00462FF;
constexpr char kSyncMark[] = "host-sim sync ";

// The driver's GPIO line for the factory tool, and the power-off counters:
// vdet, lrx max, min, sum, count, srx max, min, sum, count.
constexpr char kDriverGpio[] = "gpio 5 1 0";
constexpr char kDriverCounters[] = "counters 3 1200 -250 990 4 800 100 1500 3";

std::string Hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", value);
    return buf;
}

// --- the driver simulator's log -------------------------------------------

// Takes `word` and then a number in `base` from *at; false when either is
// not there.
bool TakeNumber(const char** at, const char* word, int base, long long* value) {
    const size_t n = std::strlen(word);
    if (std::strncmp(*at, word, n) != 0) {
        return false;
    }
    const char* start = *at + n;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(start, &end, base);
    if (end == start || errno != 0) {
        return false;
    }
    *at = end;
    return true;
}

bool ParseDriverRequest(const std::string& line, BdDriverRequest* out) {
    const char* at = line.c_str();
    long long number = 0;
    long long result = 0;
    long long error = 0;
    if (!TakeNumber(&at, "request 0x", 16, &number) || !TakeNumber(&at, " result ", 10, &result) ||
        !TakeNumber(&at, " error ", 10, &error) || std::strncmp(at, " arg", 4) != 0) {
        return false;
    }
    out->number = static_cast<uint32_t>(number);
    out->result = static_cast<int32_t>(result);
    out->error = static_cast<int32_t>(error);
    out->arg.clear();
    std::string hex(at + 4);
    hex.erase(0, hex.find_first_not_of(' '));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return false;
        }
        out->arg.push_back(
            static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

using bd::PdetArgument;
using bd::PidTidArgument;

std::string NoArgument(const BdDriverRequest&) {
    return "";
}
std::string GpioReadArgument(const BdDriverRequest& r) {
    return "line " + std::to_string(r.Word(0));
}
std::string GpioWriteArgument(const BdDriverRequest& r) {
    return "line " + std::to_string(r.Word(0)) + " to " + std::to_string(r.Word(1));
}

// The driver's requests: what each asks, and what it hands over.
struct DriverRequestKind {
    uint32_t number;
    const char* what;
    std::string (*argument)(const BdDriverRequest&);
};
const DriverRequestKind kDriverRequests[] = {
    {bd::kReqRffeStatus, "read the RF front-end status", NoArgument},
    {bd::kReqGpioRead, "read a GPIO", GpioReadArgument},
    {bd::kReqGpioWrite, "write a GPIO", GpioWriteArgument},
    {bd::kReqNvPdet, "hand over mNvPdet", PdetArgument},
    {bd::kReqPidTid, "register for SIGUSR2", PidTidArgument},
    {bd::kReqDmdRecord, "read the power-off counters", NoArgument},
    {bd::kReqDisable, "disable the chip", NoArgument},
};

// "0xC0046209 hand over mNvPdet: voc 7 -> 0"
std::string DescribeDriverRequest(const BdDriverRequest& r) {
    std::string text = Hex32(r.number) + " ";
    std::string argument;
    const DriverRequestKind* kind = nullptr;
    for (const DriverRequestKind& k : kDriverRequests) {
        if (k.number == r.number) {
            kind = &k;
        }
    }
    if (kind != nullptr) {
        text += kind->what;
        argument = kind->argument(r);
    } else {
        text += "unknown request";
        argument = bd::HexBytes(r.arg.data(), r.arg.size());
    }
    if (!argument.empty()) {
        text += ": " + argument;
    }
    text += " -> " + std::to_string(r.result);
    if (r.result < 0) {
        text += " (" + std::string(std::strerror(r.error)) + ")";
    }
    return text;
}

// The quoted texts of one wire line, unescaped (the wire log's escapes).
std::vector<std::string> QuotedTexts(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = line.find('"', i)) != std::string::npos) {
        std::string text;
        ++i;
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                if (e == 'x' && i + 2 < line.size()) {
                    text +=
                        static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    text += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
                }
            } else {
                text += line[i];
            }
            ++i;
        }
        out.push_back(text);
        ++i;
    }
    return out;
}

}  // namespace

namespace bd {

std::string PdetArgument(const BdDriverRequest& r) {
    int16_t voc = 0;
    if (r.arg.size() >= sizeof(voc)) {
        std::memcpy(&voc, r.arg.data(), sizeof(voc));  // little-endian, as on the phone
    }
    return "voc " + std::to_string(voc);
}
std::string PidTidArgument(const BdDriverRequest& r) {
    return "pid " + std::to_string(r.Word(0)) + ", tid " + std::to_string(r.Word(1));
}

}  // namespace bd

// --- the peers -------------------------------------------------------------

void BdSession::OnServiceLine(const std::string& line) {
    if (line.rfind(std::string("mark ") + kSyncMark, 0) == 0) {
        const uint64_t n = std::strtoull(line.c_str() + 5 + sizeof(kSyncMark) - 1, nullptr, 10);
        {
            bsp::MutexGuard lock(m_lock);
            m_marksSeen = std::max(m_marksSeen, n);
        }
        m_cond.notify_all();
        return;
    }
    m_transcript.Wire(line);
}

void BdSession::OnDriverLine(const std::string& line) {
    BdDriverRequest request;
    if (ParseDriverRequest(line, &request)) {
        if (request.number == kDriverProbe) {
            bsp::MutexGuard lock(m_lock);
            ++m_probesSeen;
        } else {
            m_transcript.Line("driver", DescribeDriverRequest(request));
            bsp::MutexGuard lock(m_lock);
            m_driverRequests.push_back(std::move(request));
        }
    } else if (line.rfind("listening ", 0) == 0) {
        // StartDriver waits for it with WaitLine; it is no command's reply.
        return;
    } else {
        bsp::MutexGuard lock(m_lock);
        m_driverReplies.push_back(line);
    }
    m_cond.notify_all();
}

void BdSession::PeerEnded(simcommon::PeerProcess& peer, const std::string& why) {
    m_transcript.PeerFailed("the " + peer.Name() + " " + why);
    { bsp::MutexGuard lock(m_lock); }
    m_cond.notify_all();
}

bool BdSession::TellDriver(const std::string& command, std::string* why) {
    {
        bsp::MutexGuard lock(m_lock);
        m_driverReplies.clear();
    }
    if (!m_driver.Tell(command)) {
        *why = "the driver simulator is not running";
        return false;
    }
    std::string reply;
    {
        bsp::MutexGuard lock(m_lock);
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
            m_lock.AssertHeld();
            return !m_driverReplies.empty() || !m_driver.Running();
        });
        if (!m_driverReplies.empty()) {
            reply = m_driverReplies.front();
        }
    }
    if (reply == "ok" || reply == "raised") {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "disable") {
            in >> m_disableAnswer;
        }
        return true;
    }
    *why = reply.empty() ? "the driver simulator did not answer" : reply;
    return false;
}

// A mark in the wire log comes after every line the simulator wrote for
// what it had read before it.
void BdSession::SyncService() {
    if (!m_service.Running()) {
        return;
    }
    const uint64_t n = ++m_marksSent;
    if (!m_service.Tell("mark \"" + std::string(kSyncMark) + std::to_string(n) + "\"")) {
        return;
    }
    bsp::MutexGuard lock(m_lock);
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
        m_lock.AssertHeld();
        return m_marksSeen >= n || !m_service.Running();
    });
}

// The driver simulator serves one request at a time and logs each before it
// reads the next: once the probe's line is in, so are all before it.
void BdSession::SyncDriver() {
    if (!m_driver.Running()) {
        return;
    }
    bsp::platform::ChipDriverNode node = bsp::platform::ChipDriverNode::Open(bd::kDriverNode);
    if (!node.Valid()) {
        return;
    }
    int32_t word = 0;
    (void)node.Request(kDriverProbe, &word, sizeof(word));
    const uint64_t n = ++m_probesSent;
    bsp::MutexGuard lock(m_lock);
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kSyncMs), [&] {
        m_lock.AssertHeld();
        return m_probesSeen >= n || !m_driver.Running();
    });
}

bool BdSession::WaitLibraryLine(const std::string& line) {
    return m_library.WaitFrom(
        m_stepLibrary, [&line](const std::string& l) { return l == line; }, kLibraryLineMs);
}

void BdSession::Flush() {
    SyncService();
    SyncDriver();
    m_library.Show();
}

bool BdSession::Stalled() {
    return m_stalled || m_service.Failed();
}

void BdSession::MarkStep() {
    m_stepLibrary = m_library.Size();
    bsp::MutexGuard lock(m_lock);
    m_stepDriver = m_driverRequests.size();
}

std::vector<BdDriverRequest> BdSession::StepDriver() {
    bsp::MutexGuard lock(m_lock);
    return std::vector<BdDriverRequest>(
        m_driverRequests.begin() + static_cast<std::ptrdiff_t>(m_stepDriver),
        m_driverRequests.end());
}

bool BdSession::StepWireHas(const std::string& line) {
    for (const std::string& l : m_transcript.StepWire()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

long BdSession::ChipStep(const std::string& call, std::vector<std::string> args,
                         const std::string& waiting, const std::function<long()>& invoke) {
    m_transcript.Begin(call, std::move(args), m_expect);
    MarkStep();
    if (!waiting.empty()) {
        m_transcript.Waiting(waiting);
    }
    // The adapter bounds every wait on the chip service itself; a step that
    // waited out its deadline with no answer at all marks the service as
    // stopped answering, and the rest of the script is skipped.
    const Clock::time_point start = Clock::now();
    const long rc = invoke();
    const bool waitedOut = Clock::now() - start >= kAnswerDeadline;
    m_transcript.Result(rc);
    Settle();
    if (waitedOut && !m_stalled && StepAnswers().empty()) {
        m_stalled = true;
        m_transcript.Note("the chip service stopped answering; " + call +
                          " ended at the adapter's 20-second deadline");
        m_transcript.Check("the chip service answered within 20 s", false,
                           "no answer before the adapter's deadline", "an answer");
    }
    return rc;
}

bool BdSession::StartDriver() {
    Transcript& t = m_transcript;
    t.Begin("bd-driver-sim", {"--socket", bd::kDriverNode}, Expect::kSuccess);
    t.Waiting("the driver simulator to listen");
    std::string why;
    m_driver.OnStdout([this](const std::string& line) { OnDriverLine(line); });
    m_driver.OnStderr([this](const std::string& line) { m_transcript.Line("driver", line); });
    m_driver.OnEnded([this](const std::string& w) { PeerEnded(m_driver, w); });
    const bool started = m_driver.Start(
        m_driverPath, {"--socket", bsp::platform::MapDevicePath(bd::kDriverNode)}, &why);
    if (!started) {
        t.PeerFailed(why);
    }
    const bool listening = started && !m_driver.WaitLine("listening ", kPeerStartMs).empty();
    t.Check(std::string("listening at ") + bd::kDriverNode, listening,
            listening ? "listening" : "not listening", "the driver simulator's socket");
    // The driver's own lines first; the commands given may change them.
    std::vector<std::string> commands = {kDriverGpio, kDriverCounters};
    commands.insert(commands.end(), m_driverCommands.begin(), m_driverCommands.end());
    for (const std::string& command : commands) {
        std::string refused;
        const bool ok = listening && TellDriver(command, &refused);
        t.Check("driver " + command, ok, ok ? "" : refused, ok ? "" : "ok");
    }
    return t.End();
}

bool BdSession::StartService() {
    Transcript& t = m_transcript;
    std::vector<std::string> args = {"--root", m_root, "--log", "--stdin"};
    for (const std::string& c : m_serviceCommands) {
        args.insert(args.end(), {"-c", c});
    }
    t.Begin("bd-service-sim", {"--root", "--log", "--stdin"}, Expect::kSuccess);
    t.Waiting("the chip-service simulator's pipes");
    for (const std::string& c : m_serviceCommands) {
        t.Line("setup", "chip service: " + c);
    }
    std::string why;
    m_service.OnStdout([this](const std::string& line) { OnServiceLine(line); });
    m_service.OnStderr([this](const std::string& line) { m_transcript.Line("service", line); });
    m_service.OnEnded([this](const std::string& w) { PeerEnded(m_service, w); });
    const bool started = m_service.Start(m_servicePath, args, &why);
    if (!started) {
        t.PeerFailed(why);
    }
    const bool ready = started && m_service.WaitErr("bd-service-sim: pipes ready in ", kPeerStartMs);
    t.Check("the chip service holds its ends of the three pipes", ready,
            ready ? "pipes ready" : "no pipes", "pipes ready");
    return t.End();
}

// --- what a step brought -------------------------------------------------

std::vector<std::string> BdSession::StepAnswers() {
    std::vector<std::string> out;
    for (const std::string& l : m_transcript.StepWire()) {
        if (l.rfind("out lark_smc_rd ", 0) == 0) {
            for (const std::string& text : QuotedTexts(l)) {
                out.push_back(text);
            }
        }
    }
    return out;
}

}  // namespace hostsim
