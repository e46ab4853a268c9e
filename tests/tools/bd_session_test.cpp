// The host simulator's BD session as a user meets it: the built program
// against the chip-service and driver simulators as processes of their own,
// its transcript in JSON lines, its failures and its scripts; and the check
// of its simulator lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_root.h"
#include "tests/tools/host_sim_run.h"
#include "tools/host-sim/session.h"

namespace {

using hostsimtest::Json;
using hostsimtest::LinesStarting;
using hostsimtest::Outcome;
using hostsimtest::ReadJsonLines;
using hostsimtest::RunHostSim;
using hostsimtest::WriteText;

// Only the script tests that parse lines in this process need the session itself; the others reach
// it through the built program.
const hostsim::SessionType& Bd() {
    const hostsim::SessionType* type = hostsim::FindSession("bd");
    if (type == nullptr) {
        ADD_FAILURE() << "no bd session registered";
        // A recorded failure alone would let the code go on to the null pointer below, so the
        // whole test process stops here.
        std::abort();
    }
    return *type;
}

// For arrays of plain strings, such as a step's args, frames and callbacks. Lines and records are
// arrays of objects, which Channel and Records unpack.
std::vector<std::string> Texts(const Json& array) {
    std::vector<std::string> out;
    for (const Json& j : array.Arr()) out.push_back(j.Str());
    return out;
}

// The lines of one channel ("driver", "library", ...) of a step.
std::vector<std::string> Channel(const Json& step, const std::string& channel) {
    std::vector<std::string> out;
    for (const Json& l : step["lines"].Arr()) {
        if (l["channel"].Str() == channel) out.push_back(l["text"].Str());
    }
    return out;
}

// Finds a check by its exact wording and returns null when the step has none, so callers assert on
// the pointer before they use it. The pointer leads into the step and is good only while the run
// that holds it lives.
const Json* Check(const Json& step, const std::string& what) {
    for (const Json& c : step["checks"].Arr()) {
        if (c["what"].Str() == what) return &c;
    }
    return nullptr;
}

// One finished run of the program. The pointers in steps and summary lead to elements of lines, so
// lines must not grow or shrink once they are taken, and a copied BdRun would still point into the
// original.
struct BdRun {
    Outcome outcome;
    std::vector<Json> lines;
    std::vector<const Json*> steps;
    const Json* summary = nullptr;
    // Steps by call, in the order they ran.
    std::vector<const Json*> Calls(const std::string& call) const {
        std::vector<const Json*> out;
        for (const Json* s : steps) {
            if ((*s)["call"].Str() == call) out.push_back(s);
        }
        return out;
    }
    // For steps the test cannot do without. A missing one is recorded as a failure and a null
    // value is handed back, so the caller still gets a valid reference; the value is static
    // because that reference outlives the call.
    const Json& First(const std::string& call) const {
        const auto all = Calls(call);
        if (all.empty()) {
            ADD_FAILURE() << "no step " << call;
            static const Json kNull{nullptr};
            return kNull;
        }
        return *all.front();
    }
};

class ToolsBdSessionRun : public bsptest::RootedTest {
protected:
    // A place on the host, directly in the test's folder, not a mapped device path: the name comes
    // without a leading slash.
    std::string File(const std::string& name) { return Root().Dir() + "/" + name; }

