/*
 * Feeds the FTR record functions hand-made modem messages and checks three results: the lines
 * added to the protocol log, the log output and, for a timed-out power-on, what is left of the
 * boot-state file. A test fills a message struct or word frame, calls the matching function and
 * compares the full list of records in order, so an extra or swapped record fails as well. Records
 * start with a number for their kind, such as 91000 for the boot state or 91004 for a power-on.
 * Records and files live under a test root, and log lines are captured in memory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ftr_record.h"
#include "log_capture.h"
#include "records_test_util.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;
using namespace recordstest;

class TtRecords : public bsptest::RootedTest {};

// Asks the same C library as the code under test for the error text, so the expected records do
// not depend on its wording.
std::string SystemErrorText(int err) {
    char buffer[128] = {};
    // Either flavour of strerror_r.
    auto result = strerror_r(err, buffer, sizeof(buffer));
    if constexpr (std::is_same_v<decltype(result), char*>) {
        // The GNU function may return a pointer to a fixed string and leave buffer untouched, so
        // the returned pointer is what counts.
        return result;
    } else {
        // The POSIX function returns a status number and puts the text into buffer.
        return buffer;
    }
}

TEST_F(TtRecords, BootStateFromTheInitialisedMessage) {
    // The frame carries the boot time first and the state second, while the record has them the
    // other way round: {5000, 2} becomes "91000,2,5000".
    std::vector<char> frame = WordFrame(0x1050b, {5000, 2});
    bspserv::FtrPsInitRecord(0, frame.data());
    // Negative words come out as unsigned 32-bit numbers: -2 is written as 4294967294 and -1 as
    // 4294967295.
    std::vector<char> negative = WordFrame(0x1050b, {-1, -2});
    bspserv::FtrPsInitRecord(0, negative.data());
    EXPECT_EQ(RecordTexts(Root()),
              (std::vector<std::string>{"91000,2,5000", "91000,4294967294,4294967295"}));
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrPsInitRecord bootTime = 5000, bootState = 2"));
    bspserv::FtrPsInitRecord(0, nullptr);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "FtrPsInitRecord error for null"));
}

TEST_F(TtRecords, SocketFailureIsWrittenOnlyInTheWorkingState) {
    // The third field is the state. With 2 the failure is logged but not written; with 3, further
    // down, it is written.
    bspserv::MSG_SOCKET_INFO notWorking{1028, EPIPE, 2};
    bspserv::FtrSocketRecord(0, &notWorking);
    const std::string text = SystemErrorText(EPIPE);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag,
                                "FtrSocketRecord slotId=0, result=1028, smState=2, errno=32, "
                                "strerr=" +
                                    text));
    // Has to be checked before the state 3 messages below, which create the file.
    EXPECT_FALSE(Root().Exists(kProtocolLog));

    bspserv::MSG_SOCKET_INFO working{1030, ECONNREFUSED, 3};
    bspserv::FtrSocketRecord(0, &working);
    // An errno the system does not know is still written, with whatever text strerror_r gives for
    // it.
    bspserv::MSG_SOCKET_INFO unknownErrno{1026, 99999, 3};
    bspserv::FtrSocketRecord(0, &unknownErrno);
    EXPECT_EQ(RecordTexts(Root()),
              (std::vector<std::string>{"91006,1030," + std::to_string(ECONNREFUSED) + "," +
                                            SystemErrorText(ECONNREFUSED),
                                        "91006,1026,99999," + SystemErrorText(99999)}));
}

TEST_F(TtRecords, RejectWithoutCauseIsNeitherLoggedNorWritten) {
    // Both 0 and 2147483647 stand for "no cause". A negative cause such as -7 is a real one and is
    // recorded.
    bspserv::MSG_REJECT_INFO none{0, 1, 2};
    bspserv::MSG_REJECT_INFO missing{2147483647, 1, 2};
    bspserv::FtrRejectRecord(0, &none);
    bspserv::FtrRejectRecord(0, &missing);
    EXPECT_TRUE(LogCapture::Lines().empty());
    EXPECT_FALSE(Root().Exists(kProtocolLog));

    bspserv::MSG_REJECT_INFO reject{-7, 12, 694};
    bspserv::FtrRejectRecord(1, &reject);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag,
                                "FtrRejectRecord slotId=1, rejectCause=-7, beamId=12, arfcn=694"));
    EXPECT_EQ(RecordTexts(Root()), (std::vector<std::string>{"91007,-7,12,694"}));
}

TEST_F(TtRecords, DcxoValue) {
    // The largest int is an ordinary value here, unlike in the reject cause.
    const int dcxo = 2147483647;
    bspserv::FtrDcxoRecord(0, &dcxo);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrDcxoRecord dcxo = 2147483647"));
    EXPECT_EQ(RecordTexts(Root()), (std::vector<std::string>{"91008,2147483647"}));
}

// A power-on that timed out records the CP boot state from the last line of
// the boot-state file, then empties the file.
TEST_F(TtRecords, TimedOutPowerOnRecordsTheBootStateFile) {
    struct Case {
        const char* legend;
        bool exists;
        std::string content;
        const char* bootState;
        bool emptyLogged;
    };
    // These two lines mark the length limit: 255 characters are still read, 256 are not. The
    // fitting line is a 9 padded with blanks, so its number stays small enough to compare.
    const std::string longLine(256, '7');
    const std::string fittingLine = "9" + std::string(254, ' ');
    // 255 is recorded when no usable last line is found, whereas a line that is not a number gives
    // 0.
    const Case cases[] = {
        {"last line wins", true, "1\n2\n", "2", false},
        {"no newline at the end", true, "1\n3", "3", false},
        {"CR LF lines", true, "4\r\n5\r\n", "5", false},
        {"not a number", true, "x1\n", "0", false},
        {"empty file", true, "", "255", true},
        {"empty last line", true, "1\n\n", "255", true},
        {"256-character line", true, longLine, "255", true},
        {"255-character line", true, fittingLine, "9", false},
        {"long line before", true, longLine + longLine + "\n6\n", "6", false},
        {"no file", false, "", "255", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // A fresh root per case keeps the records of earlier cases out of the exact comparison
        // below.
        bsptest::TestRoot root;
        LogCapture::Clear();
        if (c.exists) {
            root.WriteFile(kBootStateFile, c.content);
        }
        // The result 1031 is what brings in the boot-state file. Its record comes before the
        // power-on record, with 0 in the place of the boot time.
        bspserv::MSG_POWER_ON_INFO info{1031, 20000, 0, 1, 2};
        bspserv::FtrPowerOnRecord(0, &info);
        EXPECT_EQ(RecordTexts(root),
                  (std::vector<std::string>{std::string("91000,") + c.bootState + ",0",
                                            "91004,1031,20000,0,1,2"}));
        // Compared in both directions, so a missing file must not be reported as an empty one.
        EXPECT_EQ(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                  "FtrCpAbnormalRecord: file is empty or copy string failed !!"),
                  c.emptyLogged);
        std::string after;
        if (!c.exists) {
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                        "FtrCpAbnormalRecord: open the file failed !!"));
            EXPECT_FALSE(root.Exists(kBootStateFile));
        } else {
            ASSERT_TRUE(root.ReadFile(kBootStateFile, &after));
            // The file is emptied but not removed, even when its content could not be used.
            EXPECT_EQ(after, "");
            EXPECT_TRUE(
                LogCapture::Has(ANDROID_LOG_INFO, kTag,
                                std::string("FtrCpAbnormalRecord bootState = ") + c.bootState));
        }
    }
}

TEST_F(TtRecords, BootStateLinesAreLogged) {
    Root().WriteFile(kBootStateFile, "1\n2\n");
    bspserv::MSG_POWER_ON_INFO info{1031, 0, 0, 1, 2};
    bspserv::FtrPowerOnRecord(0, &info);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "FtrCpAbnormalRecord result = 1"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "FtrCpAbnormalRecord result = 2"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag,
                                "FtrPowerOnRecord slotId=0, result=1031, psTime=0, socketTime= 0, "
                                "smState=1, radioState = 2"));
}

TEST_F(TtRecords, RefusedWriteStillRecordsTheBootStateAndEmptiesTheFile) {
    Root().WriteFile(kBootStateFile, "3\n");
    setenv("BSP_FTR_FAKE_RESULT", "-5", 1);
    bspserv::MSG_POWER_ON_INFO info{1031, 0, 0, 1, 2};
    bspserv::FtrPowerOnRecord(0, &info);
    unsetenv("BSP_FTR_FAKE_RESULT");
    // Two failures are expected, one for the boot-state record and one for the power-on record.
    // The first refusal stops neither the second write nor the emptying of the file.
    EXPECT_EQ(LogCapture::Count(ANDROID_LOG_ERROR, kTag, "report protocol.txt failed"), 2u);
    std::string after;
    ASSERT_TRUE(Root().ReadFile(kBootStateFile, &after));
    EXPECT_EQ(after, "");
}

}  // namespace
