// The BD session's factory and diagnostic commands: the factory tool
// (bd-factory, one process per command) on the adapter's factory socket, the
// RF tests over the chip pipes, the ephemeris relay with the ephemeris client
// simulator (eph-client-sim), and the driver's RF front-end signal. Each
// step checks what its peers saw: the sentences on the pipes, the driver's
// requests, the NV file, the callbacks, the client's frames and the event
// record.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "platform/device_path.h"
#include "sim/sim-common/peer_process.h"
#include "tools/bd-factory/factory_commands.h"
#include "tools/host-sim/bd_session.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;
using bspserv::BDAdaptee;
using Clock = std::chrono::steady_clock;

// The tool waits this long for each answer; the step gives it a little more.
constexpr int kToolAnswerMs = 30000;
// 15 s above the tool's own wait, so the tool can report a missing answer itself before it is
// ended from here.
constexpr int kToolLimitMs = 45000;
// The failure texts in Ephemeris and FrontEnd say "within 5 s" and must change with this value.
constexpr int kCallbackMs = 5000;
// Handed to the client as its --timeout-ms; the steps here wait by the other limits.
constexpr int kClientStartMs = 10000;
// Applied twice in Ephemeris, once to the frame's line and once to the client's exit, so together
// they can take 10 s.
constexpr int kClientFrameMs = 5000;
// The CP test's eight cycles take about 88 s when the chip answers.
constexpr int kCpTestLimitMs = 120000;

// TxOn looks for the first 80 characters on the wire, which take in every field before the run of
// fives and 24 characters of the run.
constexpr char kBurstSentence[] =
    "$SMDTX,1,1,0,8000,3,1,16777215,16777215,FFFFFFFFFF,3,61,"
    "55555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "555555555555555555555555555555555555555555";
// Written as the "event" value of the record that FrontEnd compares.
constexpr int kPowerOffEvent = 938009200;
// The chip did not acknowledge.
constexpr long kNoAck = 1039;

// The ephemeris client's request and the host's frame: a C/N0 list request
// (cmdId 19) and a seed-time record (cmdId 20).
constexpr uint32_t kEphRequestId = 0x31;
// The command id as a 32-bit little-endian number: 0x13 is 19.
constexpr uint8_t kEphRequest[] = {0x13, 0x00, 0x00, 0x00};
// The client prints the id in hexadecimal, so the expected line has msgId=0x501.
constexpr uint32_t kEphFrameId = 0x501;
// 28 days of 86400 seconds.
constexpr int64_t kSeedTime28Day = 2419200;
// 7 days of 86400 seconds.
constexpr int64_t kSeedTime7Day = 604800;

// The result must equal the log line character for character, including the two spaces after "in".
std::string Wire(const char* pipe, const std::string& text) {
    return std::string("in  ") + pipe + " " + bd::Quoted(text);
}

// The quoted texts of one wire line, unescaped (the wire log's escapes).
std::vector<std::string> QuotedTexts(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    // Each round starts at an opening quote; what stands between two quoted texts is skipped.
    while ((i = line.find('"', i)) != std::string::npos) {
        std::string text;
        ++i;
        // A text without a closing quote runs to the end of the line and is still returned.
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                // \x takes exactly two hexadecimal digits, so \x00 puts a zero byte into the text,
                // which std::string can hold.
                if (e == 'x' && i + 2 < line.size()) {
                    text +=
                        static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
                    // Moves to the second digit; the common step at the end of the loop then
                    // leaves it.
                    i += 2;
                } else {
                    // Apart from r and n an escaped character stands for itself, which covers the
                    // quote and the backslash.
                    text += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
                }
            } else {
                text += line[i];
            }
            ++i;
        }
        out.push_back(text);
        // Steps over the closing quote, which the next search would otherwise take for an opening
        // one.
        ++i;
    }
    return out;
}

// Comma-separated fields, empty ones skipped, at most `keep`.
std::vector<std::string> Fields(const std::string& text, size_t keep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    // The count is tested first, so nothing past the last wanted field is read. Empty fields take
    // no place: "5,,0" with keep 2 gives "5" and "0".
    while (out.size() < keep && std::getline(in, field, ',')) {
        if (!field.empty()) {
            out.push_back(field);
        }
    }
    return out;
}

std::string Text(double value) {
    char buf[32];
    // Six significant digits, enough for reading; the checks compare the numbers themselves and
    // not this text.
    std::snprintf(buf, sizeof(buf), "%g", value);
    return buf;
}