    // Takes the arguments by value because the common options go in front of the test's own. The
    // program has ended by the time its transcript is read, so the lines are complete.
    BdRun RunBd(std::vector<std::string> args) {
        BdRun run;
        const std::string json = File("bd.jsonl");
        args.insert(args.begin(), {"-q", "--session", "bd", "--json", json});
        run.outcome = RunHostSim(args);
        run.lines = ReadJsonLines(json);
        // The pointers are taken only now that lines is full, since adding to a vector may move
        // its elements. The loop variable must stay a reference, or they would point at a copy
        // that is gone after each pass.
        for (const Json& j : run.lines) {
            if (j["type"].Str() == "step") run.steps.push_back(&j);
            if (j["type"].Str() == "summary") run.summary = &j;
        }
        // Returning by move or in place leaves the elements where they are, so the pointers stay
        // good for the caller.
        return run;
    }
};

// The calls a host makes, in its order.
const char* const kBdCalls[] = {
    "LayOutDeviceRoot",
    "bd-driver-sim",
    "bd-service-sim",
    "pthread_sigmask",
    "BDAdaptee::GetInstance",
    "BDSetCB",
    "SetRffeCallback",
    "PreInit",
    "Init",
    "OryxOperaNV",
    "OryxOperaNV",
    "OryxNVParityCheck",
    "PostInit",
    "HasBdChipDriver",
    "SendPowerOn",
    "HandleData",
    "HandleData",
    "SendPowerOff",
    // The factory tool has the chip to itself.
    "bd-factory query",
    "bd-factory start",
    "bd-factory query",
    "bd-factory rx-times",
    "sim",
    "bd-factory diag",
    "bd-factory diag",
    "bd-factory nv-write",
    "bd-factory nv-read",
    "bd-factory nv-check",
    "bd-factory nv-write",
    "bd-factory nv-write",
    "bd-factory gpio-read",
    "bd-factory gpio-write",
    "bd-factory gpio-read",
    "bd-factory stop",
    // The RF tests, the ephemeris relay and the front end.
    "SendPowerOn",
    "TxPowerOn",
    "GetResult",
    "TxPowerOnWithValue",
    "GetResult",
    "RxPowerOn",
    "eph-client-sim",
    "EphHandleData",
    "BdRffeStatRptHandle",
    "BdRffeStatRptHandle",
    "SendPowerOff",
    "DisableBdChip",
    "BDAdaptee::Release",
    "StopPeers",
};

// Checks the default script in two passes: first each step by its number, outcome and place in
// kBdCalls, then single steps picked out by name. First gives the earliest step of a name, so for
// "HandleData" and "OryxOperaNV", which run twice, only the first is looked at.
TEST_F(ToolsBdSessionRun, DefaultSessionHasEveryStepInOrderWithItsSentencesRequestsAndCallbacks) {
    const BdRun run = RunBd({});
    // Fatal, and with both outputs shown, because a run that stopped early would make the checks
    // below fail for lack of steps and hide the reason.
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.out << run.outcome.err;
    EXPECT_EQ(LinesStarting(run.outcome.out, "RESULT: PASS").size(), 1u) << run.outcome.out;
    EXPECT_TRUE(LinesStarting(run.outcome.out, "host ").empty()) << "-q prints only the summary";
    ASSERT_NE(run.summary, nullptr);
    EXPECT_TRUE((*run.summary)["passed"].Bool());
    // Compares addresses, not contents: summary points into lines, so equality means it is the
    // very last element.
    EXPECT_EQ(&run.lines.back(), run.summary) << "the summary comes last";

    std::vector<std::string> calls;
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Json& s = *run.steps[i];
        calls.push_back(s["call"].Str());
        // Steps are numbered from 1, so index 0 must carry step 1.
        EXPECT_EQ(s["step"].Num(), static_cast<double>(i + 1));
        EXPECT_EQ(s["session"].Str(), "bd");
        EXPECT_TRUE(s["ok"].Bool()) << s["call"].Str() << ": " << s["reason"].Str();
        // Some steps carry no result code, and for those "ok" above is the whole verdict. Where a
        // code is present it must be 0 here, as the default session expects no adapter call to
        // fail.
        if (!s["result"].IsNull()) {
            EXPECT_EQ(s["result"].Num(), 0) << s["call"].Str();
            EXPECT_EQ(s["result_name"].Str(), "BSP_SUCCESS") << s["call"].Str();
        }
    }
    // Compared as one list, so a missing, extra or swapped call fails. The names are turned into
    // strings first, because comparing the character pointers would compare addresses.
    EXPECT_EQ(calls, std::vector<std::string>(std::begin(kBdCalls), std::end(kBdCalls)));

    // SIGUSR2 is blocked in every thread before Init starts the signal thread.
    const Json& mask = run.First("pthread_sigmask");
    const Json* every = Check(mask, "SIGUSR2 blocked in every thread of the process");
    const Json* mine = Check(mask, "SIGUSR2 blocked in this thread");
    // The transcript holds the check for the whole process or the one for the calling thread, and
    // either will do. The wider one is used when both are there.
    ASSERT_TRUE(every != nullptr || mine != nullptr);
    EXPECT_TRUE((every != nullptr ? *every : *mine)["ok"].Bool());

