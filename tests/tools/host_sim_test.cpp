// The host simulator as a user meets it: its transcript, its failures and
// its scripts, running the built program against the stack simulator; and
// the pieces a wrong transcript would come from (result names, script lines).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"
#include "tests/tools/host_sim_run.h"
#include "tools/host-sim/result_names.h"
#include "tools/host-sim/session.h"
#include "tools/host-sim/transcript.h"

namespace {

using hostsimtest::Json;
using hostsimtest::LinesStarting;
using hostsimtest::Outcome;
using hostsimtest::ReadJsonLines;
using hostsimtest::ReadText;
using hostsimtest::RunHostSim;
using hostsimtest::WriteText;

// Gives the tt session type, which the script parser needs to know which commands exist. A caller
// gets a reference and so there is nothing to return when the lookup fails: the failure is
// recorded first, then the process aborts.
const hostsim::SessionType& Tt() {
    const hostsim::SessionType* type = hostsim::FindSession("tt");
    if (type == nullptr) {
        ADD_FAILURE() << "no tt session registered";
        std::abort();
    }
    return *type;
}

// --- the pieces -----------------------------------------------------------

TEST(ToolsResultNames, TableCoversEveryCodeOfTheHeader) {
    // The header is read from the source tree at run time, so a code added there without a row in
    // the table fails here.
    std::ifstream header(std::string(BSP_SOURCE_DIR) + "/include/bsp_result.h");
    ASSERT_TRUE(header) << "include/bsp_result.h";
    // Takes a row such as "BSP_SUCCESS = 0," as name and number. The value must be written in
    // decimal and be followed by a comma, or the row goes unseen.
    const std::regex row(R"(^\s*(BSP_\w+)\s*=\s*(\d+)\s*,)");
    std::map<long, std::string> fromHeader;
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) fromHeader[std::stol(m[2])] = m[1];
    }
    // Stops here when the pattern no longer fits the header's layout, so the cause is plain before
    // the two maps are compared.
    ASSERT_GT(fromHeader.size(), 20u);
    size_t count = 0;
    const hostsim::ResultName* names = hostsim::ResultNames(&count);
    std::map<long, std::string> fromTable;
    // Keyed by code like the header's map, so the comparison finds a missing row, an extra row and
    // a wrong name alike.
    for (size_t i = 0; i < count; ++i) fromTable[names[i].code] = names[i].name;
    EXPECT_EQ(fromTable, fromHeader);

    EXPECT_EQ(hostsim::DescribeResult(1029), "1029 BSP_ERR_ANSWER_TIMEOUT");
    EXPECT_EQ(hostsim::DescribeResult(0), "0 BSP_SUCCESS");
    EXPECT_EQ(hostsim::DescribeResult(1027), "1027") << "a number without a name stays bare";
    EXPECT_EQ(hostsim::DescribeResult(-1), "-1");
}