// A file that cannot be opened gives an empty string, the same as an empty file; NvHex shows both
// as "no file".
std::string ReadFile(const std::string& path) {
    std::ifstream in(bsp::platform::MapDevicePath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line of a sysfs file as a number, or `missing`.
long SysfsNumber(const std::string& path, long missing) {
    std::ifstream in(bsp::platform::MapDevicePath(path));
    std::string line;
    // A file without a first line counts as missing too. A line that does not start with a number
    // gives 0 and not `missing`.
    if (!in || !std::getline(in, line)) {
        return missing;
    }
    return std::strtol(line.c_str(), nullptr, 10);
}

// The crystal's temperature from the first thermal zone of type "dcxo_0".
long AmbientTemp() {
    // Zones are tried in number order and the first one without a readable type ends the search
    // with 0, so a zone behind a gap is not found.
    for (int n = 0;; ++n) {
        const std::string zone = "/sys/class/thermal/thermal_zone" + std::to_string(n);
        std::ifstream type(bsp::platform::MapDevicePath(zone + "/type"));
        if (!type) {
            return 0;
        }
        std::string line;
        std::getline(type, line);
        if (line == "dcxo_0") {
            const long temp = SysfsNumber(zone + "/temp", -1);
            // -1 stands for an unreadable temperature, and the search goes on with the next zone.
            if (temp != -1) {
                // Linux reports thousandths of a degree; the division drops the fraction, so 36500
                // gives 36.
                return temp / 1000;
            }
        }
    }
}

std::string FloatText(float value) {
    char buf[32];
    // Nine significant digits are enough to tell any two floats apart; a whole number such as 41
    // prints without a point.
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(value));
    return buf;
}

// The power-off event as the platform writes it, from what the adapter's
// sources hold: the use counter, the driver's nine words, the sysfs files.
std::string PowerOffEvent(int usage, const std::vector<int32_t>& w) {
    // The adapter's integer quotients, each an int before it becomes a float.
    const auto hundredths = [](int32_t value) {
        // Divided as integers before the conversion, so the fraction is cut toward zero: 4150
        // gives 41 and -250 gives -2, not 41.5 and -2.5.
        const int32_t whole = value / 100;
        return static_cast<float>(whole);
    };
    const auto avg = [&](int32_t sum, int32_t num) {
        // Both divisions cut: sum 12500 over 3 gives 4166, then 41. A sum below 1 gives -1
        // whatever the count is, and a positive sum with a count of 0 gives 0 without dividing.
        return sum >= 1 ? hundredths(num == 0 ? 0 : sum / num) : -1.0f;
    };
    const long capacity = SysfsNumber("/sys/class/power_supply/battery/capacity", 1033);
    // The fallback is ten times 1033, so that after the division a missing file yields 1033, as it
    // does for the capacity.
    long batteryTemp = SysfsNumber("/sys/class/power_supply/battery/temp", 1033L * 10);
    batteryTemp /= 10;
    // The caller compares the finished line as one string, so the order of these entries is part
    // of the expectation. `w` must hold nine words, which FrontEnd makes sure of.
    const std::pair<const char*, long> ints[] = {
        {"usage_count", usage},          {"vdet", w[0]},
        {"battery_capacity", capacity},  {"battery_temp", batteryTemp},
        {"ambient_temp", AmbientTemp()},
    };
    // In the driver's words the maximum comes before the minimum: 1 to 4 are the maximum, minimum,
    // sum and count for lrx, and 5 to 8 the same for srx.
    const std::pair<const char*, float> floats[] = {
        {"lrx_min", hundredths(w[2])}, {"lrx_max", hundredths(w[1])}, {"lrx_avg", avg(w[3], w[4])},
        {"srx_min", hundredths(w[6])}, {"srx_max", hundredths(w[5])}, {"srx_avg", avg(w[7], w[8])},
    };
    std::string line = "{\"event\":" + std::to_string(kPowerOffEvent) + ",\"entries\":[";
    // Empty for the first entry alone. The floats follow at least one integer entry, so their
    // comma is fixed.
    const char* sep = "";
    for (const auto& [key, value] : ints) {
        line += std::string(sep) + "{\"key\":\"" + key + "\",\"int\":" + std::to_string(value) + "}";
        sep = ",";
    }
    for (const auto& [key, value] : floats) {
        line += std::string(",{\"key\":\"") + key + "\",\"float\":" + FloatText(value) + "}";
    }
    return line + "]}";
}

// A missing file or one without a number counts as 0, which makes the first recorded use number 1.
int AccessCount() {
    std::ifstream in(bsp::platform::MapDevicePath(bd::kAccessCount));
    int count = 0;
    return in >> count ? count : 0;
}

// The NV record the server builds from "item,name,length,v,upc1,upc,fo,initFo,voc",
// with the parity the writer sets; false with fewer than nine fields.
bool NvRecordBytes(const std::string& text, std::string* out) {
    // Empty fields are skipped and do not count toward the nine. The first three fields are
    // required but do not go into the bytes.
    const std::vector<std::string> f = Fields(text, 9);
    if (f.size() < 9) {
        return false;
    }
    // Starts at zero: the parity below is accumulated in byte 8, and bytes 9 to 11 stay zero in
    // the record.
    uint8_t b[12] = {};
    const auto n = [&](size_t i) { return std::strtol(f[i].c_str(), nullptr, 10); };
    b[0] = static_cast<uint8_t>(n(3));
    // The conversion keeps the low eight bits, so -5 is stored as fb.
    b[1] = static_cast<uint8_t>(n(4));
    b[2] = static_cast<uint8_t>(n(5));
    b[3] = static_cast<uint8_t>(n(6));
    const uint16_t initFo = static_cast<uint16_t>(n(7));
    const uint16_t voc = static_cast<uint16_t>(n(8));
    // The two 16-bit values are stored low byte first: -300 is fed4 and becomes d4 fe.
    b[4] = static_cast<uint8_t>(initFo & 0xff);
    b[5] = static_cast<uint8_t>(initFo >> 8);
    b[6] = static_cast<uint8_t>(voc & 0xff);
    b[7] = static_cast<uint8_t>(voc >> 8);
    // The parity is the XOR of the eight value bytes. For the values 1,-5,20,1,-300,9 the bytes
    // are 01 fb 14 01 d4 fe 09 00, and the parity is cc.
    for (size_t i = 0; i < 8; ++i) {
        b[8] ^= b[i];
    }
    out->assign(reinterpret_cast<const char*>(b), sizeof(b));
    return true;
}

// Gives the checks a readable form of the record for both the stored and the expected side.
std::string NvHex(const std::string& bytes) {
    return bytes.empty()
               ? "no file"
               : bd::HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The six values the server reads back from the stored record.
std::string NvValues(const std::string& b) {
    // char may be signed, so the byte is made unsigned first; otherwise a high byte would spread
    // its sign into the 16-bit value. The caller passes at least 12 bytes.
    const auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    const auto s16 = [&](size_t i) {
        // Joined as unsigned and then read as signed: d4 fe becomes fed4, which is -300.
        return static_cast<int16_t>(static_cast<uint16_t>(u8(i) | (u8(i + 1) << 8)));
    };
    // Bytes 1 and 2 are signed and bytes 0 and 3 unsigned, the inverse of NvRecordBytes: 01 fb 14
    // 01 d4 fe 09 00 reads back as "1,-5,20,1,-300,9".
    return std::to_string(u8(0)) + "," + std::to_string(static_cast<int8_t>(u8(1))) + "," +
           std::to_string(static_cast<int8_t>(u8(2))) + "," + std::to_string(u8(3)) + "," +
           std::to_string(s16(4)) + "," + std::to_string(s16(6));
}

bool NvParityHolds(const std::string& b) {
    // A missing or short file has no parity that could hold, so nv-check is expected to answer
    // ERROR for it.
    if (b.size() < 12) {
        return false;
    }
    uint8_t parity = 0;
    for (size_t i = 0; i < 8; ++i) {
        parity ^= static_cast<uint8_t>(b[i]);
    }
    return parity == static_cast<uint8_t>(b[8]);
}

// Polls `done`, with the peers' output brought up to date, for up to 10 s.
template <typename Done>
bool WaitUntil(Done done, const std::function<void()>& settle) {
    // A steady clock, so a change of the system time does not shorten or stretch the wait.
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Brought up to date before each test, because `done` looks at what the peers have logged.
        settle();
        if (done()) {
            return true;
        }
        // Looked at after the test, so the condition gets a last chance even when the time ran out
        // during the pause.
        if (Clock::now() >= end) {
            return false;
        }
        // A short pause keeps the polling from using a whole processor while the peers work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Counts lines that begin with the prefix; a full wire line works as a prefix of itself, so the
// callers can pass either.
size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

}  // namespace

// --- what a step brought -------------------------------------------------

std::vector<std::string> BdSession::StepAnswers() {
    std::vector<std::string> out;
    for (const std::string& l : m_transcript.StepWire()) {
        // Selects what the chip service wrote to the answer pipe. "out" has a single space after
        // it where "in" has two.
        if (l.rfind("out lark_smc_rd ", 0) == 0) {
            // One wire line can hold several quoted texts, and each one counts as an answer of its
            // own.
            for (const std::string& text : QuotedTexts(l)) {
                out.push_back(text);
            }
        }
    }
    return out;
}

std::vector<std::string> BdSession::StepEvents() {
    std::vector<std::string> out;
    std::ifstream in(bsp::platform::MapDevicePath(bd::kEventsLog));
    // No log file means no event so far, which is a valid outcome for a step.
    if (!in) {
        return out;
    }
    // Reading begins at the offset m_stepEvents, so records before it are not counted for this
    // step.
    in.seekg(m_stepEvents);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Reads the value from bytes 6 and 7, low byte first, where NvRecordBytes puts it. A file shorter
// than 8 bytes gives 0, and the parity is not looked at.
int16_t BdSession::StoredVoc() {
    const std::string b = ReadFile(bd::kNvFile);
    if (b.size() < 8) {
        return 0;
    }
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(b[6]) | (static_cast<uint8_t>(b[7]) << 8)));
}

bool BdSession::WaitEphMessage(BdEphMessage* out) {
    bsp::MutexGuard lock(m_lock);
    // A message already in the queue ends the wait at once, so a callback that came before this
    // call is not missed. wait_for runs the test with the lock held, which AssertHeld states for
    // the guarded queue.
    const bool came = m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kCallbackMs), [&] {
        m_lock.AssertHeld();
        return !m_ephMessages.empty();
    });
    if (came) {
        *out = m_ephMessages.front();
        // Taken out, so the next wait needs a new message.
        m_ephMessages.pop_front();
    }
    return came;
}