    // The service library is started by PreInit and answers the host's data
    // through the message callback, from its own thread.
    const Json& pre = run.First("PreInit");
    // The whole channel is compared, so a second start of the library would fail here as well.
    EXPECT_EQ(Channel(pre, "library"),
              std::vector<std::string>{"start SmcMain 1 odm/etc/rsmc/smc_cfg.json"});
    const Json& relay = run.First("HandleData");
    EXPECT_EQ(Channel(relay, "library"), (std::vector<std::string>{
                                             "recv NativeRecvHidlData $CCICA,0,00*7B",
                                             "notify 14 $CCICA,0,00*7B -> 0",
                                         }));
    EXPECT_EQ(Texts(relay["callbacks"]), std::vector<std::string>{"message 14 \"$CCICA,0,00*7B\""});
    EXPECT_TRUE(relay["frames"].Arr().empty()) << "the relay does not touch the pipes";
    ASSERT_NE(Check(relay, "from the service library's thread"), nullptr);

    // The calibration record goes to the driver with the pid and tid.
    const Json& nvWrite = run.First("OryxOperaNV");
    const Json* stored = Check(nvWrite, "the record in /mnt/vendor/persist/oryx_sat/bdcalnv.bin");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ((*stored)["got"].Str(), "01 fb 14 01 d4 fe 07 00 c2 00 00 00");
    const Json& post = run.First("PostInit");
    const std::vector<std::string> driver = Channel(post, "driver");
    // Fatal, because the two lines are then read by index.
    ASSERT_EQ(driver.size(), 2u);
    EXPECT_EQ(driver[0], "0xC0046209 hand over mNvPdet: voc 7 -> 0");
    // The process and thread numbers differ from run to run, so only the text before them is
    // compared; rfind with position 0 tests for a prefix.
    EXPECT_EQ(driver[1].rfind("0xC004620A register for SIGUSR2: pid ", 0), 0u) << driver[1];
    EXPECT_TRUE(post["frames"].Arr().empty());

    // Power on and off: each sentence in its own step.
    const auto ons = run.Calls("SendPowerOn");
    ASSERT_EQ(ons.size(), 2u);
    // One power-on comes before the factory tool's steps and one after them, and both must show
    // the same exchange: the tool's use of the chip leaves nothing behind that changes it. The
    // request goes in through one pipe and the answer comes out of another.
    for (const Json* on : ons) {
        EXPECT_EQ(Texts((*on)["frames"]), (std::vector<std::string>{
                                              "in  fengeo_cmd \"A,2\"",
                                              "out lark_smc_rd \"$SMENB,OK,0\"",
                                          }));
        EXPECT_TRUE(Channel(*on, "driver").empty());
    }
    const auto offs = run.Calls("SendPowerOff");
    ASSERT_EQ(offs.size(), 2u);
    // "A,3" follows only once the chip has answered "$SMENB,OK". The scripted session below shows
    // the other branch, where a refusal ends the exchange without it.
    for (const Json* off : offs) {
        EXPECT_EQ(Texts((*off)["frames"]), (std::vector<std::string>{
                                               "in  lark_smc_wr \"$SMENB,0,1\"",
                                               "out lark_smc_rd \"$SMENB,OK\"",
                                               "in  lark_smc_wr \"A,3\"",
                                           }));
    }

    // The disable goes through the driver and tells the host.
    const Json& disable = run.First("DisableBdChip");
    EXPECT_EQ(Channel(disable, "driver"),
              std::vector<std::string>{"0xC004620C disable the chip -> 0"});
    // The host hears of a power-down here because the chip was still on. With the driver set to
    // "disable 1", as in the scripted session below, the same request brings no callback.
    EXPECT_EQ(Texts(disable["callbacks"]), std::vector<std::string>{"power down"});
    EXPECT_TRUE(disable["frames"].Arr().empty());
}

// Each record's text is itself JSON but is kept as a string, so the tests compare it character by
// character, order of keys included.
std::vector<std::string> Records(const Json& step) {
    std::vector<std::string> out;
    for (const Json& r : step["records"].Arr()) out.push_back(r["text"].Str());
    return out;
}