TEST(ToolsHostSimScript, LinesParseOrSayWhy) {
    using Kind = hostsim::ScriptLine::Kind;
    // In a row with an error only the line and the error are looked at; its kind, expect, text and
    // arg are fillers, because the loop moves on before it compares them.
    const struct {
        const char* legend;
        const char* line;
        Kind kind;
        hostsim::Expect expect;
        const char* text;
        const char* arg;
        const char* error;  // part of the reason, when refused
    } rows[] = {
        {"blank", "   ", Kind::kNone, hostsim::Expect::kSuccess, "", "", nullptr},
        {"comment", "# cesq", Kind::kNone, hostsim::Expect::kSuccess, "", "", nullptr},
        {"section", "== a call ", Kind::kSection, hostsim::Expect::kSuccess, "a call", "", nullptr},
        {"host step", "creg", Kind::kHost, hostsim::Expect::kSuccess, "creg", "", nullptr},
        {"argument kept whole", "at  AT+CMGF=0 ", Kind::kHost, hostsim::Expect::kSuccess, "at",
         "AT+CMGF=0", nullptr},
        {"dtmf # is no comment", "dtmf #", Kind::kHost, hostsim::Expect::kSuccess, "dtmf", "#",
         nullptr},
        {"expected failure", "!cesq", Kind::kHost, hostsim::Expect::kFailure, "cesq", "", nullptr},
        {"simulator line", "sim answer-at \"AT+CESQ\" error once", Kind::kSim,
         hostsim::Expect::kSuccess, "answer-at \"AT+CESQ\" error once", "", nullptr},
        {"the scripted session", "session", Kind::kSession, hostsim::Expect::kSuccess, "", "",
         nullptr},
        {"unknown command", "frob 1", Kind::kHost, hostsim::Expect::kSuccess, "", "",
         "unknown command 'frob'"},
        {"unknown after !", "!frob", Kind::kHost, hostsim::Expect::kSuccess, "", "",
         "unknown command 'frob'"},
        {"missing argument", "dial", Kind::kHost, hostsim::Expect::kSuccess, "", "",
         "dial needs <number>"},
        {"not a number", "indfilter three", Kind::kHost, hostsim::Expect::kSuccess, "", "",
         "indfilter needs a number"},
        {"stray argument", "creg now", Kind::kHost, hostsim::Expect::kSuccess, "", "",
         "creg takes no argument"},
        {"bad simulator line", "sim answer-at bogus", Kind::kSim, hostsim::Expect::kSuccess, "", "",
         "simulator command 'answer-at bogus'"},
        {"empty simulator line", "sim", Kind::kSim, hostsim::Expect::kSuccess, "", "",
         "sim needs a simulator command"},
        {"section without title", "==", Kind::kSection, hostsim::Expect::kSuccess, "", "",
         "a section needs a title"},
    };
    for (const auto& row : rows) {
        hostsim::ScriptLine line;
        std::string why;
        const bool ok = hostsim::ParseScriptLine(row.line, Tt(), &line, &why);
        if (row.error != nullptr) {
            EXPECT_FALSE(ok) << row.legend;
            // The reason is searched for the given part, so a row need not repeat hints such as
            // the one about 'help'.
            EXPECT_NE(why.find(row.error), std::string::npos) << row.legend << ": " << why;
            continue;
        }
        ASSERT_TRUE(ok) << row.legend << ": " << why;
        EXPECT_EQ(line.kind, row.kind) << row.legend;
        EXPECT_EQ(line.expect, row.expect) << row.legend;
        EXPECT_EQ(line.text, row.text) << row.legend;
        EXPECT_EQ(line.arg, row.arg) << row.legend;
        // A line written by --record has to mean the same when --script reads it, so each parsed
        // row is formatted, parsed again and compared. Blank lines and comments have nothing to
        // replay and are left out.
        if (line.kind != Kind::kNone) {
            hostsim::ScriptLine again;
            ASSERT_TRUE(hostsim::ParseScriptLine(hostsim::FormatScriptLine(line), Tt(), &again, &why))
                << row.legend << ": a recorded line reads back";
            EXPECT_EQ(again.text, line.text) << row.legend;
            EXPECT_EQ(again.arg, line.arg) << row.legend;
            EXPECT_EQ(again.expect, line.expect) << row.legend;
        }
    }

    std::vector<hostsim::ScriptLine> lines;
    std::string why;
    EXPECT_FALSE(hostsim::ParseScript("creg\n\n# fine\nfrob\n", "s.txt", Tt(), &lines, &why));
    EXPECT_EQ(why, "s.txt:4: unknown command 'frob'; 'help' lists the commands");
    // The built-in session is script text as well, and must pass the same parser as a user's file.
    // The lower bound on its length keeps an almost empty script from passing.
    ASSERT_TRUE(hostsim::ParseScript(Tt().defaultScript, "tt", Tt(), &lines, &why)) << why;
    EXPECT_GT(lines.size(), 20u);
}

TEST(ToolsHostSimScript, JsonStringsStayValidForAnyBytes) {
    // The length is given because the last byte is NUL: built from the bare literal, the string
    // would end before it and hold 10 bytes, not 11.
    const std::string bytes = std::string("a\"b\\c\r\n\x01\x7f\xff\0", 11);
    const std::string json = hostsim::JsonString(bytes);
    EXPECT_EQ(json, R"("a\"b\\c\r\n\u0001\u007f\u00ff\u0000")");
    Json back;
    ASSERT_TRUE(hostsimtest::ParseJson(json, &back));
    EXPECT_EQ(back.Str(), bytes);
}

// --- the program ----------------------------------------------------------

class ToolsHostSimRun : public bsptest::RootedTest {
protected:
    // Gives a path inside the test's own root directory and creates nothing there.
    std::string File(const std::string& name) { return Root().Dir() + "/" + name; }
};

