/*
 * Drives the record library through its entry points: FtrHandleDispatchMsg for framed messages,
 * FtrFaultHandleMsg for fault ids with an info pointer, FtrWriteToProtocol for text supplied by
 * the host, and one builder called directly. A test prepares its input, makes the call, then reads
 * the outcome back from the protocol log under the test root and from the captured log lines.
 * Factory mode comes from a property and a refusing platform from BSP_FTR_FAKE_RESULT; both must
 * be set before the call they are meant to affect.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftr_record.h"
#include "log_capture.h"
#include "records_test_util.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;
using namespace recordstest;

class FtrDispatch : public bsptest::RootedTest {
protected:
    // The environment belongs to the whole process, so a faked result left set would make the
    // writes of later tests fail.
    void TearDown() override { unsetenv("BSP_FTR_FAKE_RESULT"); }
};

// An empty records list means the message must write nothing. The frame holds the header as well
// as the payload.
struct DispatchCase {
    const char* legend;
    unsigned int msgType;
    std::vector<char> frame;
    std::vector<std::string> records;
};

TEST_F(FtrDispatch, RoutesEachRecordMessageToItsBuilder) {
    // Records do not keep the input order: the boot state words 1234, 3 come out as 3,1234, and an
    // indication's text moves to the end. TxPower is in hundredths, so 2350 is written as 23.50
    // and -150 as -1.50. The last three rows expect no record: a paraType other than 1, then two
    // types without a route, the second carrying a payload that would parse as an SMS error.
    const std::vector<DispatchCase> cases = {
        {"boot state", 0x1050b, WordFrame(0x1050b, {1234, 3}), {"91000,3,1234"}},
        {"sms error",
         0x1050d,
         TextFrame(0x1050d, "+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350"),
         {"91002,1,17,694,-95,6,23.50,rach fail"}},
        {"call error",
         0x1050e,
         TextFrame(0x1050e, "+CALLERROR: 0,3,\"no answer\",694,-100,2,1999\r\n"),
         {"91003,0,3,694,-100,2,19.99,no answer"}},
        {"out of service",
         0x1050f,
         TextFrame(0x1050f, "\r\n+OOSINFO: 5,beam lost,600,-110,-3,-150"),
         {"91001,5,600,-110,-3,-1.50,beam lost"}},
        {"cp abnormal rf fault", 0x10510, WordFrame(0x10510, {3, 7}), {"93001,7"}},
        {"ue tx power",
         0x10513,
         WordFrame(0x10513, {1, 2000, -150, -87, 694}),
         {"93003,20.00,-1.50,-87,694"}},
        {"ue other paraType", 0x10513, WordFrame(0x10513, {2, 2000, -150, -87, 694}), {}},
        {"not a record message", 0x1050c, WordFrame(0x1050c, {1234, 3}), {}},
        {"answer type", 0x10512, TextFrame(0x10512, "+SMSERROR: 1,17,x,694,-95,6,2350"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // A root per case keeps the records of earlier rows out of this row's comparison.
        bsptest::TestRoot root;
        // The table is const, so the handler gets a writable copy.
        std::vector<char> frame = c.frame;
        bspserv::FtrHandleDispatchMsg(c.msgType, 1, frame.data());
        EXPECT_EQ(RecordTexts(root), c.records);
        // For rows without records this loop has nothing to check; the comparison above covers
        // them. Slot 1 is the one passed to the dispatcher, while class 31000 and type 5 come from
        // the library.
        for (const auto& line : ProtocolLines(root)) {
            EXPECT_EQ(line.slot, 1);
            EXPECT_EQ(line.recordClass, 31000);
            EXPECT_EQ(line.type, 5);
        }
    }
}

// The count of one shows that an unrouted type adds no error line of its own. The type is logged
// in uppercase hex.
TEST_F(FtrDispatch, UnroutedTypeLogsOnlyTheEntryLine) {
    std::vector<char> frame = WordFrame(0x1050c, {1, 2});
    bspserv::FtrHandleDispatchMsg(0x1050c, 0, frame.data());
    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 1u) << LogCapture::Dump();
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrHandleDispatchMsg msgType = 0x1050C"));
}

TEST_F(FtrDispatch, UeParameterLogsParaTypeAndIgnoresOthers) {
    // The first word is paraType; 2 is logged but gives no record, unlike the 1 in the routing
    // table above.
    std::vector<char> frame = WordFrame(0x10513, {2, 1, 2, 3, 4});
    bspserv::FtrUeParamererRecord(0, frame.data());
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrUeParamererRecord paraType = 2"));
    EXPECT_TRUE(RecordTexts(Root()).empty());
    bspserv::FtrUeParamererRecord(0, nullptr);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "FtrUeParamererRecord error for null"));
}

TEST_F(FtrDispatch, FactoryModeWritesNothing) {
    // The property has to be set before the dispatch calls, which then log the refusal instead of
    // building a record.
    Root().SetProp("ro.runmode", "factory");
    std::vector<char> sms = TextFrame(0x1050d, "+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350");
    bspserv::FtrHandleDispatchMsg(0x1050d, 0, sms.data());
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                "FtrHandleDispatchMsg factory mode, no need record"));
    std::vector<char> crash = WordFrame(0x10510, {1, 1});
    bspserv::FtrHandleDispatchMsg(0x10510, 0, crash.data());

    int dcxo = 12;
    bspserv::FtrFaultHandleMsg(bspserv::FTR_DCXO, 0, &dcxo);
    bspserv::MSG_REJECT_INFO reject{13, 2, 694};
    bspserv::FtrFaultHandleMsg(bspserv::FTR_REJECT, 0, &reject);
    // Two fault calls were made, so the refusal must appear twice: it is logged per call, not once
    // per process.
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_ERROR, kTag,
                                "FtrFaultHandleMsg factory mode, no need record"),
              2u);
    // The entry line with the id still appears, so it is logged even for calls that factory mode
    // drops.
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrFaultHandleMsg faultId =4"));
    // No builder ran.
    EXPECT_FALSE(LogCapture::Contains(kTag, "FtrDcxoRecord"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "UnsolSmsErrFtrInd"));
    EXPECT_FALSE(Root().Exists(kProtocolLog));
    EXPECT_FALSE(Root().Exists(kEventsLog));
}

// Each id needs the info type its builder reads, since the dispatcher accepts them all through the
// same parameter: a struct for four ids, a plain int for FTR_DCXO.
TEST_F(FtrDispatch, FaultIdsReachTheirBuilders) {
    bspserv::MSG_POWER_ON_INFO on{0, 11, 22, 3, 1};
    bspserv::MSG_SOCKET_INFO socketInfo{1028, EPIPE, 3};
    bspserv::MSG_REJECT_INFO reject{13, 2, 694};
    int dcxo = -42;
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_ON, 0, &on);
    bspserv::FtrFaultHandleMsg(bspserv::FTR_SOCKET, 0, &socketInfo);
    bspserv::FtrFaultHandleMsg(bspserv::FTR_REJECT, 0, &reject);
    bspserv::FtrFaultHandleMsg(bspserv::FTR_DCXO, 0, &dcxo);
    bspserv::MSG_POWER_OFF_INFO off{5, 33, 4, 2};
    bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_OFF, 0, &off);
    const auto texts = RecordTexts(Root());
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "91004,0,11,22,3,1");
    // Only the start is compared: EPIPE is 32 on Linux, and what follows it in the record is left
    // open. rfind with position 0 can match nowhere but at the start.
    EXPECT_EQ(texts[1].rfind("91006,1028,32,", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "91007,13,2,694");
    EXPECT_EQ(texts[3], "91008,-42");
    // The last field is the on-time. It is 0 although a power-on came before, because this
    // power-off has the nonzero result 5.
    EXPECT_EQ(texts[4], "91005,5,33,4,2,0");
}

TEST_F(FtrDispatch, UnknownFaultIdAndNullInfoWriteNothing) {
    int dcxo = 1;
    // One value above and one below the ids in use. The pointer is valid, so it is the id alone
    // that stops the record.
    bspserv::FtrFaultHandleMsg(static_cast<bspserv::TTFtrFaultId>(5), 0, &dcxo);
    bspserv::FtrFaultHandleMsg(static_cast<bspserv::TTFtrFaultId>(-1), 0, &dcxo);
    for (auto id : {bspserv::FTR_POWER_ON, bspserv::FTR_POWER_OFF, bspserv::FTR_SOCKET,
                    bspserv::FTR_REJECT, bspserv::FTR_DCXO}) {
        bspserv::FtrFaultHandleMsg(id, 0, nullptr);
    }
    EXPECT_FALSE(Root().Exists(kProtocolLog));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrFaultHandleMsg faultId =5"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "FtrDcxoRecord error for null"));
}

TEST_F(FtrDispatch, RefusedWriteIsLoggedOnceAndDropped) {
    // The faked result must be set before the call; the write is then answered with -1 and leaves
    // no file behind.
    setenv("BSP_FTR_FAKE_RESULT", "-1", 1);
    int dcxo = 7;
    bspserv::FtrFaultHandleMsg(bspserv::FTR_DCXO, 0, &dcxo);
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_ERROR, kTag, "report protocol.txt failed"), 1u);
    EXPECT_FALSE(Root().Exists(kProtocolLog));
}

TEST_F(FtrDispatch, HostTextPassesItsTypeUnchanged) {
    const unsigned char text[] = "host,own,record";
    // Type 7 must come out as given, where the builders' records carry type 5. The record class
    // stays 31000 for both.
    bspserv::FtrWriteToProtocol(2, 7, text);
    const auto lines = ProtocolLines(Root());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].slot, 2);
    EXPECT_EQ(lines[0].recordClass, 31000);
    EXPECT_EQ(lines[0].type, 7);
    EXPECT_EQ(lines[0].text, "host,own,record");

    // Host texts are not subject to factory mode.
    Root().SetProp("ro.runmode", "factory");
    bspserv::FtrWriteToProtocol(0, 9, text);
    // Two lines: the one from before the property was set and the one written in factory mode.
    EXPECT_EQ(ProtocolLines(Root()).size(), 2u);
}

TEST_F(FtrDispatch, NullHostTextNeverReachesThePlatform) {
    // The faked refusal works as a detector: had the null text been passed on, the platform's -1
    // would have logged "report protocol.txt failed", so a count of zero shows the call stopped
    // earlier.
    setenv("BSP_FTR_FAKE_RESULT", "-1", 1);
    bspserv::FtrWriteToProtocol(0, 7, nullptr);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "report to protocol.txt error for null"));
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_ERROR, kTag, "report protocol.txt failed"), 0u);
}

TEST_F(FtrDispatch, HostTextRefusedByThePlatformIsLogged) {
    // A positive result counts as a refusal just as -1 does.
    setenv("BSP_FTR_FAKE_RESULT", "3", 1);
    const unsigned char text[] = "x";
    bspserv::FtrWriteToProtocol(0, 7, text);
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_ERROR, kTag, "report protocol.txt failed"), 1u);
}

}  // namespace