// Runs a full session of its own, since each test has a fresh folder and shares no transcript with
// the others. The factory steps are checked row by row against a table, and the remaining steps
// are picked out by call.
TEST_F(ToolsBdSessionRun, DefaultSessionDrivesTheFactoryToolRfTestsEphemerisAndFrontEnd) {
    const BdRun run = RunBd({});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.out << run.outcome.err;

    // Every factory step with the tool's answer and what it was expected to give.
    const struct {
        const char* call;
        // The step's first argument; an empty string stands for a step without arguments.
        const char* arg;
        // The answer as the transcript spells it. A "\0" in it is a backslash and a digit, since a
        // real null byte would end the expected string early. The two refused records differ: 120
        // in place of 20 gives "NV_VALUE_INVAILD", while one value too few gives "ERROR".
        const char* answer;
        // What the script expects of the tool. A step marked "failure" is still ok when the tool
        // refuses, as the first query does before the start.
        const char* expect;
    } kFactory[] = {
        {"bd-factory query", "", "ERROR", "failure"},
        {"bd-factory start", "", "OK", "success"},
        {"bd-factory query", "", "$SMENB,OK,0\\0", "success"},
        {"bd-factory rx-times", "2", "OK", "success"},
        {"bd-factory diag", "$SMSRX,1,2", "$SMSRX,OK,1,41.5,0,0\\0$SMSRX,OK,1,40.5,0,0\\0",
         "success"},
        {"bd-factory diag", "$SMSRX,0,2", "$SMSRX,OK,1\\0", "success"},
        {"bd-factory nv-write", "0,RSMC,140,1,-5,20,1,-300,9", "OK", "success"},
        {"bd-factory nv-read", "0,RSMC", "1,-5,20,1,-300,9", "success"},
        {"bd-factory nv-check", "", "OK", "success"},
        {"bd-factory nv-write", "0,RSMC,140,1,-5,120,1,0,0", "NV_VALUE_INVAILD", "failure"},
        {"bd-factory nv-write", "0,RSMC,140,1,-5,20,1,-300", "ERROR", "failure"},
        {"bd-factory gpio-read", "5", "5,1,0", "success"},
        {"bd-factory gpio-write", "5,0", "OK", "success"},
        {"bd-factory gpio-read", "5", "5,0,0", "success"},
        {"bd-factory stop", "", "OK", "success"},
    };
    std::vector<const Json*> factory;
    for (const Json* s : run.steps) {
        // The prefix leaves out the "sim" step that runs between "rx-times" and the first "diag",
        // so an index here matches the row of the table and not the place in the session.
        if ((*s)["call"].Str().rfind("bd-factory ", 0) == 0) factory.push_back(s);
    }
    // Fatal, because the loop and the checks after it use fixed indexes: 1 is the start, 4 the
    // receive test, 9 the refused record, 12 the GPIO write and 14 the stop.
    ASSERT_EQ(factory.size(), std::size(kFactory));
    for (size_t i = 0; i < factory.size(); ++i) {
        const Json& s = *factory[i];
        // Adds the row's call and argument to a failure message, as several rows share one call.
        SCOPED_TRACE(kFactory[i].call + std::string(" ") + kFactory[i].arg);
        EXPECT_EQ(s["call"].Str(), kFactory[i].call);
        const std::vector<std::string> args = Texts(s["args"]);
        EXPECT_EQ(args.empty() ? "" : args.front(), kFactory[i].arg);
        EXPECT_EQ(s["value"].Str(), kFactory[i].answer);
        EXPECT_EQ(s["expect"].Str(), kFactory[i].expect);
        // Required of the refused rows too: ok tells whether the step went as expected, not
        // whether the tool succeeded.
        EXPECT_TRUE(s["ok"].Bool()) << s["reason"].Str();
    }
    // The receive test gathers both of the chip's answers; the start hands
    // the chip "A,2" after the handshake, the stop "A,3" twice.
    EXPECT_EQ(Texts((*factory[4])["frames"]), (std::vector<std::string>{
                                                  "in  lark_smc_wr \"$SMSRX,1,2\"",
                                                  "out lark_smc_rd \"$SMSRX,OK,1,41.5,0,0\"",
                                                  "out lark_smc_rd \"$SMSRX,OK,1,40.5,0,0\"",
                                              }));
    EXPECT_EQ(Texts((*factory[1])["frames"]), (std::vector<std::string>{
                                                  "in  fengeo_cmd \"A,2\"",
                                                  "out lark_smc_rd \"$SMENB,OK,0\"",
                                                  "in  lark_smc_wr \"A,2\"",
                                              }));
    EXPECT_EQ(Texts((*factory[14])["frames"]), (std::vector<std::string>{
                                                   "in  lark_smc_wr \"A,3\"",
                                                   "in  lark_smc_wr \"A,3\"",
                                               }));
    // Row 9 is refused for its value 120, so the file must still hold what row 6 stored. A writer
    // that changed the file before it checked the values would fail here.
    const Json* kept = Check(*factory[9], "the file kept its content");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ((*kept)["got"].Str(), "01 fb 14 01 d4 fe 09 00 cc 00 00 00");
    // The reads around this write show its effect: row 11 answers "5,1,0" and row 13 "5,0,0".
    EXPECT_EQ(Channel(*factory[12], "driver"),
              std::vector<std::string>{"0xC0046208 write a GPIO: line 5 to 0 -> 0"});

    // The RF tests against the record the tool wrote: voc 9 is the
    // correction, 1250 / 50 - 9 = 16; the C/N0 is the chip's 41.5.
    EXPECT_EQ(Texts(run.First("TxPowerOn")["frames"]).front(),
              "in  lark_smc_wr \"$SMTXE,0,-53,0,2\"");
    // The request differs from the one above in a single field, -40 in place of -53. Only the
    // first frame of each step is compared, which is the request itself.
    EXPECT_EQ(Texts(run.First("TxPowerOnWithValue")["frames"]).front(),
              "in  lark_smc_wr \"$SMTXE,0,-40,0,2\"");
    // Both readings must be 16, although the two transmissions asked for different powers.
    for (const Json* r : run.Calls("GetResult")) EXPECT_EQ((*r)["value"].Str(), "16");
    const Json& rx = run.First("RxPowerOn");
    EXPECT_EQ(rx["value"].Str(), "41.5");
    // One answer is enough here before the test is stopped with "$SMSRX,0,2", while the factory
    // tool's receive test above gathers two and leaves the stop to a step of its own.
    EXPECT_EQ(Texts(rx["frames"]), (std::vector<std::string>{
                                       "in  lark_smc_wr \"$SMSRX,1,2\"",
                                       "out lark_smc_rd \"$SMSRX,OK,1,41.5,0,0\"",
                                       "in  lark_smc_wr \"$SMSRX,0,2\"",
                                       "out lark_smc_rd \"$SMSRX,OK,1\"",
                                   }));

    // The client's request reaches the host; the host's frame reaches the client.
    EXPECT_EQ(Texts(run.First("eph-client-sim")["callbacks"]),
              std::vector<std::string>{"ephemeris msgId 49 msgLen 3 body 13 00 00 00"});
    const Json& eph = run.First("EphHandleData");
    EXPECT_EQ(eph["result"].Num(), 0);
    EXPECT_EQ(Channel(eph, "client"),
              std::vector<std::string>{
                  "frame src=0x11110004 dst=0x11110030 msgId=0x501 msgLen=24 cmdId=20 "
                  "validFlag=1 RsmcSeedTimeInfo seedTime28Day=2419200 seedTime7Day=604800"});

    // Status 2 only reaches the host; status 1 takes the power-off record
    // first: counters 3 1200 -250 990 4 800 100 1500 3, battery 87 % at
    // 31.2 degrees, dcxo_0 at 41.5 degrees.
    const auto rffe = run.Calls("BdRffeStatRptHandle");
    // Fatal, because the two steps are told apart by index: status 2 comes first, then status 1.
    ASSERT_EQ(rffe.size(), 2u);
    EXPECT_EQ(Texts((*rffe[0])["callbacks"]), std::vector<std::string>{"rf front-end status 2"});
    EXPECT_EQ(Channel(*rffe[0], "driver"),
              std::vector<std::string>{"0xC0046201 read the RF front-end status -> 0"});
    // No record for status 2, which matches the driver channel above: the power-off counters were
    // not read for it.
    EXPECT_TRUE(Records(*rffe[0]).empty());
    EXPECT_EQ(Texts((*rffe[1])["callbacks"]), std::vector<std::string>{"rf front-end status 1"});
    EXPECT_EQ(Channel(*rffe[1], "driver"),
              (std::vector<std::string>{"0xC0046201 read the RF front-end status -> 0",
                                        "0xC004620B read the power-off counters -> 0"}));
    // The expected values fit the counters divided by 100 and cut toward zero: 1200 gives lrx_max
    // 12 and -250 gives lrx_min -2. The averages divide a sum by its count first: 990 / 4 = 247.5
    // gives 2, and 1500 / 3 = 500 gives 5. The temperatures lose their fractions in the same way,
    // 31.2 to 31 and 41.5 to 41.
    EXPECT_EQ(Records(*rffe[1]),
              std::vector<std::string>{
                  "{\"event\":938009200,\"entries\":[{\"key\":\"usage_count\",\"int\":1},"
                  "{\"key\":\"vdet\",\"int\":3},{\"key\":\"battery_capacity\",\"int\":87},"
                  "{\"key\":\"battery_temp\",\"int\":31},{\"key\":\"ambient_temp\",\"int\":41},"
                  "{\"key\":\"lrx_min\",\"float\":-2},{\"key\":\"lrx_max\",\"float\":12},"
                  "{\"key\":\"lrx_avg\",\"float\":2},{\"key\":\"srx_min\",\"float\":1},"
                  "{\"key\":\"srx_max\",\"float\":8},{\"key\":\"srx_avg\",\"float\":5}]}"});
}