// The calls of the scripted session in the order a host makes them.
const char* const kSessionCalls[] = {
    "TTAdaptee::GetInstance",
    "PreInit",
    "Init",
    "PostInit",
    "SetFsmHandleMsgFn",
    "RegSigHandler",
    "SetState",
    "StartProtocolStackProc",
    "WaitTTProtocalStackOnSync",
    "RequestRcvThreadSeqNum",
    "TTRecvThreadHandler",
    "SetState",
    "FtrFaultHandleMsg",
    "HandleSetIndFilter",
    "HandleGetRegistrationState",
    "HandleGetSignalStrength",
    "HandleGetStackVer",
    "HandleDial",
    "HandleHangupCall",
    "HandleSendSms",
    "TxPowerOn",
    "GetTxPower",
    "GetRssi",
    "StartCpTest",
    "GetCpTestResult",
    "StopCpTest",
    "HandleSendAtMsg",
    "CpPowerOff",
    "WaitTTProtocalStackOffSync",
    "FtrFaultHandleMsg",
    "StopProtocolStackProc",
    "ResetRcvThreadSeqNum",
    "CommunicationTerm",
    "JoinReceiveThread",
    "TTAdaptee::Release",
    "WaitStackGone",
};

// Checks one passing run from its JSON: first the summary, then the numbering and order of the
// steps, then what was recorded under chosen steps. The frames, callbacks and records are matched
// by count and by their beginning, so that measured values may vary from run to run.
TEST_F(ToolsHostSimRun, DefaultSessionJsonHasEveryStepInOrderWithItsOwnFrames) {
    const std::string json = File("t.jsonl");
    const Outcome run = RunHostSim({"-q", "--json", json});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesStarting(run.out, "RESULT: PASS").size(), 1u) << run.out;
    EXPECT_TRUE(LinesStarting(run.out, "host ").empty()) << "-q prints only the summary";

    const std::vector<Json> lines = ReadJsonLines(json);
    // The pointers refer to elements of lines, which is const and outlives them.
    std::vector<const Json*> steps;
    const Json* summary = nullptr;
    for (const Json& j : lines) {
        if (j["type"].Str() == "step") steps.push_back(&j);
        if (j["type"].Str() == "summary") summary = &j;
    }
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE((*summary)["passed"].Bool());
    EXPECT_EQ((*summary)["failed"].Num(), 0);
    // The loop keeps the last summary it meets, so comparing addresses shows that no record of
    // another type follows it.
    EXPECT_EQ(&lines.back(), summary) << "the summary comes last";

    // Steps are numbered in the order they ran, and the calls come in the
    // order of the host's sequence.
    size_t next = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& s = *steps[i];
        EXPECT_EQ(s["step"].Num(), static_cast<double>(i + 1));
        EXPECT_EQ(s["session"].Str(), "tt");
        EXPECT_TRUE(s["ok"].Bool()) << s["call"].Str() << ": " << s["reason"].Str();
        // Null stands for a step that carries no result code, whether the key is there or not;
        // those steps are judged by ok alone.
        if (!s["result"].IsNull()) {
            EXPECT_EQ(s["result"].Num(), 0) << s["call"].Str();
            EXPECT_EQ(s["result_name"].Str(), "BSP_SUCCESS") << s["call"].Str();
        }
        // Matches the list as a subsequence: other steps may come between, but each entry needs a
        // step of its own, later than the one before. SetState is listed twice and so must be
        // found twice. When a call is missing, next stays on it, and the message below names it.
        if (next < std::size(kSessionCalls) && s["call"].Str() == kSessionCalls[next]) ++next;
    }
    EXPECT_EQ(next, std::size(kSessionCalls))
        << "missing or out of order from: "
        << kSessionCalls[std::min(next, std::size(kSessionCalls) - 1)];

    // Each frame, callback and record sits with the step that caused it.
    std::map<std::string, const Json*> byCall;
    // emplace keeps the first step of a name and ignores later ones, so a call made more than once
    // is represented by its earliest step.
    for (const Json* s : steps) byCall.emplace((*s)["call"].Str(), s);
    const Json& cesq = *byCall.at("HandleGetSignalStrength");
    // One query is one request, one answer and one callback. A frame counted twice, or credited to
    // a neighbouring step, changes these numbers. The rfind calls with position 0 test only how a
    // line begins.
    ASSERT_EQ(cesq["frames"].Arr().size(), 2u);
    EXPECT_EQ(cesq["frames"].Arr()[0].Str().rfind("in  0x10511 slot 0 ", 0), 0u);
    EXPECT_EQ(cesq["frames"].Arr()[1].Str().rfind("out 0x10512 slot 0 ", 0), 0u);
    ASSERT_EQ(cesq["callbacks"].Arr().size(), 1u);
    EXPECT_EQ(cesq["callbacks"].Arr()[0].Str().rfind("RSP 0x10512 \"+CESQ:", 0), 0u);
    EXPECT_EQ(cesq["checks"].Arr().size(), 1u);

    const Json& filter = *byCall.at("HandleSetIndFilter");
    EXPECT_EQ(filter["frames"].Arr().size(), 4u) << "two requests, two answers";
    EXPECT_EQ(filter["callbacks"].Arr().size(), 2u);

    const Json& tx = *byCall.at("TxPowerOn");
    EXPECT_EQ(tx["frames"].Arr().size(), 12u) << "six RF commands and their answers";
    EXPECT_TRUE(tx["callbacks"].Arr().empty()) << "synchronous answers do not reach the callback";

    const Json& link = *byCall.at("TTRecvThreadHandler");
    bool radioOn = false;
    // The state may appear anywhere among the callbacks of this step, so neither their number nor
    // their order is fixed here.
    for (const Json& c : link["callbacks"].Arr()) radioOn |= c.Str() == "radio state 1";
    EXPECT_TRUE(radioOn);

    // The session calls this twice, after the link is up and again after CpPowerOff. The map holds
    // the first, which is the power-on record.
    const Json& powerOn = *byCall.at("FtrFaultHandleMsg");
    ASSERT_EQ(powerOn["records"].Arr().size(), 1u);
    EXPECT_NE(powerOn["records"].Arr()[0]["text"].Str().find("91004,0,"), std::string::npos);

    const Json& powerOff = *byCall.at("CpPowerOff");
    ASSERT_FALSE(powerOff["frames"].Arr().empty());
    // Only the first frame is fixed: whatever else is exchanged during power-off, the request has
    // to open it.
    EXPECT_EQ(powerOff["frames"].Arr()[0].Str().rfind("in  0x10221 slot 0 ", 0), 0u);
}