// Waits for one particular status. Entries with other values stay in the queue and do not end the
// wait.
bool BdSession::WaitRffeStatus(int status, pid_t* tid) {
    bsp::MutexGuard lock(m_lock);
    bool found = false;
    m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kCallbackMs), [&] {
        m_lock.AssertHeld();
        for (auto it = m_rffe.begin(); it != m_rffe.end(); ++it) {
            if (it->first == status) {
                *tid = it->second;
                // Erasing invalidates the iterator, so the thread id is copied before and the loop
                // is left right after.
                m_rffe.erase(it);
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

// --- the factory tool ----------------------------------------------------

int BdSession::RunTool(const std::string& command, const std::string& arg, std::string* out) {
    std::vector<std::string> args = {"--root", m_root, "--timeout-ms",
                                     std::to_string(kToolAnswerMs), command};
    // Left out when empty, so the tool does not get an empty parameter.
    if (!arg.empty()) {
        args.push_back(arg);
    }
    // The tool's lines go into the transcript while it runs; its output is also kept in `run` for
    // the answer.
    const simcommon::Finished run = simcommon::RunToEnd(
        "factory tool", m_toolPath, args, kToolLimitMs, "",
        [this](const std::string& line) { m_transcript.Line("factory", line); });
    for (const std::string& l : run.OutLines()) {
        *out += (out->empty() ? "" : "\n") + l;
    }
    // A negative status means the tool did not run to its end. It fails a check here, and Factory
    // then leaves out the checks that depend on a real answer.
    if (run.status < 0) {
        m_transcript.Check("bd-factory ran to its end", false, run.why, "its answer");
    }
    return run.status;
}

// Runs one tool command as a step: the file's content is saved, the tool run, the peers' logs
// brought in, and then its exit status, the wanted answer and the command's own effects are
// judged.
void BdSession::Factory(const std::string& line) {
    Transcript& t = m_transcript;
    // "<command> [argument] [= answer]"
    std::string request = line;
    std::string want;
    // The first equals sign with a space on both sides parts the request from the answer: "nv-read
    // 0,RSMC = 1,-5,20,1,-300,9" wants "1,-5,20,1,-300,9". One without spaces stays in the
    // argument.
    const size_t eq = line.find(" = ");
    const bool hasWant = eq != std::string::npos;
    if (hasWant) {
        request = line.substr(0, eq);
        want = line.substr(eq + 3);
    }
    std::istringstream in(request);
    std::string command;
    in >> command;
    std::string arg;
    // The rest of the line is one argument, inner spaces included; without one it stays empty.
    std::getline(in >> std::ws, arg);

    t.Begin("bd-factory " + command, arg.empty() ? std::vector<std::string>{} : std::vector{arg},
            m_expect);
    MarkStep();
    // Read before the tool runs, since a refused nv-write must leave the file exactly like this.
    const std::string nvBefore = ReadFile(bd::kNvFile);
    t.Waiting("the factory tool's answer");
    std::string answer;
    const int status = RunTool(command, arg, &answer);
    t.Value(answer.empty() ? "(no answer)" : answer);
    // The checks below read the wire and driver logs, which may still be on their way when the
    // tool has ended.
    Settle();
    // The tool's verdict: 0 answered and not "ERROR" or "NV_VALUE_INVAILD".
    t.Check("the tool's exit status", status == 0, "status " + std::to_string(status), "status 0");
    if (hasWant) {
        t.Require("the answer", answer == want, answer, want);
    }
    if (status >= 0) {
        FactoryChecks(command, arg, answer, nvBefore);
    }
    t.End();
}

// Judges a command by its traces at the peers and in the files, not by the tool's word alone. A
// command without a branch here gets no check beyond those in Factory.
void BdSession::FactoryChecks(const std::string& command, const std::string& arg,
                              const std::string& answer, const std::string& nvBefore) {
    Transcript& t = m_transcript;
    const auto WaitFor = [this](const std::function<bool()>& done) {
        // Settles in every round; without that the wire lines would not grow while waiting.
        return WaitUntil(done, [this] { Settle(); });
    };
    const bool refused = answer == "ERROR" || answer == "NV_VALUE_INVAILD";
    const std::vector<std::string> answers = StepAnswers();
    std::string forwarded;
    for (const std::string& a : answers) {
        // Each answer is given a closing zero byte in printable form and they are joined without a
        // separator, as the diag answers in the default script show: two receiver answers, each
        // ended by \0.
        forwarded += bdfactory::Printable(a + std::string(1, '\0'));
    }
    if (command == "start") {
        const std::string start = Wire("fengeo_cmd", "A,2");
        t.Check("the start command reached the service", StepWireHas(start), "", start);
        // After a refusal there is no handshake to wait for, and m_startAnswer keeps its value.
        if (!refused) {
            // The server answers the tool before it opens the chip pipes and
            // runs the handshake; the start is done when it hands the chip
            // the start sentence.
            const std::string done = Wire("lark_smc_wr", "A,2");
            const bool finished = WaitFor([&] { return StepWireHas(done); });
            t.Check("the server finished the start", finished, "", done);
            // Fetched again, because the list taken at the top may be older than the handshake.
            const std::vector<std::string> chip = StepAnswers();
            t.Check("the three pipes open", PipesOpen());
            const std::string kept = BDAdaptee::mQueryAckString;
            const bool confirmed = !chip.empty() && kept == chip.front();
            t.Check("the chip's start answer kept for the query", confirmed,
                    bdfactory::Printable(kept),
                    chip.empty() ? "an answer" : bdfactory::Printable(chip.front()));
            // Left empty when the kept text does not match the chip's first answer; a later query
            // is then expected to answer ERROR.
            m_startAnswer = confirmed ? kept : "";
        }
    } else if (command == "stop") {
        // "A,3" goes to the chip once more after the tool's "OK".
        const std::string stop = Wire("lark_smc_wr", "A,3");
        // The pipes close some time after the tool has its answer, so this is polled and not
        // tested once.
        const bool closed = WaitFor([&] { return PipesClosed(); });
        t.Check("the three pipes closed", closed);
        // Counted after the wait, so that the command's second copy has had time to arrive.
        const size_t stops = CountLines(m_transcript.StepWire(), stop);
        t.Check("the stop command reached the chip twice", stops == 2, std::to_string(stops), "2");
        m_poweredOn = false;
    } else if (command == "query") {
        // Without a confirmed start the expectation is ERROR; otherwise it is the kept answer with
        // its closing zero byte in printable form.
        const std::string kept = m_startAnswer.empty()
                                     ? "ERROR"
                                     : bdfactory::Printable(m_startAnswer + std::string(1, '\0'));
        t.Check("the chip's answer to the latest start", answer == kept, answer, kept);
    } else if (command == "rx-times") {
        const int times = bd::Int(arg);
        t.Check("the receive rounds set", BDAdaptee::mRxTimes == times,
                "mRxTimes " + std::to_string(BDAdaptee::mRxTimes.load()), std::to_string(times));
    } else if (command == "diag") {
        const std::string sent = Wire("lark_smc_wr", arg);
        t.Check("the sentence reached the chip", StepWireHas(sent), "", sent);
        // The answer must hold all the chip's answers of this step in their order; after rx-times
        // 2 the default script expects two receiver answers for one sentence.
        t.Check("the chip's answers came back to the tool", answer == forwarded, answer,
                forwarded.empty() ? "(no answer)" : forwarded);
    } else if (command == "nv-write") {
        const std::string after = ReadFile(bd::kNvFile);
        std::string record;
        // The whole 12 bytes are compared, so the parity and the zero bytes at the end count as
        // well. A refused or short request must leave the earlier content.
        if (!refused && NvRecordBytes(arg, &record)) {
            t.Check(std::string("the record in ") + bd::kNvFile, after == record, NvHex(after),
                    NvHex(record));
        } else {
            t.Check(std::string("the file kept its content"), after == nvBefore, NvHex(after),
                    NvHex(nvBefore));
        }
    } else if (command == "nv-read") {
        const std::string stored = ReadFile(bd::kNvFile);
        // Fewer than 12 bytes make no record, and NvValues must not be called on them.
        const std::string values = stored.size() >= 12 ? NvValues(stored) : "ERROR";
        t.Check("the stored record's values", answer == values, answer, values);
    } else if (command == "nv-check") {
        const std::string verdict = NvParityHolds(ReadFile(bd::kNvFile)) ? "OK" : "ERROR";
        t.Check("the stored parity's verdict", answer == verdict, answer, verdict);
    } else if (command == "gpio-read" || command == "gpio-write") {
        const bool write = command == "gpio-write";
        const std::vector<std::string> f = Fields(arg, 2);
        const int index = f.empty() ? 0 : bd::Int(f[0]);
        // A read has no level, so 0 stands in and is not compared below.
        const int level = f.size() < 2 ? 0 : bd::Int(f[1]);
        const uint32_t number = write ? bd::kReqGpioWrite : bd::kReqGpioRead;
        bool asked = false;
        bool failed = false;
        for (const BdDriverRequest& r : StepDriver()) {
            // For a write the level must match too: "5,0" looks for a request with the words 5 and
            // 0.
            if (r.number == number && r.Word(0) == index && (!write || r.Word(1) == level)) {
                asked = true;
                // With several matching requests the last one's result decides.
                failed = r.result < 0;
            }
        }
        t.Check(write ? "the driver was asked to set the line" : "the driver was asked for the line",
                asked);
        // Without a request there is no driver result that the answer could be compared with.
        if (asked) {
            t.Check("the answer follows the driver's", refused == failed, answer,
                    failed ? "ERROR" : "the line");
        }
    }
}

// --- the RF tests --------------------------------------------------------

void BdSession::TxOn(const std::string& value) {
    Transcript& t = m_transcript;
    const bool fixed = value.empty();
    const std::string sentence = "$SMTXE,0," + (fixed ? std::string("-53") : value) + ",0,2";
    t.Begin(fixed ? "TxPowerOn" : "TxPowerOnWithValue",
            fixed ? std::vector<std::string>{} : std::vector{bd::Quoted(value)}, m_expect);
    // Marked before the call, so that the step's readers see what the call causes and not what
    // came earlier.
    MarkStep();
    t.Waiting("the chip's \"$SMTXE,OK\"");
    const long rc =
        Guarded([&] { return fixed ? m_bd->TxPowerOn() : m_bd->TxPowerOnWithValue(value); });
    t.Result(rc);
    Settle();
    const std::string sent = Wire("lark_smc_wr", sentence);
    t.Check("the transmit sentence reached the chip", StepWireHas(sent), "", sent);
    // Opening quote, 80 characters and no closing quote: this is a prefix, not a whole wire line.
    const std::string burst = std::string("in  lark_smc_wr \"") + std::string(kBurstSentence, 80);
    const bool burstSent = CountLines(m_transcript.StepWire(), burst) == 1;
    // Cleared even when the call fails, so that the next TxResult does not work with an older
    // burst.
    m_burstAnswer.clear();
    if (rc == 0) {
        t.Check("then the burst sentence (178 characters)", burstSent, "", burst + "\"...");
        for (const std::string& a : StepAnswers()) {
            if (a.rfind("$SMDTX", 0) == 0) {
                m_burstAnswer = a;
            }
        }
    } else {
        t.Check("no burst after a refusal", !burstSent);
    }
    t.End();
}

void BdSession::TxResult() {
    Transcript& t = m_transcript;
    t.Begin("GetResult", {"&result"}, m_expect);
    MarkStep();
    // A value that a float holds exactly; if it is still there after a failure, the adapter did
    // not write to the result.
    float result = -12345.0f;
    const long rc = Guarded([&] { return m_bd->GetResult(&result); });
    t.Result(rc);
    Settle();
    // The burst's answer came with the burst, or only now.
    for (const std::string& a : StepAnswers()) {
        if (a.rfind("$SMDTX", 0) == 0) {
            m_burstAnswer = a;
        }
    }
    // At most seven fields are kept, and the last two of those are the sum and the count, so a
    // longer answer still uses its sixth and seventh field.
    const std::vector<std::string> f = Fields(m_burstAnswer, 7);
    // Copied once, so the calculation and the text of the check use the same value.
    const int16_t pdet = BDAdaptee::mNvPdet;
    if (rc == 0) {
        t.Value(Text(result));
        // Two fields are needed, and the count must not be zero because it is the divisor.
        const bool computable = f.size() >= 2 && std::strtod(f.back().c_str(), nullptr) != 0;
        // Worked out in double: a sum of 1200, a count of 4 and a stored value of 50 would give
        // 250.
        const double want = computable ? std::strtod(f[f.size() - 2].c_str(), nullptr) /
                                                 std::strtod(f.back().c_str(), nullptr) -
                                             pdet
                                       : 0;
        t.Check("sum / count - mNvPdet from the chip's answer",
                computable && result == static_cast<float>(want), Text(result),
                computable ? Text(static_cast<float>(want)) + " (" + bd::Quoted(m_burstAnswer) +
                                 ", mNvPdet " + std::to_string(pdet) + ")"
                           : "a burst answer");
    } else {
        t.Check("the result left untouched", result == -12345.0f, Text(result), "untouched");
    }
    m_burstAnswer.clear();
    t.End();
}

void BdSession::RxPower() {
    Transcript& t = m_transcript;
    t.Begin("RxPowerOn", {"&cn0"}, m_expect);
    MarkStep();
    t.Waiting("the chip's \"$SMSRX,OK,1\"");
    float cn0 = -12345.0f;
    const long rc = Guarded([&] { return m_bd->RxPowerOn(&cn0); });
    t.Result(rc);
    Settle();
    const std::string on = Wire("lark_smc_wr", "$SMSRX,1,2");
    const std::string off = Wire("lark_smc_wr", "$SMSRX,0,2");
    t.Check("the receiver-on sentence reached the chip", StepWireHas(on), "", on);
    const std::vector<std::string> answers = StepAnswers();
    if (rc == 0) {
        t.Value(Text(cn0));
        t.Check("then the receiver-off sentence", StepWireHas(off), "", off);
        // The field the C/N0 comes from, by the number of fields.
        const std::string first = answers.empty() ? "" : answers.front();
        const std::vector<std::string> f = Fields(first, 7);
        // With seven fields or more it is the fifth, otherwise the third from the end.
        // "$SMSRX,OK,1,40.5,0,0" has six fields, so index 3 is taken and gives 40.5. Below three
        // fields the index is a mere placeholder, and `found` fails the check.
        const size_t pick = f.size() >= 7 ? 4 : f.size() >= 3 ? f.size() - 3 : 0;
        const bool found = f.size() >= 3;
        const float want = found ? static_cast<float>(std::strtod(f[pick].c_str(), nullptr)) : 0;
        t.Check("the C/N0 from the chip's answer", found && cn0 == want, Text(cn0),
                found ? Text(want) + " (" + bd::Quoted(first) + ")" : "a receiver answer");
    } else if (rc == kNoAck) {
        t.Check("the receiver not switched off after a refusal", !StepWireHas(off));
    }
    t.End();
}

void BdSession::CpTest() {
    Transcript& t = m_transcript;
    t.Begin("StartCpTest", {}, m_expect);
    MarkStep();
    t.Waiting("eight off-on cycles of the chip");
    Guarded(
        [this] {
            m_bd->StartCpTest();
            // The call's own return value is not used; the outcome is read from mCpTestRet
            // afterwards.
            return 0L;
        },
        kCpTestLimitMs);
    const int outcome = BDAdaptee::mCpTestRet;
    t.Result(outcome);
    Settle();
    const std::vector<std::string> wire = m_transcript.StepWire();
    const size_t offs = CountLines(wire, Wire("lark_smc_wr", "$SMENB,0,1"));
    // Counted in every case but judged at outcome 0 alone, since a failed test may end between a
    // power-off and its power-on.
    const size_t ons = CountLines(wire, Wire("lark_smc_wr", "$SMENB,1,1"));
    t.Check("eight power-offs of the chip", offs == 8, std::to_string(offs), "8");
    if (outcome == 0) {
        t.Check("each followed by a power-on", ons == 8, std::to_string(ons), "8");
    }
    t.End();

    t.Begin("GetCpTestResult", {"nullptr"}, m_expect);
    const int rc = m_bd->GetCpTestResult(nullptr);
    t.Result(rc);
    // The getter must agree with the value read directly in the step before.
    t.Check("the test's outcome", rc == outcome, std::to_string(rc), std::to_string(outcome));
    t.End();

    t.Begin("RestoreCpTest", {}, Expect::kNothing);
    MarkStep();
    t.Value(std::to_string(m_bd->RestoreCpTest()));
    Settle();
    const std::string stop = Wire("lark_smc_wr", "A,3");
    t.Check("the stop command reached the service", StepWireHas(stop), "", stop);
    // Asked after the restore, when the getter must give 1 and no longer the outcome of the test.
    const int after = m_bd->GetCpTestResult(nullptr);
    t.Check("no test result any more", after == 1, std::to_string(after), "1");
    t.End();
}

// --- the ephemeris relay -------------------------------------------------

bool BdSession::StartEphClient(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--root", m_root,         "--frames",
                                     "1",      "--timeout-ms", std::to_string(kClientStartMs)};
    // The requests follow the options, in the order given by the caller.
    args.insert(args.end(), requests.begin(), requests.end());
    {
        // Emptied before the client starts, so that lines, messages or an end from an earlier run
        // cannot satisfy the new waits.
        bsp::MutexGuard lock(m_lock);
        m_ephLines.clear();
        m_ephMessages.clear();
        m_ephEnded = false;
    }
    // The handlers are set before Start, so the client's first line already finds them. They take
    // m_lock briefly and notify after its release.
    m_ephClient.OnStdout([this](const std::string& line) {
        m_transcript.Line("client", line);
        {
            bsp::MutexGuard lock(m_lock);
            m_ephLines.push_back(line);
        }
        m_cond.notify_all();
    });
    m_ephClient.OnStderr([this](const std::string& line) { m_transcript.Line("client", line); });
    // Its end is expected once it has its frame; the steps judge its status.
    m_ephClient.OnEnded([this](const std::string&) {
        {
            bsp::MutexGuard lock(m_lock);
            // Lets the wait for a frame end early when the client is gone and no line can come any
            // more.
            m_ephEnded = true;
        }
        m_cond.notify_all();
    });
    std::string why;
    if (!m_ephClient.Start(m_ephClientPath, args, &why)) {
        m_transcript.Check("eph-client-sim started", false, why, "started");
        return false;
    }
    return true;
}

void BdSession::Ephemeris() {
    Transcript& t = m_transcript;
    const std::string hex = bd::HexBytes(kEphRequest, sizeof(kEphRequest));
    std::string packed = hex;
    // The client takes the bytes without spaces: "13 00 00 00" becomes "13000000".
    packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
    char id[16];
    std::snprintf(id, sizeof(id), "0x%X", kEphRequestId);

    // The client connects and asks; the request reaches the host's callback.
    t.Begin("eph-client-sim", {"--send", id, packed, "--frames", "1"}, m_expect);
    MarkStep();
    t.Waiting("the client's request on the ephemeris callback");
    bool started = StartEphClient({"--send", id, packed});
    BdEphMessage msg;
    // When the client did not start, the wait is skipped and the check fails at once.
    const bool came = started && WaitEphMessage(&msg);
    // The length passed along is one less than the number of bytes, so the four-byte request
    // arrives as 3.
    const int msgLen = static_cast<int>(sizeof(kEphRequest)) - 1;
    const std::string body(reinterpret_cast<const char*>(kEphRequest), sizeof(kEphRequest));
    t.Check(
        "the request reached the ephemeris callback",
        came && msg.msgId == static_cast<int>(kEphRequestId) && msg.msgLen == msgLen &&
            msg.body == body,
        came ? "msgId " + std::to_string(msg.msgId) + " msgLen " + std::to_string(msg.msgLen) +
                   " body " +
                   bd::HexBytes(reinterpret_cast<const uint8_t*>(msg.body.data()), msg.body.size())
             : "no call within 5 s",
        "msgId " + std::to_string(kEphRequestId) + " msgLen " + std::to_string(msgLen) + " body " +
            hex);
    if (came) {
        t.Check("from the adapter's reader thread", msg.tid != m_hostTid,
                "thread " + std::to_string(msg.tid),
                "not the host's thread " + std::to_string(m_hostTid));
    }
    t.End();

    // The host's frame back: a seed-time record the client decodes.
    std::vector<unsigned char> frame(24, 0);
    const int32_t head[2] = {20, 1};  // cmdId RsmcSeedTimeInfo, validFlag
    const int64_t seeds[2] = {kSeedTime28Day, kSeedTime7Day};
    std::memcpy(frame.data(), head, sizeof(head));
    std::memcpy(frame.data() + sizeof(head), seeds, sizeof(seeds));
    t.Begin("EphHandleData",
            {std::to_string(kEphFrameId), std::to_string(frame.size()), "seed times"}, m_expect);
    MarkStep();
    const long rc =
        m_bd->EphHandleData(static_cast<int>(kEphFrameId), static_cast<int>(frame.size()), frame);
    t.Result(rc);
    char want[200];
    std::snprintf(want, sizeof(want),
                  "frame src=0x11110004 dst=0x11110030 msgId=0x%X msgLen=%zu cmdId=20 "
                  "validFlag=1 RsmcSeedTimeInfo seedTime28Day=%lld seedTime7Day=%lld",
                  kEphFrameId, frame.size(), static_cast<long long>(kSeedTime28Day),
                  static_cast<long long>(kSeedTime7Day));
    std::string got = "no frame";
    {
        bsp::MutexGuard lock(m_lock);
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(kClientFrameMs), [&] {
            m_lock.AssertHeld();
            // A line or the client's end wakes the wait. If it ended without a line, `got` stays
            // "no frame" and that is what the check shows.
            return !m_ephLines.empty() || m_ephEnded;
        });
        if (!m_ephLines.empty()) {
            got = m_ephLines.front();
        }
    }
    if (rc == 0) {
        t.Check("the client decoded the frame", got == want, got, want);
    }
    // The exit status counts only if the client has ended in time, so this comes first and `ended`
    // guards it.
    const bool ended = m_ephClient.WaitEnded(kClientFrameMs);
    const int status = m_ephClient.ExitStatus();
    t.Check("the client exited with 0 after its frame", ended && status == 0,
            ended ? "status " + std::to_string(status) : "still running", "status 0");
    // After the status has been read; it also ends a client that is still running.
    m_ephClient.Stop();
    t.End();
}

// --- the RF front end ----------------------------------------------------

void BdSession::FrontEnd(int status) {
    Transcript& t = m_transcript;
    {
        // Emptied before the signal is raised, so that a status left from an earlier step is not
        // taken for this one.
        bsp::MutexGuard lock(m_lock);
        m_rffe.clear();
    }
    // Read before the signal, because the record and the file must afterwards both show this count
    // plus one.
    const int before = AccessCount();
    t.Begin("BdRffeStatRptHandle", {"SIGUSR2", "status " + std::to_string(status)}, m_expect);
    MarkStep();
    std::string why;
    // The status is set before the signal is raised, since the adapter asks the driver for it in
    // response.
    const bool set = TellDriver("status " + std::to_string(status), &why);
    t.Check("the driver holds the status", set, why, "ok");
    const bool raised = set && TellDriver("raise process", &why);
    t.Check("the driver raised SIGUSR2 at this process", raised, why, "raised");
    t.Waiting("the RF front-end status callback");
    pid_t tid = 0;
    // Without a raised signal no callback can be expected, and the wait is skipped.
    const bool came = raised && WaitRffeStatus(status, &tid);
    t.Value(came ? "callback status " + std::to_string(status) : "no callback");
    t.Check("the status reached the host's callback", came,
            came ? "status " + std::to_string(status) : "none within 5 s",
            "status " + std::to_string(status));
    if (came) {
        t.Check("from the adapter's signal thread", tid != m_hostTid,
                "thread " + std::to_string(tid),
                "not the host's thread " + std::to_string(m_hostTid));
    }
    Settle();
    bool read = false;
    bool counters = false;
    for (const BdDriverRequest& r : StepDriver()) {
        // One successful read among the step's requests is enough; a failed one does not count.
        read |= r.number == bd::kReqRffeStatus && r.result >= 0;
        counters |= r.number == bd::kReqDmdRecord;
    }
    t.Check("the status read from the driver", read);
    const bool powerOff = status == 1;
    // Works in both directions: for status 1 the counters must have been read, for any other
    // status they must not.
    t.Check(powerOff ? "the power-off counters read" : "no power-off record", counters == powerOff);
    const std::vector<std::string> events = StepEvents();
    const int after = AccessCount();
    if (powerOff) {
        // PowerOffEvent reads nine words without a check of its own; without them the expectation
        // is a plain text that no record equals.
        const std::string want = m_driverCounters.size() == 9
                                     ? PowerOffEvent(before + 1, m_driverCounters)
                                     : "the driver's nine counters";
        // Exactly one record is allowed, so a doubled event fails even if its content is right.
        t.Check("the power-off event record", events.size() == 1 && events.front() == want,
                events.empty() ? "no event" : events.back(), want);
        t.Check(std::string("the use counter in ") + bd::kAccessCount, after == before + 1,
                std::to_string(after), std::to_string(before + 1));
    } else {
        t.Check("no event record", events.empty(), events.empty() ? "" : events.front(), "none");
        t.Check("the use counter unchanged", after == before, std::to_string(after),
                std::to_string(before));
    }
    t.End();
}

}  // namespace hostsim
