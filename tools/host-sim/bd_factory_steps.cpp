// The BD session's factory steps: one bd-factory process per command on the
// adapter's factory socket, in factory mode, with what the chip service and
// the driver saw for it: the sentences on the pipes, the server's start and
// stop, the chip's answers forwarded to the tool, the NV file kept after a
// refusal, the driver's GPIO requests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "android-base/file.h"
#include "platform/device_path.h"
#include "tools/bd-factory/factory_commands.h"
#include "tools/host-sim/bd_session.h"
#include "tools/host-sim/factory_tool.h"
#include "tools/host-sim/poll_until.h"

namespace hostsim {
namespace {

// The file's bytes; empty when there is none.
std::string ReadFile(const std::string& path) {
    std::string text;
    android::base::ReadFileToString(bsp::platform::MapDevicePath(path), &text,
                                    /*follow_symlinks=*/true);
    return text;
}

std::string NvHex(const std::string& bytes) {
    return bytes.empty()
               ? "no file"
               : bd::HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

void BdSession::Factory(const std::string& line) {
    Transcript& t = m_transcript;
    // "<command> [argument] [= answer]"
    std::string request = line;
    std::string want;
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
    std::getline(in >> std::ws, arg);

    t.Begin("bd-factory " + command, arg.empty() ? std::vector<std::string>{} : std::vector{arg},
            m_expect);
    MarkStep();
    const std::string nvBefore = ReadFile(bd::kNvFile);
    t.Waiting("the factory tool's answer");
    std::string answer;
    const int status = RunFactoryTool(m_transcript, m_toolPath, m_root, command, arg, &answer);
    t.Value(answer.empty() ? "(no answer)" : answer);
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

void BdSession::FactoryChecks(const std::string& command, const std::string& arg,
                              const std::string& answer, const std::string& nvBefore) {
    Transcript& t = m_transcript;
    // Polls `done`, with the peers' output brought up to date, for up to 10 s.
    const auto WaitFor = [this](const std::function<bool()>& done) {
        return PollUntil(
            [&] {
                Settle();
                return done();
            },
            10000, std::chrono::milliseconds(20));
    };
    const bool refused = bdfactory::IsFailureAnswer(answer);
    const std::vector<std::string> answers = StepAnswers();
    std::string forwarded;
    for (const std::string& a : answers) {
        forwarded += bdfactory::Printable(a + std::string(1, '\0'));
    }
    if (command == "start") {
        const std::string start = bd::Wire("fengeo_cmd", "A,2");
        t.Check("the start command reached the service", StepWireHas(start), "", start);
        if (!refused) {
            // The server answers the tool before it opens the chip pipes and
            // runs the handshake; the start is done when it hands the chip
            // the start sentence.
            const std::string done = bd::Wire("lark_smc_wr", "A,2");
            const bool finished = WaitFor([&] { return StepWireHas(done); });
            t.Check("the server finished the start", finished, "", done);
            // The chip's answer to the start is the one a query gives back.
            const std::vector<std::string> chip = StepAnswers();
            m_startAnswer = chip.empty() ? "" : chip.front();
            m_chipOpened = true;
        }
    } else if (command == "stop") {
        // "A,3" goes to the chip once more after the tool's "OK".
        const std::string stop = bd::Wire("lark_smc_wr", "A,3");
        const auto stops = [&] { return bd::CountLines(m_transcript.StepWire(), stop); };
        WaitFor([&] { return stops() >= 2; });
        t.Check("the stop command reached the chip twice", stops() == 2, std::to_string(stops()),
                "2");
        m_poweredOn = false;
        m_chipOpened = false;
    } else if (command == "query") {
        const std::string kept = m_startAnswer.empty()
                                     ? "ERROR"
                                     : bdfactory::Printable(m_startAnswer + std::string(1, '\0'));
        t.Check("the chip's answer to the latest start", answer == kept, answer, kept);
    } else if (command == "diag") {
        const std::string sent = bd::Wire("lark_smc_wr", arg);
        t.Check("the sentence reached the chip", StepWireHas(sent), "", sent);
        t.Check("the chip's answers came back to the tool", answer == forwarded, answer,
                forwarded.empty() ? "(no answer)" : forwarded);
    } else if (command == "nv-write" && refused) {
        const std::string after = ReadFile(bd::kNvFile);
        t.Check("the file kept its content", after == nvBefore, NvHex(after), NvHex(nvBefore));
    } else if (command == "gpio-read" || command == "gpio-write") {
        const bool write = command == "gpio-write";
        const std::vector<std::string> f = bd::Fields(arg, 2);
        const int index = f.empty() ? 0 : bd::Int(f[0]);
        const int level = f.size() < 2 ? 0 : bd::Int(f[1]);
        const uint32_t number = write ? bd::kReqGpioWrite : bd::kReqGpioRead;
        bool asked = false;
        bool failed = false;
        for (const BdDriverRequest& r : StepDriver()) {
            if (r.number == number && r.Word(0) == index && (!write || r.Word(1) == level)) {
                asked = true;
                failed = r.result < 0;
            }
        }
        t.Check(write ? "the driver was asked to set the line" : "the driver was asked for the line",
                asked);
        if (asked) {
            t.Check("the answer follows the driver's", refused == failed, answer,
                    failed ? "ERROR" : "the line");
        }
    }
}

}  // namespace hostsim