// Every session in a process of its own: the BD factory session after the BD
// session finds no chip state of the first (its query before any start is
// refused), and the JSON holds each session's steps and summary in turn.
TEST_F(ToolsHostSimRun, AllSessionsEachInAProcessOfItsOwn) {
    const std::string json = File("all.jsonl");
    const Outcome run = RunHostSim({"-q", "--session", "all", "--json", json});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The space after "session" matters: the closing line starts with "sessions: 4" and is not
    // counted among these.
    EXPECT_EQ(LinesStarting(run.out, "session ").size(), 4u) << run.out;
    for (const char* name : {"tt", "bd", "sirocco", "bd-factory"}) {
        // The colon right after the name keeps "bd" from also matching the line of "bd-factory".
        EXPECT_EQ(LinesStarting(run.out, std::string("session ") + name + ": PASS").size(), 1u)
            << name << "\n"
            << run.out;
    }
    EXPECT_EQ(LinesStarting(run.out, "sessions: 4, RESULT: PASS").size(), 1u) << run.out;
    EXPECT_TRUE(LinesStarting(run.err, "bsp-host-sim:").empty()) << run.err;

    std::vector<std::string> order;
    std::vector<std::string> summaries;
    // Holds the number of the latest step read. A session's steps come before its summary, so at
    // the summary this is that session's last number, and it equals the step count only if
    // numbering starts again at 1 for each session.
    double lastStep = 0;
    const std::vector<Json> lines = ReadJsonLines(json);
    for (const Json& j : lines) {
        if (j["type"].Str() == "summary") {
            // Each summary names its session and counts its numbered steps.
            summaries.push_back(j["session"].Str());
            EXPECT_TRUE(j["passed"].Bool());
            EXPECT_EQ(j["steps"].Num(), lastStep) << j["session"].Str();
            EXPECT_TRUE(j["skipped"].Arr().empty());
        } else if (j["type"].Str() == "step") {
            // A name is added only when it differs from the one before. Steps of two sessions
            // mixed together would give a list like tt, bd, tt and fail the comparison with the
            // four expected names.
            if (order.empty() || order.back() != j["session"].Str()) {
                order.push_back(j["session"].Str());
            }
            lastStep = j["step"].Num();
        }
    }
    const std::vector<std::string> sessions = {"tt", "bd", "sirocco", "bd-factory"};
    EXPECT_EQ(summaries, sessions);
    EXPECT_EQ(order, sessions);
    // One record for the whole run ends the file.
    ASSERT_FALSE(lines.empty());
    const Json& overall = lines.back();
    ASSERT_EQ(overall["type"].Str(), "overall");
    EXPECT_TRUE(overall["passed"].Bool());
    ASSERT_EQ(overall["sessions"].Arr().size(), 4u);
    for (size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(overall["sessions"].Arr()[i]["session"].Str(), sessions[i]);
        EXPECT_EQ(overall["sessions"].Arr()[i]["exit_status"].Num(), 0);
    }
}