// Covers the three ways a refusal can meet its script line: not marked, so it fails; marked with
// the right answer, so it passes; marked with another answer, so it fails.
TEST_F(ToolsBdSessionRun, FactoryRefusalsFailUnlessMarkedAndAsStated) {
    // The text after "=" is the answer the step must give, and a leading "!" says that the tool
    // must refuse. The last line names the wrong refusal on purpose.
    WriteText(File("f.txt"),
              "== factory refusals\n"
              "factory gpio-read 7 = 7,0,0\n"
              "!factory gpio-read 7 = ERROR\n"
              "!factory nv-write 0,RSMC,140,1,-5,120,1,0,0 = ERROR\n");
    const BdRun run = RunBd({"--script", File("f.txt")});
    // Status 1 stands for a session that ran but had a failed step.
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.out << run.outcome.err;
    // The driver has no line 7: the server answers "ERROR".
    EXPECT_EQ(LinesStarting(run.outcome.out, "cause: "),
              std::vector<std::string>{"cause: bd-factory gpio-read(7): the tool's exit status: "
                                       "got status 1, expected status 0"})
        << run.outcome.out;
    std::vector<std::string> got;
    for (const Json* s : run.steps) {
        // Leaves out the steps that the program runs before and after the script, which belong to
        // other sections. All three script lines must appear, so a failed factory step does not
        // stop the ones after it.
        if ((*s)["section"].Str() != "factory refusals") continue;
        got.push_back((*s)["value"].Str() + " " + (*s)["expect"].Str() + " " +
                      ((*s)["ok"].Bool() ? "ok" : "failed: " + (*s)["reason"].Str()));
        // The comparison on the right counts as 1 or 0: a GPIO read leaves one driver line even
        // when it is refused, while the record with the bad value is turned down before any
        // request reaches the driver.
        EXPECT_EQ(Channel(*s, "driver").size(), (*s)["call"].Str() == "bd-factory gpio-read");
    }
    // Marked with '!', a refusal passes only as the one stated.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "ERROR success failed: the tool's exit status: got status 1, expected "
                       "status 0",
                       "ERROR failure ok",
                       "NV_VALUE_INVAILD failure failed: the answer: got NV_VALUE_INVAILD, "
                       "expected ERROR",
                   }));
    // The first of the two reads; the script runs the same command again with the mark.
    EXPECT_EQ(Channel(*run.Calls("bd-factory gpio-read").front(), "driver"),
              std::vector<std::string>{"0xC0046207 read a GPIO: line 7 -> -1 (Invalid argument)"});
}

