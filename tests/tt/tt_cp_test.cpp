/*
 * Checks the CP self-test calls of the TT adapter from both ends: how a result record becomes
 * text, and how a start, stop or result request travels to the simulated peer and back. A test
 * that needs answers calls StartReceiver() first and scripts the simulator with Command() before
 * the call under test. The return code and the text carry different things: 0 means that a usable
 * answer arrived, and the text then tells how the self-test went. On a non-zero code the text has
 * to stay as the caller left it, so those cases start from "before".
 */
#include <chrono>
#include <string>

#include "tt_req_fixture.h"

namespace bsptest::req {
namespace {

class TtCpTest : public ReqTest {};

using bspserv::CpTestResult;

// Takes the six fields in the order of the answer's bytes and zeroes the two reserved ones. The
// hex answer 01010002050d further down equals Record(1, 1, 0, 2, 5, 13).
CpTestResult Record(uint8_t result, uint8_t completed, uint8_t uart, uint8_t reset, uint8_t sleep,
                    uint8_t power) {
    return CpTestResult{result, completed, uart, reset, sleep, power, {0, 0}};
}

TEST_F(TtCpTest, CpTestResultTexts) {
    struct Row {
        const char* legend;
        CpTestResult record;
        const char* text;
    };
    // The items count only when result is non-zero, so the 9s of the first row leave no trace. The
    // last known codes are 6, 7, 9 and 13 for uart, reset, sleep and power; one more in each gives
    // "unknown error". A blank follows the comma only before an unknown item, and the expected
    // strings keep that uneven spacing. completed is read as zero or non-zero, so 7 still gives
    // "is completed".
    const Row rows[] = {
        {"all passed, items not looked at", Record(0, 0, 9, 9, 9, 9), "success"},
        {"known codes", Record(1, 1, 0, 2, 5, 13),
         "fail:is completed,uart path = success,hard reset = low level failed,"
         "sleep mode = ap2cp fail,power mode = not complete"},
        {"unknown codes keep their own blank", Record(1, 0, 2, 9, 0, 14),
         "fail:not completed,uart path = impassble, hard reset = unknown error,"
         "sleep mode = success, power mode = unknown error"},
        {"last code of each map", Record(2, 7, 6, 7, 9, 13),
         "fail:is completed,uart path = not compelte,hard reset = not complete,"
         "sleep mode = not complete,power mode = not complete"},
        {"first unknown code of each map", Record(255, 0, 7, 8, 10, 14),
         "fail:not completed, uart path = unknown error, hard reset = unknown error,"
         " sleep mode = unknown error, power mode = unknown error"},
        {"middle codes", Record(1, 1, 3, 4, 8, 4),
         "fail:is completed,uart path = data error,hard reset = data error,"
         "sleep mode = power off fail,power mode = 19.2M clck enable fail"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        EXPECT_EQ(m_tt->CovertCpTestResult(r.record), r.text);
    }
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "coverCpTestResult enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "CovertCpTestResult 0, 0, 9, 9, 9, 9"));
    // One row of the six has result 0, so the success line is due exactly once.
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_INFO, kTag, "All test item success!!!"), 1u);
}

TEST_F(TtCpTest, CpTestRequestsAreHeaderOnlyFrames) {
    StartReceiver();
    std::string text;
    ASSERT_EQ(m_tt->StartCpTest(&text), 0) << LogCapture::Dump();
    EXPECT_EQ(text, "success");
    ASSERT_EQ(m_tt->StopCpTest(&text), 0);
    EXPECT_EQ(text, "success");
    Command("cp-test result 1 1 0 2 5 13");
    ASSERT_EQ(m_tt->GetCpTestResult(&text), 0);
    EXPECT_EQ(text,
              "fail:is completed,uart path = success,hard reset = low level failed,"
              "sleep mode = ap2cp fail,power mode = not complete");

    const std::vector<ttsim::Frame> frames = m_sim.Received();
    ASSERT_EQ(frames.size(), 3u);
    // Answers come back under the next number, 0x70102 for 0x70101, while the simulator's scripts
    // name the request.
    const uint32_t types[] = {0x70101, 0x70103, 0x70105};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].type, types[i]);
        EXPECT_EQ(frames[i].slot, -1);
        EXPECT_EQ(frames[i].length, 0u);
        EXPECT_TRUE(frames[i].payload.empty());
    }
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::StartCpTest enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::StopCpTest enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "TTAdaptee::GetCpTestResult enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "covertRtTestResult enter"));
}

