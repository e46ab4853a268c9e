// The BD session's RF tests over the chip pipes: the transmit test in both
// forms with its burst and result, the receiver with its C/N0, and the CP
// self-test's eight off-on cycles.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/host-sim/bd_session.h"

namespace hostsim {
namespace {

// TxOn matches the first 80 characters of this text: 56 characters of fields and the first 24 of
// the run of fives.
constexpr char kBurstSentence[] =
    "$SMDTX,1,1,0,8000,3,1,16777215,16777215,FFFFFFFFFF,3,61,"
    "55555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "555555555555555555555555555555555555555555";

// Six significant digits without trailing zeros, so 40.5f prints as "40.5" and the untouched
// marker as "-12345".
std::string Text(double value) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", value);
    return buf;
}

}  // namespace

// An empty value selects the fixed form, whose sentence carries "-53"; a value of "-40" must reach
// the chip as "$SMTXE,0,-40,0,2".
void BdSession::TxOn(const std::string& value) {
    Transcript& t = m_transcript;
    const bool fixed = value.empty();
    const std::string sentence = "$SMTXE,0," + (fixed ? std::string("-53") : value) + ",0,2";
    const long rc = ChipStep(fixed ? "TxPowerOn" : "TxPowerOnWithValue",
                             fixed ? std::vector<std::string>{} : std::vector{bd::Quoted(value)},
                             "the chip's \"$SMTXE,OK\"", [&] {
                                 return fixed ? m_bd->TxPowerOn() : m_bd->TxPowerOnWithValue(value);
                             });
    const std::string sent = bd::Wire("lark_smc_wr", sentence);
    t.Check("the transmit sentence reached the chip", StepWireHas(sent), "", sent);
    // The text is cut at 80 characters, so the line has an opening quote but no closing one;
    // CountLines compares prefixes and still finds it.
    const std::string burst = std::string("in  lark_smc_wr \"") + std::string(kBurstSentence, 80);
    const bool burstSent = bd::CountLines(m_transcript.StepWire(), burst) == 1;
    // Dropped before the outcome is known, so that after a refusal TxResult cannot take an earlier
    // burst's answer for this one.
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
    // A marker that float holds exactly, so the equality test below shows whether a failed call
    // wrote to the result.
    float result = -12345.0f;
    const long rc = ChipStep("GetResult", {"&result"}, "", [&] { return m_bd->GetResult(&result); });
    // The burst's answer came with the burst, or only now.
    for (const std::string& a : StepAnswers()) {
        // With several burst answers the last one stays.
        if (a.rfind("$SMDTX", 0) == 0) {
            m_burstAnswer = a;
        }
    }
    if (rc == 0) {
        t.Value(Text(result));
        t.Check("the chip's burst answer", !m_burstAnswer.empty(),
                m_burstAnswer.empty() ? "none" : bd::Quoted(m_burstAnswer), "a \"$SMDTX\" answer");
    } else {
        t.Check("the result left untouched", result == -12345.0f, Text(result), "untouched");
    }
    // An answer serves one result; a second txresult needs a new "$SMDTX" answer.
    m_burstAnswer.clear();
    t.End();
}

void BdSession::RxPower() {
    Transcript& t = m_transcript;
    float cn0 = -12345.0f;
    const long rc = ChipStep("RxPowerOn", {"&cn0"}, "the chip's \"$SMSRX,OK,1\"",
                             [&] { return m_bd->RxPowerOn(&cn0); });
    const std::string on = bd::Wire("lark_smc_wr", "$SMSRX,1,2");
    const std::string off = bd::Wire("lark_smc_wr", "$SMSRX,0,2");
    t.Check("the receiver-on sentence reached the chip", StepWireHas(on), "", on);
    if (rc == 0) {
        t.Value(Text(cn0));
        t.Check("then the receiver-off sentence", StepWireHas(off), "", off);
    } else if (rc == BSP_ERR_POWER_OFF) {  // the chip did not acknowledge
        t.Check("the receiver not switched off after a refusal", !StepWireHas(off));
    }
    t.End();
}

void BdSession::CpTest() {
    Transcript& t = m_transcript;
    t.Begin("StartCpTest", {}, m_expect);
    MarkStep();
    t.Waiting("eight off-on cycles of the chip");
    m_bd->StartCpTest();
    // StartCpTest's outcome is fetched here, after the call has returned.
    const int outcome = m_bd->GetCpTestResult(nullptr);
    t.Result(outcome);
    // The simulator's wire lines must be in before they are counted.
    Settle();
    const std::vector<std::string> wire = m_transcript.StepWire();
    const size_t offs = bd::CountLines(wire, bd::Wire("lark_smc_wr", "$SMENB,0,1"));
    const size_t ons = bd::CountLines(wire, bd::Wire("lark_smc_wr", "$SMENB,1,1"));
    t.Check("eight power-offs of the chip", offs == 8, std::to_string(offs), "8");
    // A failed run may have stopped short of a power-on, so the eight power-ons are asked for at
    // outcome 0 alone.
    if (outcome == 0) {
        t.Check("each followed by a power-on", ons == 8, std::to_string(ons), "8");
    }
    t.End();

    t.Begin("GetCpTestResult", {"nullptr"}, m_expect);
    const int rc = m_bd->GetCpTestResult(nullptr);
    t.Result(rc);
    t.End();

    t.Begin("RestoreCpTest", {}, Expect::kNothing);
    MarkStep();
    // The return value is shown but not judged; the checks below look at the stop command and at
    // the result, which must read 1 after the restore.
    t.Value(std::to_string(m_bd->RestoreCpTest()));
    Settle();
    const std::string stop = bd::Wire("lark_smc_wr", "A,3");
    t.Check("the stop command reached the service", StepWireHas(stop), "", stop);
    const int after = m_bd->GetCpTestResult(nullptr);
    t.Check("no test result any more", after == 1, std::to_string(after), "1");
    t.End();
}

}  // namespace hostsim