TEST_F(ToolsBdSessionRun, RefusedEnableExitsWithOneAndNamesThePowerOnAsTheCause) {
    // Both sentences must be refused. The power-on sends "$SMENB,1" after a refused "A,2", as the
    // two answers in the check below show, so refusing only the first would leave it a second
    // chance.
    const BdRun run =
        RunBd({"-c", "answer \"A,2\" on fengeo_cmd nak", "-c", "answer \"$SMENB,1*\" nak"});
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.out << run.outcome.err;
    EXPECT_EQ(LinesStarting(run.outcome.out, "cause: "),
              std::vector<std::string>{
                  "cause: SendPowerOn(): got 1038 BSP_ERR_POWER_ON, expected 0 BSP_SUCCESS"})
        << run.outcome.out;
    const Json& on = run.First("SendPowerOn");
    const Json* confirmed = Check(on, "the chip confirmed");
    ASSERT_NE(confirmed, nullptr);
    EXPECT_FALSE((*confirmed)["ok"].Bool());
    EXPECT_EQ((*confirmed)["got"].Str(), "\"A,ERR\", \"$SMENB,ERR\"");
    EXPECT_TRUE(run.Calls("HandleData").empty()) << "no command runs after a failed start-up";
    // The shut-down still closes what the failed power-on opened.
    ASSERT_EQ(run.Calls("SendPowerOff").size(), 1u);
    // The power-off is expected to succeed even though the power-on did not, so the session's one
    // failure is the one named as the cause.
    EXPECT_TRUE(run.First("SendPowerOff")["ok"].Bool());
    EXPECT_EQ(run.Calls("BDAdaptee::Release").size(), 1u);
}

