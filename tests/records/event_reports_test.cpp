/*
 * Feeds frames of 32-bit words to the ftr handlers and checks what they leave behind. In a 0x10510
 * frame the first word is the scene: scene 1 becomes an event in the events log, scenes 2 to 4
 * become numbered text records in the protocol log, and an unknown scene is merely logged. A
 * 0x10513 frame gives the transmit power record. Most tests go through a handler or the
 * dispatcher, while others call the record builders directly with the words that follow the scene.
 * Table tests make a new TestRoot for each case, so the files they read hold that case's output
 * alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftr_record.h"
#include "log_capture.h"
#include "records_test_util.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;
using namespace recordstest;

class EventReports : public bsptest::RootedTest {};

TEST_F(EventReports, CpCrashIsAFenViewEventWithItsText) {
    struct Case {
        int32_t crashType;
        const char* text;
    };
    // Types 1 to 3 have texts of their own. The others tried here, zero and a negative one
    // included, share the unknown text with the number appended.
    const Case cases[] = {
        {1, "TT CP CRASH"},         {2, "TT PS RESET CP"},        {3, "TT TEST DUMP"},
        {7, "TT UNKNOW REASON: 7"}, {-1, "TT UNKNOW REASON: -1"}, {0, "TT UNKNOW REASON: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bsptest::TestRoot root;
        std::vector<char> frame = WordFrame(0x10510, {1, c.crashType});
        bspserv::FtrCpAbnormalHandle(0, frame.data());
        const auto events = root.ReadLines(kEventsLog);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], std::string("{\"event\":901002019,\"entries\":[{\"key\":\"F1NAME\","
                                         "\"string\":\"") +
                                 c.text + "\"}]}");
        // A crash goes to the events log and must not also leave a protocol record.
        EXPECT_FALSE(root.Exists(kProtocolLog));
    }
    // The capture is not cleared inside the loop, so the line from the case with type -1 is still
    // there.
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrAprReport crashType = -1"));
}

TEST_F(EventReports, ScenesAndTheirRecords) {
    struct Case {
        const char* legend;
        std::vector<int32_t> words;  // scene first
        const char* record;          // nullptr: none
    };
    // Powers arrive in hundredths: 2350 becomes 23.50, while the last word, 694, is printed
    // unscaled. The value -5 must give -0.05, a sign that is lost if the whole part is printed
    // from -5 / 100, which is 0.
    const Case cases[] = {
        {"power detection", {2, 2350, 2298, 694}, "93000,23.50,22.98,694"},
        {"negative powers", {2, -5, -12345, 0}, "93000,-0.05,-123.45,0"},
        {"rf fault", {3, 9}, "93001,9"},
        {"rf temperature", {4, 45}, "93002,45"},
        {"unknown scene", {5, 1, 2, 3}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        bsptest::TestRoot root;
        // Cleared for each case because the unknown scene is expected to log exactly one line.
        LogCapture::Clear();
        std::vector<char> frame = WordFrame(0x10510, c.words);
        // Slot 3 is passed in so that the check on the record's slot cannot succeed with a zero
        // default.
        bspserv::FtrCpAbnormalHandle(3, frame.data());
        const auto lines = ProtocolLines(root);
        if (c.record == nullptr) {
            EXPECT_TRUE(lines.empty());
            ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrCpAbnormalHandle scene = 5"));
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.record);
            EXPECT_EQ(lines[0].slot, 3);
        }
        EXPECT_FALSE(root.Exists(kEventsLog));
    }
}

TEST_F(EventReports, RfValuesAreLogged) {
    std::vector<char> pdet = WordFrame(0x10510, {2, 2350, 2298, 694});
    bspserv::FtrCpAbnormalHandle(0, pdet.data());
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_INFO, kTag,
                        "FtrRfPdetRecord targetPower = 23.50, realPower = 22.98, arfcn = 694"));
    // The leading 1 of this frame does not show up in the record. The four words after it are
    // target power, real power, rssi and arfcn, and only the two powers are scaled by 100.
    std::vector<char> tx = WordFrame(0x10513, {1, 2000, -150, -87, 694});
    bspserv::FtrUeParamererRecord(0, tx.data());
    EXPECT_TRUE(LogCapture::Has(
        ANDROID_LOG_INFO, kTag,
        "FtrTxPowerRecord targetPower = 20.00, realPower = -1.50, rssi = -87, arfcn = 694"));
    EXPECT_EQ(RecordTexts(Root()),
              (std::vector<std::string>{"93000,23.50,22.98,694", "93003,20.00,-1.50,-87,694"}));
}

// The words sit at byte offsets of a frame that may start anywhere.
TEST_F(EventReports, FramesNeedNotBeAligned) {
    const std::vector<char> words = WordFrame(0x10513, {1, 2000, -150, -87, 694});
    // One extra byte in front puts the words at an odd address, where loading them through an
    // int32_t pointer is undefined behaviour. The second frame repeats this with an offset of 3.
    std::vector<char> shifted(words.size() + 1);
    std::copy(words.begin(), words.end(), shifted.begin() + 1);
    bspserv::FtrUeParamererRecord(0, shifted.data() + 1);
    // Scene 2 is a power detection despite the variable's name, so the result is a 93000 record
    // with 100 and 200 shown as 1.00 and 2.00.
    std::vector<char> crash = WordFrame(0x10510, {2, 100, 200, 5});
    std::vector<char> crashShifted(crash.size() + 3);
    std::copy(crash.begin(), crash.end(), crashShifted.begin() + 3);
    bspserv::FtrCpAbnormalHandle(0, crashShifted.data() + 3);
    EXPECT_EQ(RecordTexts(Root()),
              (std::vector<std::string>{"93003,20.00,-1.50,-87,694", "93000,1.00,2.00,5"}));
}

// Words behind the payload the header announces are not the frame's.
TEST_F(EventReports, ShortPayloadIsNotReadPastItsEnd) {
    struct Case {
        const char* legend;
        std::vector<int32_t> words;
        uint32_t type;
    };
    // Each payload ends before the last word its record needs: a power detection takes the scene
    // and three values, but {2, 2350, 2298} stops after two.
    const Case cases[] = {
        {"no scene", {}, 0x10510},
        {"crash without crashType", {1}, 0x10510},
        {"power detection cut short", {2, 2350, 2298}, 0x10510},
        {"temperature missing", {4}, 0x10510},
        {"tx power cut short", {1, 2000, -150, -87}, 0x10513},
        {"boot state missing", {1234}, 0x1050b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        bsptest::TestRoot root;
        // Room behind the payload holds plausible words that must not be used.
        std::vector<char> frame = WordFrame(c.type, c.words);
        frame.pop_back();
        for (int i = 0; i < 8; ++i) {
            // The value 1 is a known scene as well as a known crashType, so a handler that read on
            // could produce a believable report, which the file checks would catch.
            PutLe32(&frame, 1);
        }
        bspserv::FtrHandleDispatchMsg(c.type, 0, frame.data());
        EXPECT_FALSE(root.Exists(kProtocolLog));
        EXPECT_FALSE(root.Exists(kEventsLog));
    }
}

TEST_F(EventReports, NullPointersAreLoggedWithTheirOwnTexts) {
    bspserv::FtrCpAbnormalHandle(0, nullptr);
    bspserv::FtrAprReport(nullptr);
    bspserv::FtrRfPdetRecord(0, nullptr);
    bspserv::FtrRfFaultRecord(0, nullptr);
    bspserv::FtrRftempRecord(0, nullptr);
    bspserv::FtrTxPowerRecord(0, nullptr);
    // The first text starts with TTCpAbnormalHandle, unlike the function's name, so a search of
    // the log has to use that spelling.
    for (const char* text : {"TTCpAbnormalHandle error for null", "FtrAprReport error for null",
                             "FtrRfPdetRecord error for null", "FtrRfFaultRecord error for null",
                             "FtrRftempRecord error for null", "FtrTxPowerRecord error for null"}) {
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, text)) << text;
    }
    EXPECT_FALSE(Root().Exists(kProtocolLog));
    EXPECT_FALSE(Root().Exists(kEventsLog));
}

// The host may call the builders on records of its own.
TEST_F(EventReports, BuildersTakeRecordsDirectly) {
    // Builders take the values without the scene word in front: target power, real power and
    // arfcn, so -100 and 50 become -1.00 and 0.50.
    int32_t pdet[] = {-100, 50, 12};
    bspserv::FtrRfPdetRecord(1, pdet);
    int32_t temperature = -20;
    bspserv::FtrRftempRecord(1, &temperature);
    int32_t crash = 3;
    bspserv::FtrAprReport(&crash);
    // Two records for three calls, since the crash report goes to the events log.
    EXPECT_EQ(RecordTexts(Root()), (std::vector<std::string>{"93000,-1.00,0.50,12", "93002,-20"}));
    EXPECT_EQ(Root().ReadLines(kEventsLog).size(), 1u);
}

}  // namespace
