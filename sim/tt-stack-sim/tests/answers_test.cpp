/*
 * Checks the built-in answers by calling DefaultAnswer and IsRequestType directly, without a
 * socket or a running simulator. A message type, the request payload and a CpTestConfig go in, and
 * the bytes written to the answer string are compared whole. The tests cover the choice of answer
 * by type and command text, the split between request types and others, and how the configured
 * test values are laid out as bytes.
 */
#include "sim/tt-stack-sim/answers.h"

#include <gtest/gtest.h>

#include <string>

namespace ttsim {
namespace {

// The type matters as well as the text: "at+pwrdet?" gets a reading under 0x70107 but a bare "OK"
// under 0x80001.
TEST(DefaultAnswers, ByRequestAndCommand) {
    struct Row {
        const char* legend;
        uint32_t type;
        const char* request;
        // A std::string, because some expected answers contain zero bytes that would end a C
        // string early.
        std::string answer;
    } rows[] = {
        {"signal strength", 0x10511, "AT+CESQ\r\n", "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n"},
        {"registration", 0x10531, "AT+CREG?\r\n", "+CREG: 2,1\r\n\r\nOK\r\n"},
        {"version", 0x10501, "AT+CGMR\r\n", "+CGMR: TTSTACK-SIM 1.0.0\r\n\r\nOK\r\n"},
        {"calls", 0x10331, "AT+CLCC\r\n", "+CLCC: 1,0,0,0,0\r\n\r\nOK\r\n"},
        {"dial", 0x10301, "ATD12345\r\n", "\r\nOK\r\n"},
        {"power off", 0x10221, "AT+CFUN=4\r\n", "\r\nOK\r\n"},
        {"smsc", 0x40301, "AT+CSCA=+123\r\n", "\r\nOK\r\n"},
        {"dcxo binary", 0x50001, "\x64\x00\x00\x00", "\r\nOK\r\n"},
        {"rf pwrdet", 0x70107, "at+pwrdet?\r\n", "1,2,23.5\r\nOK"},
        {"rf rssi", 0x70107, "at+rssi=70\r\n", "+RSSI:-85\r\nOK"},
        {"rf other", 0x70107, "at+tmode=0\r\n", "OK"},
        {"rf pwrdet upper case", 0x70107, "AT+PWRDET?\r\n", "1,2,23.5\r\nOK"},
        {"pwrdet outside rf is plain", 0x80001, "at+pwrdet?\r\n", "OK"},
        {"pass-through known", 0x80001, "AT+CGMR\r\n", "+CGMR: TTSTACK-SIM 1.0.0\r\n\r\nOK\r\n"},
        {"pass-through other", 0x80001, "AT+FOO\r\n", "OK"},
        {"cp start", 0x70101, "", std::string(4, '\0')},
        {"cp stop", 0x70103, "", std::string(4, '\0')},
        {"cp result", 0x70105, "", std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)},
    };
    const CpTestConfig cp;
    for (const Row& row : rows) {
        // A new string for each row, so an answer left from the row before cannot make this one
        // pass.
        std::string answer;
        ASSERT_TRUE(DefaultAnswer(row.type, row.request, cp, &answer)) << row.legend;
        EXPECT_EQ(answer, row.answer) << row.legend;
    }
}

TEST(DefaultAnswers, EveryOutgoingTypeIsAnsweredAndNothingElse) {
    const uint32_t requests[] = {0x10201, 0x10211, 0x10221, 0x10231, 0x10301, 0x10307, 0x10309,
                                 0x10311, 0x10321, 0x10331, 0x10341, 0x10401, 0x10501, 0x10504,
                                 0x10511, 0x10521, 0x10531, 0x10541, 0x20002, 0x40202, 0x40301,
                                 0x50001, 0x60201, 0x70101, 0x70103, 0x70105, 0x70107, 0x80001};
    for (uint32_t type : requests) {
        EXPECT_TRUE(IsRequestType(type)) << std::hex << type;
        // The next number up belongs to the reply, so 0x10511 is a request and 0x10512 must not
        // be.
        EXPECT_FALSE(IsRequestType(type + 1)) << std::hex << type + 1;
    }
    // Filled beforehand to show that a refused type leaves the caller's string untouched.
    std::string answer = "unchanged";
    EXPECT_FALSE(DefaultAnswer(0x10302, "", CpTestConfig(), &answer));
    EXPECT_FALSE(DefaultAnswer(0, "", CpTestConfig(), &answer));
    EXPECT_EQ(answer, "unchanged");
}

TEST(DefaultAnswers, CpTestSettingsAreAnswered) {
    CpTestConfig cp;
    cp.startWord = 3;
    // Four different bytes make the order visible: 0x01020304 must come out as 04 03 02 01.
    cp.stopWord = 0x01020304;
    cp.result = {{1, 1, 0, 2, 5, 13, 0, 0}};
    std::string answer;
    ASSERT_TRUE(DefaultAnswer(0x70101, "", cp, &answer));
    EXPECT_EQ(answer, std::string("\x03\x00\x00\x00", 4));
    ASSERT_TRUE(DefaultAnswer(0x70103, "", cp, &answer));
    EXPECT_EQ(answer, std::string("\x04\x03\x02\x01", 4));
    ASSERT_TRUE(DefaultAnswer(0x70105, "", cp, &answer));
    EXPECT_EQ(answer, std::string("\x01\x01\x00\x02\x05\x0d\x00\x00", 8));
}

}  // namespace
}  // namespace ttsim