// A peer a session needs and cannot find is a set-up failure, named with the
// target that builds it, before anything starts.
TEST_F(ToolsHostSimRun, MissingPeerIsASetUpFailureNamingItsTarget) {
    // The directory exists but holds nothing, so the sirocco case fails on the two libraries and
    // not on the directory. For tt, --sim names the program itself; for sirocco it names the place
    // where the libraries are looked for.
    std::filesystem::create_directories(File("empty"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {{"-q", "--sim", File("nosuch")},
         {"the tt session needs " + File("nosuch") + " (build the target tt-stack-sim)"}},
        {{"-q", "--session", "sirocco", "--sim", File("empty")},
         {"the sirocco session needs " + File("empty") + "/libthicket.so (build the target thicket)",
          "the sirocco session needs " + File("empty") +
              "/libthicketdl.so (build the target thicketdl)"}},
    };
    for (const Case& c : cases) {
        // The third argument tells the cases apart: the missing path in the first, the session
        // name in the second.
        SCOPED_TRACE(c.args[2]);
        const Outcome run = RunHostSim(c.args);
        // The exit status tells the kinds of failure apart in these tests: 1 for a failed step, 2
        // for a wrong option or script, 3 for a peer that ended early, 4 for a peer that was not
        // found.
        EXPECT_EQ(run.status, 4) << run.out << run.err;
        for (const std::string& line : c.named) {
            EXPECT_EQ(LinesStarting(run.err, "bsp-host-sim: " + line).size(), 1u) << run.err;
        }
        // Both missing libraries are reported in one go, yet the session still gets a single
        // result line.
        EXPECT_EQ(LinesStarting(run.out, "session ").size(), 1u) << run.out;
        EXPECT_TRUE(LinesStarting(run.out, "== summary").empty()) << "nothing ran: " << run.out;
    }
}

// A simulator that cannot start ends the run there, with its cause, instead
// of leaving the host to wait out its deadlines.
TEST_F(ToolsHostSimRun, SimulatorThatCannotStartEndsTheRunAtOnce) {
    struct Case {
        const char* session;
        const char* cause;
    };
    const Case cases[] = {
        {"tt", "cause: the protocol stack simulator exited early with status 1"},
        {"bd", "cause: the chip-service simulator exited early with status 1"},
        {"bd-factory", "cause: the chip-service simulator exited early with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // The same tiny program takes the place of each session's simulator. It exits with status
        // 1 at once, and that is the status the cause line has to quote.
        const Outcome run = RunHostSim({"-q", "--session", c.session, "--sim", EXITS_ONE_EXE});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_EQ(LinesStarting(run.out, c.cause).size(), 1u) << run.out;
        EXPECT_EQ(LinesStarting(run.out, "note: the run ended where the peer failed").size(), 1u)
            << run.out;
        EXPECT_EQ(LinesStarting(run.out, "RESULT: FAIL").size(), 1u) << run.out;
    }
}

// The README's recorded session: --record of the terminal's lines, then
// --script of the recording, runs the same steps in the same order.
TEST_F(ToolsHostSimRun, RecordedInteractiveSessionReplaysTheSameSteps) {
    // The doubled backslashes put the escapes \r and \n into the typed text as written, so the
    // command stays on one line. The clcc step is marked with ! because the simulator line before
    // it makes that one query fail.
    const std::string typed =
        "sim send 0x10304 0 text \"\\r\\nRING\\r\\n\"\n"
        "accept\n"
        "sim answer-at \"AT+CLCC\" error once\n"
        "!clcc\n"
        "quit\n";
    // This run has to finish first, as the recording it writes is the script of the second run.
    const Outcome first =
        RunHostSim({"-i", "--record", File("ring.txt"), "--json", File("i.jsonl")}, typed);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const Outcome replay =
        RunHostSim({"-q", "--script", File("ring.txt"), "--json", File("r.jsonl")});
    ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
    // Reduces a run to one string a step: call, arguments, expectation and outcome, as in "sim
    // send ... success ok". Frames and callbacks are left out, so the comparison is about which
    // steps ran and how they ended.
    const auto steps = [](const std::string& path) {
        std::vector<std::string> out;
        for (const Json& j : ReadJsonLines(path)) {
            if (j["type"].Str() != "step") continue;
            std::string args;
            for (const Json& a : j["args"].Arr()) args += " " + a.Str();
            out.push_back(j["call"].Str() + args + " " + j["expect"].Str() +
                          (j["ok"].Bool() ? " ok" : " failed"));
        }
        return out;
    };
    const std::vector<std::string> typedSteps = steps(File("i.jsonl"));
    // The whole lists are compared, start-up and shutdown included, so a step that only one of the
    // runs makes shows up as well.
    EXPECT_EQ(steps(File("r.jsonl")), typedSteps);
    // The indication sent first ran as a step of its own, after start-up.
    EXPECT_NE(std::find(typedSteps.begin(), typedSteps.end(),
                        "sim send 0x10304 0 text \"\\r\\nRING\\r\\n\" success ok"),
              typedSteps.end());
}

// A default of all sessions gives way to tt where the options need one
// session, bundled short options included; naming all there is refused.
TEST_F(ToolsHostSimRun, DefaultOfAllGivesWayToOneSessionWhereTheOptionsNeedOne) {
    const Outcome printed = RunHostSim({"--default-session", "all", "--print-script"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    // With no session option at all the program prints the script of tt, which makes that output
    // the measure for the fallback.
    EXPECT_EQ(printed.out, RunHostSim({"--print-script"}).out);
    EXPECT_FALSE(printed.out.empty());

    // The bundle -qi has to be recognised as containing -i, or the default of all would stand.
    // Empty input ends the session at once, and a line starting "sessions: " would show that all
    // of them had run.
    const Outcome interactive = RunHostSim({"--default-session", "all", "-qi"}, "");
    EXPECT_EQ(interactive.status, 0) << interactive.out << interactive.err;
    EXPECT_EQ(LinesStarting(interactive.out, "sessions: ").size(), 0u) << interactive.out;

    // Here all was asked for by name, so it is refused with a usage error and not quietly replaced
    // by tt.
    const Outcome named = RunHostSim({"--session", "all", "--print-script"});
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(LinesStarting(named.err, "bsp-host-sim: -i, --script").size(), 1u) << named.err;
}

// -v shows the library's lines with their priority letter and tag.
TEST_F(ToolsHostSimRun, VerboseShowsPrioritiesAsLetters) {
    const Outcome run = RunHostSim({"-q", "-v"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The line must carry the letter I; the check after it makes sure no line shows the number 4
    // in that place.
    EXPECT_EQ(LinesStarting(run.err, "log I CHIP-SERV-SAT-APT: TTAdaptee construct").size(), 1u)
        << run.err;
    EXPECT_TRUE(LinesStarting(run.err, "log 4 ").empty());
}

// A device root for a host of one's own: laid out, the simulators left
// running, and how to stop them printed.
TEST_F(ToolsHostSimRun, LaidOutRootKeepsTheSimulatorsRunning) {
    const std::string root = File("mine");
    // The call returns although the simulators live on, so from here the test has to find them by
    // their process ids and end them itself.
    const Outcome run = RunHostSim({"--lay-out-root", root, "--session", "bd"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LinesStarting(run.out, "  export BSPADAPTEE_ROOT=" + root).size(), 1u) << run.out;
    std::vector<pid_t> pids;
    {
        // The file lists the process ids separated by white space, and reading stops at the first
        // thing that is not a number.
        std::ifstream in(root + "/simulators.pid");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    }
    ASSERT_EQ(pids.size(), 2u);
    // Rebuilds the printed command from the file, for example "  kill 120 121", so the ids shown
    // to the user must be the ones in the file and in the same order.
    std::string kill = "  kill";
    for (pid_t pid : pids) kill += " " + std::to_string(pid);
    EXPECT_EQ(LinesStarting(run.out, kill).size(), 1u) << run.out;
    for (const char* path : {"/dev/bd_chip", "/data/vendor/gnss/rsmc/lark_smc_rd",
                             "/odm/lib64/libsmc-service.so", "/bd-driver-sim.in"}) {
        EXPECT_TRUE(std::filesystem::exists(root + path)) << path;
    }
    // Signal 0 delivers nothing and only asks whether the process exists. The global scope is
    // spelled out because the local string named kill hides the function.
    for (pid_t pid : pids) EXPECT_EQ(::kill(pid, 0), 0) << "still running: " << pid;
    // Commands reach the driver simulator through its named pipe.
    std::ofstream(root + "/bd-driver-sim.in") << "status 1\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The answer arrives in the log at a time of the simulator's choosing, so the log is read
    // again every 20 ms for at most 10 s. The newlines around ok demand a line of its own that is
    // not the first of the log.
    while (ReadText(root + "/bd-driver-sim.log").find("\nok\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(ReadText(root + "/bd-driver-sim.log").find("\nok\n"), std::string::npos)
        << ReadText(root + "/bd-driver-sim.log");
    // The program leaves its simulators running on purpose, so they would outlive the test without
    // this.
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
}

TEST_F(ToolsHostSimRun, WrongSimulatorCommandOrScriptLineIsOneLineAndNothingStarts) {
    const Outcome bad = RunHostSim({"-c", "answer-at bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "") << "nothing started, no transcript";
    // Compared as a whole, so a second message or any further line on stderr fails the test.
    EXPECT_EQ(bad.err, "bsp-host-sim: -c 'answer-at bogus': expected a quoted AT command\n");

    // The first two lines are valid and the third is not. Empty stdout shows that the whole script
    // is read and checked before its first line runs, and the message counts lines from 1.
    WriteText(File("s.txt"), "creg\nsim answer 0x10511 error\nfrob\n");
    const Outcome script = RunHostSim({"--script", File("s.txt")});
    EXPECT_EQ(script.status, 2);
    EXPECT_EQ(script.out, "");
    EXPECT_EQ(script.err, "bsp-host-sim: " + File("s.txt") +
                              ":3: unknown command 'frob'; 'help' lists the commands\n");

    const Outcome option = RunHostSim({"--session", "nosuch"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("unknown session 'nosuch'; sessions: tt"), std::string::npos)
        << option.err;
}

TEST_F(ToolsHostSimRun, SilentStackGivesOneCauseAndSkipsTheRest) {
    // The simulator runs and takes requests but answers none, so the host meets a timeout and not
    // a lost peer. That is why the status is 1 here, and 3 when the simulator exits.
    const Outcome run = RunHostSim({"-q", "-c", "answer * silent"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto causes = LinesStarting(run.out, "cause: ");
    // Every later request would run into the same silence and wait for its own deadline. A second
    // cause line would mean that the steps after the first timeout were still tried.
    ASSERT_EQ(causes.size(), 1u) << run.out;
    EXPECT_EQ(causes[0],
              "cause: HandleSetIndFilter(0, 3): response 0x10505 reached the host callback: got "
              "none within 5 s (the stack received 0x10504 and did not answer), expected a "
              "response");
    EXPECT_EQ(LinesStarting(run.out, "note: the peer stopped answering: ").size(), 1u) << run.out;
    EXPECT_EQ(LinesStarting(run.out, "RESULT: FAIL").size(), 1u);
}

TEST_F(ToolsHostSimRun, StackThatExitsEarlyIsNamedAsTheCause) {
    // A file where the stack's socket goes: the simulator refuses to start.
    const std::string root = File("dev-root");
    // The directory is made beforehand so that a plain file can occupy the socket's path before
    // the simulator gets there.
    std::filesystem::create_directories(root + "/dev/socket");
    WriteText(root + "/dev/socket/tt_normal", "not a socket");
    const Outcome run = RunHostSim({"-q", "--root", root});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const auto causes = LinesStarting(run.out, "cause: ");
    ASSERT_EQ(causes.size(), 1u) << run.out;
    // The exit status alone would not help a user, so the line goes on with the simulator's own
    // message, which names the path in the way.
    EXPECT_EQ(causes[0],
              "cause: the protocol stack simulator exited early with status 1: "
              "tt-stack-sim: " +
                  root + "/dev/socket/tt_normal exists and is not a socket");
}

// Follows a script with all kinds of line through a run, its recording and a replay. The last step
// is meant to go wrong: ver is marked as failing but succeeds, so both runs must end with status 1
// and the same failed line.
TEST_F(ToolsHostSimRun, RecordedScriptReplaysWithExpectedFailuresAndLateSimulatorLines) {
    WriteText(File("s.txt"),
              "# The signal query is refused once, then answered.\n"
              "sim answer-at \"AT+CESQ\" error once\n"
              "== refused, then answered\n"
              "!cesq\n"
              "cesq\n"
              "sim send 0x10304 0 text \"\\r\\nRING\\r\\n\"\n"
              "accept\n"
              "!ver\n");
    const std::string json = File("s.jsonl");
    const Outcome first =
        RunHostSim({"-q", "--script", File("s.txt"), "--record", File("rec.txt"), "--json", json});
    EXPECT_EQ(first.status, 1) << "the last step was expected to fail and did not";
    EXPECT_EQ(LinesStarting(first.out, "failed: ").size(), 1u) << first.out << first.err;
    EXPECT_EQ(
        LinesStarting(first.out, "failed: HandleGetStackVer(0): succeeded, expected to fail").size(),
        1u)
        << first.out;

    std::vector<std::string> calls;
    for (const Json& j : ReadJsonLines(json)) {
        // Keeps only the steps under the script's own heading, which drops start-up and shutdown.
        // The simulator line above the heading is not among them; the one sent between the host
        // steps is.
        if (j["type"].Str() != "step" || j["section"].Str() != "refused, then answered") continue;
        calls.push_back(j["call"].Str() + " " + j["expect"].Str() + " " +
                        (j["ok"].Bool() ? "ok" : "failed"));
        if (j["call"].Str() == "sim") {
            ASSERT_EQ(j["callbacks"].Arr().size(), 1u) << "the indication sent while running";
            EXPECT_EQ(j["callbacks"].Arr()[0].Str(), "IND 0x10304 \"\\r\\nRING\\r\\n\"");
        }
    }
    // The middle word is what the script expected and the last is the verdict. "failure ok" is a
    // query that was refused as foretold, while "failure failed" is one that succeeded against the
    // script. The refusal holds once, so the second signal query passes.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "HandleGetSignalStrength failure ok",
                         "HandleGetSignalStrength success ok",
                         "sim success ok",
                         "HandleAcceptCall success ok",
                         "HandleGetStackVer failure failed",
                     }));

    const std::string recorded = ReadText(File("rec.txt"));
    // The recording keeps every line in its place, marks and quoting included, and loses only the
    // comment.
    EXPECT_EQ(recorded,
              "sim answer-at \"AT+CESQ\" error once\n"
              "== refused, then answered\n"
              "!cesq\n"
              "cesq\n"
              "sim send 0x10304 0 text \"\\r\\nRING\\r\\n\"\n"
              "accept\n"
              "!ver\n");
    const Outcome replay = RunHostSim({"-q", "--script", File("rec.txt")});
    EXPECT_EQ(replay.status, 1);
    // Compares the failed lines themselves and not just their number, so the replay has to fail in
    // the same step for the same reason.
    EXPECT_EQ(LinesStarting(replay.out, "failed: "), LinesStarting(first.out, "failed: "))
        << replay.out;
}

TEST_F(ToolsHostSimRun, InteractiveAnswersUnknownCommandsAndGoesOn) {
    // The two bad lines come first, so that the later ones show the session is still usable. A
    // line that is refused never becomes a step, which leaves the status at 0.
    const Outcome run = RunHostSim({"-i"}, "frob\ndial\ncreg\nhelp\nquit\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("error: unknown command 'frob'; 'help' lists the commands\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("error: dial needs <number>\n"), std::string::npos);
    // This call was typed after both errors, and its result is shown as number and name together.
    EXPECT_NE(run.out.find("host     > HandleGetRegistrationState(0) = 0 BSP_SUCCESS\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("  creg                HandleGetRegistrationState"), std::string::npos)
        << "help lists the commands";
}

}  // namespace