// The chip-service simulator is a process of its own, so its failure has to reach the user through
// the host simulator: by exit status, by a cause line with the simulator's own message, and by an
// entry in the transcript.
TEST_F(ToolsBdSessionRun, ChipServiceThatExitsEarlyIsNamedAsTheCause) {
    // A plain file where the answer pipe goes: the simulator refuses to start.
    const std::string root = File("dev-root");
    const std::string pipes = root + "/data/vendor/gnss/rsmc";
    std::filesystem::create_directories(pipes);
    // The name is taken by a regular file before the program runs, so no pipe can be made there.
    WriteText(pipes + "/lark_smc_rd", "not a pipe");
    const BdRun run = RunBd({"--root", root});
    // Status 3 tells a simulator that died from a failed step, which gives 1, and from a command
    // line that was turned down, which gives 2.
    EXPECT_EQ(run.outcome.status, 3) << run.outcome.out << run.outcome.err;
    EXPECT_EQ(
        LinesStarting(run.outcome.out, "cause: "),
        std::vector<std::string>{"cause: the chip-service simulator exited early with status 1: "
                                 "bd-service-sim: cannot provide the pipes in " +
                                 pipes})
        << run.outcome.out;
    EXPECT_TRUE(run.Calls("SendPowerOn").empty()) << "no power-on without a chip service";
    size_t peerFailed = 0;
    // A true comparison adds 1, so this counts the entries of that type; exactly one is wanted.
    for (const Json& j : run.lines) peerFailed += j["type"].Str() == "peer_failed";
    EXPECT_EQ(peerFailed, 1u);
}

TEST_F(ToolsBdSessionRun, SilentChipServiceEndsTheRunWithoutAWatchdog) {
    // The adapter bounds its waits itself: the power-on ends at its
    // deadlines, the simulator is never stopped for it, and the rest of the
    // script is skipped.
    const BdRun run = RunBd({"-c", "answer \"*\" silent"});
    // Status 1 and not 3: the simulator is still running, so this counts as a failed step and not
    // as a lost peer.
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.out << run.outcome.err;
    // The note of a deadline waited out, not of a simulator stopped.
    EXPECT_EQ(LinesStarting(run.outcome.out, "note: the chip service stopped answering"),
              std::vector<std::string>{"note: the chip service stopped answering; SendPowerOn "
                                       "ended at the adapter's 20-second deadline"})
        << run.outcome.out;
    const Json& on = run.First("SendPowerOn");
    // The same code as for a refused power-on, so the code alone does not tell silence from
    // refusal. The check on the answer time and the note above do.
    EXPECT_EQ(on["result"].Num(), 1038);
    const Json* answered = Check(on, "the chip service answered within 20 s");
    ASSERT_NE(answered, nullptr);
    EXPECT_FALSE((*answered)["ok"].Bool());
    // The release comes at the end even when the script was cut short, so a silent chip does not
    // keep the adapter open.
    EXPECT_EQ(run.Calls("BDAdaptee::Release").size(), 1u) << "the shut-down ran";
}