TEST_F(TtCpTest, CpTestOutcomeWords) {
    StartReceiver();
    struct Row {
        const char* script;
        bool start;
        const char* text;
    };
    // A non-zero outcome word gives a bare "fail:" with no items behind it. 4294967295 has all 32
    // bits set and must fail just as 1 and 3 do. The start with 0 comes after a failed start, so
    // an earlier failure must not stick.
    const Row rows[] = {
        {"cp-test start 3", true, "fail:"},
        {"cp-test stop 1", false, "fail:"},
        {"cp-test start 0", true, "success"},
        {"cp-test stop 4294967295", false, "fail:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.script);
        Command(r.script);
        std::string text = "before";
        // The call returns 0 for a failed self-test too, because the exchange itself worked.
        ASSERT_EQ(r.start ? m_tt->StartCpTest(&text) : m_tt->StopCpTest(&text), 0);
        EXPECT_EQ(text, r.text);
    }
}

TEST_F(TtCpTest, CpTestFailuresLeaveTheText) {
    std::string text = "before";
    // StartReceiver() is not called in this test, so each request fails at the send with 1030.
    EXPECT_EQ(m_tt->StartCpTest(&text), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::StartCpTest send failed"));
    EXPECT_EQ(m_tt->StopCpTest(&text), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::StopCpTest send failed"));
    EXPECT_EQ(m_tt->GetCpTestResult(&text), 1030);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::GET_CP_TEST_RESULT_REQ send failed"));
    EXPECT_EQ(text, "before");
    // Getting 1004 here and not 1030 shows that the null pointer is refused before a send is
    // tried.
    EXPECT_EQ(m_tt->StartCpTest(nullptr), 1004);
}

// A start answer without its outcome word, or a result answer shorter than
// the record, is no outcome: zeros would read as success.
TEST_F(TtCpTest, CpTestShortAnswersAreNotSuccess) {
    StartReceiver();
    std::string text = "before";
    Command("answer 0x70101 empty once");
    EXPECT_EQ(m_tt->StartCpTest(&text), 1014);
    // Five bytes, one short of the six that are read.
    Command("answer 0x70105 hex 0000000000 once");
    EXPECT_EQ(m_tt->GetCpTestResult(&text), 1014);
    EXPECT_EQ(text, "before");
    // Both scripted answers were good for one use, so this start gets the simulator's normal
    // answer.
    ASSERT_EQ(m_tt->StartCpTest(&text), 0);
    EXPECT_EQ(text, "success");
}

// Bytes 6 and 7 of the record are reserved: an answer that stops before them
// still carries every field that is read.
TEST_F(TtCpTest, CpTestResultWithoutItsReservedBytesIsRendered) {
    StartReceiver();
    const char* const want =
        "fail:is completed,uart path = success,hard reset = low level failed,"
        "sleep mode = ap2cp fail,power mode = not complete";
    // Six, seven and eight bytes with the same six values, where 0d is power code 13. The ffff in
    // the last one lands in the reserved bytes and must not change the text.
    const char* const answers[] = {"01010002050d", "01010002050d00", "01010002050dffff"};
    for (const char* hex : answers) {
        SCOPED_TRACE(hex);
        Command(std::string("answer 0x70105 hex ") + hex + " once");
        std::string text = "before";
        ASSERT_EQ(m_tt->GetCpTestResult(&text), 0) << LogCapture::Dump();
        EXPECT_EQ(text, want);
    }
    Command("answer 0x70105 hex 0101000205 once");
    std::string text = "before";
    EXPECT_EQ(m_tt->GetCpTestResult(&text), 1014);
    EXPECT_EQ(text, "before");
}

// Waits out the 20 s deadline once.
TEST_F(TtCpTest, CpTestWithoutAnAnswerTimesOutAndFreesTheExchange) {
    StartReceiver();
    Command("answer 0x70105 silent once");
    std::string text = "before";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_tt->GetCpTestResult(&text), 1029);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bounds leave about a second on either side of the 20 s deadline; the steady clock keeps
    // wall-clock changes out of the measurement.
    EXPECT_GE(waited, std::chrono::milliseconds(18900));
    EXPECT_LE(waited, std::chrono::milliseconds(21000));
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "wait m_waitForRtTestDataCond failed"));

    ASSERT_EQ(m_tt->StartCpTest(&text), 0);
    EXPECT_EQ(text, "success");
}

}  // namespace
}  // namespace bsptest::req