TEST_F(ToolsBdSessionRun, ScriptDrivesBothSimulatorsWhileItRuns) {
    // The refusal is set for one answer only ("once"), so later power-offs go through again. The
    // "disable 1" setting has no such limit and still holds when the session closes.
    WriteText(File("s.txt"),
              "== a refused power-off, then a chip already off\n"
              "sim answer \"$SMENB,0*\" nak once\n"
              "!poweroff\n"
              "poweron\n"
              "sim driver disable 1\n"
              "disable\n");
    const BdRun run = RunBd({"--script", File("s.txt")});
    // The refused power-off does not spoil the run, because "!" makes the refusal the expected
    // outcome.
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.out << run.outcome.err;
    std::vector<std::string> calls;
    for (const Json* s : run.steps) {
        if ((*s)["section"].Str() != "a refused power-off, then a chip already off") continue;
        calls.push_back((*s)["call"].Str() + " " + (*s)["expect"].Str() + " " +
                        ((*s)["ok"].Bool() ? "ok" : "failed"));
    }
    // The first sim line configures the simulator's start: no step of its own.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "SendPowerOff failure ok",
                         "SendPowerOn success ok",
                         "sim success ok",
                         "DisableBdChip success ok",
                     }));
    const auto offs = run.Calls("SendPowerOff");
    ASSERT_FALSE(offs.empty());
    // The first power-off is the refused one from the script. Its code, 1039, differs from the
    // 1038 of a failed power-on.
    EXPECT_EQ((*offs.front())["result"].Num(), 1039);
    EXPECT_EQ(Texts((*offs.front())["frames"]), (std::vector<std::string>{
                                                    "in  lark_smc_wr \"$SMENB,0,1\"",
                                                    "out lark_smc_rd \"$SMENB,ERR\"",
                                                }))
        << "no \"A,3\" after a refusal";
    // A chip that was already off: the host is not told of a power-down.
    for (const Json* d : run.Calls("DisableBdChip")) {
        EXPECT_TRUE((*d)["callbacks"].Arr().empty());
        EXPECT_EQ(Channel(*d, "driver"),
                  std::vector<std::string>{"0xC004620C disable the chip -> 0"});
    }
}

// Needs no folder and starts no process: it calls the parser directly, so it is a plain test
// without the fixture.
TEST(ToolsBdSessionScript, SimulatorLinesAreCheckedBeforeAnythingRuns) {
    const struct {
        const char* line;
        // Null means that the line must be accepted. An empty string means refused for whatever
        // reason, because a search for an empty string succeeds in any text.
        const char* error;  // part of the reason, when refused
    } rows[] = {
        {"answer \"A,2\" on fengeo_cmd nak", nullptr},
        {"driver disable 1", nullptr},
        {"driver raise process", nullptr},
        {"driver counters 1 2 3 4 5 6 7 8 9", nullptr},
        {"driver fail 0xC004620C 5", nullptr},
        {"answer bogus", ""},
        {"driver raise", "driver raise needs process or thread"},
        {"driver gpio 1 2", "driver gpio needs gpio INDEX STATUS EXTRA"},
        {"driver status one", "driver status needs status N"},
        {"driver frob", "unknown driver command 'frob'"},
    };
    for (const auto& row : rows) {
        hostsim::ScriptLine line;
        std::string why;
        // The table holds bare simulator commands, so the script's "sim " keyword is put in front
        // of each one here.
        const bool ok = hostsim::ParseScriptLine(std::string("sim ") + row.line, Bd(), &line, &why);
        if (row.error == nullptr) {
            EXPECT_TRUE(ok) << row.line << ": " << why;
            // An accepted line has no reason to compare, and building a string from a null error
            // would not be valid.
            continue;
        }
        EXPECT_FALSE(ok) << row.line;
        EXPECT_NE(why.find(row.error), std::string::npos) << row.line << ": " << why;
    }
    std::vector<hostsim::ScriptLine> lines;
    std::string why;
    // The session's built-in script must pass the same parser, or the default session could not
    // start.
    ASSERT_TRUE(hostsim::ParseScript(Bd().defaultScript, "bd", Bd(), &lines, &why)) << why;
}

// With -c a simulator command is given without the "sim " keyword and is checked by the same
// rules: the reason is the one in the table above.
TEST_F(ToolsBdSessionRun, BadDriverCommandIsOneLineAndNothingStarts) {
    const Outcome bad = RunHostSim({"--session", "bd", "-c", "driver raise"});
    // Status 2 stands for a command line that was refused before the session began.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "") << "nothing started, no transcript";
    // The whole of stderr is compared, with its single line end, so an extra usage text or a
    // second message would fail.
    EXPECT_EQ(bad.err, "bsp-host-sim: -c 'driver raise': driver raise needs process or thread\n");
}

}  // namespace
