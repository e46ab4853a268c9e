/*
 * Calls the three indication builders directly with text frames and checks the record each one
 * writes, or the stage it logs when decoding stops. Records are read from the protocol log under a
 * test root, and stages, causes and single fields from the captured log lines. The builders share
 * one signature, so a single table covers them, with two helpers giving the log wording that
 * belongs to each.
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

using Builder = void (*)(int, char*);

// Exactly one of the outcomes applies: with a record, stage is 0 and unused; with a null record,
// stage is the number expected after "decode Failure:".
struct IndicationCase {
    const char* legend;
    Builder builder;
    const char* payload;
    const char* record;  // nullptr: none written
    int stage;           // the decode stage logged instead
};

// The builder's address selects the name; the last return stands for FtrNetworkRecord, the
// remaining builder in the table. A new builder needs a branch here and in CauseFailureOf.
const char* LogNameOf(Builder builder) {
    if (builder == bspserv::FtrSmsRecord) return "UnsolSmsErrFtrInd";
    if (builder == bspserv::FtrCallRecord) return "UnsolCallErrFtrInd";
    return "UnsolOosFtrInd";
}

const char* CauseFailureOf(Builder builder) {
    if (builder == bspserv::FtrSmsRecord) return "get sms cause fail";
    if (builder == bspserv::FtrCallRecord) return "get call cause fail";
    return "get oos cause fail";
}

class Indications : public bsptest::RootedTest {};

TEST_F(Indications, PayloadsAndTheirRecords) {
    // A field that is empty or not a number does not stop decoding: it becomes 2147483647, and as
    // TxPower that is written as 21474836.00, the fraction .47 not being kept at that size. Quotes
    // do not protect a comma, so "a,b" fails at the text field with 1203. SMS and call errors have
    // seven fields, hence 1207 for a missing TxPower; out of service has six, hence 1206.
    const std::vector<IndicationCase> cases = {
        {"sms, quoted text", bspserv::FtrSmsRecord, "+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350",
         "91002,1,17,694,-95,6,23.50,rach fail", 0},
        {"call with CR LF behind", bspserv::FtrCallRecord,
         "+CALLERROR: 0,3,\"no answer\",694,-100,2,1999\r\n",
         "91003,0,3,694,-100,2,19.99,no answer", 0},
        {"oos, prefix not at start, unquoted", bspserv::FtrNetworkRecord,
         "\r\n+OOSINFO: 5,beam lost,600,-110,-3,-150", "91001,5,600,-110,-3,-1.50,beam lost", 0},
        {"no number is the missing marker", bspserv::FtrSmsRecord,
         "+SMSERROR: 1,abc,x,694,-95,6,2350", "91002,1,2147483647,694,-95,6,23.50,x", 0},
        {"empty fields", bspserv::FtrCallRecord, "+CALLERROR: ,,,,,,",
         "91003,2147483647,2147483647,2147483647,2147483647,2147483647,21474836.00,", 0},
        {"sms stops at process_desc", bspserv::FtrSmsRecord, "+SMSERROR: 1,2", nullptr, 1203},
        {"sms without prefix", bspserv::FtrSmsRecord, "+CALLERROR: 1,2,x,694,-95,6,2350", nullptr,
         1200},
        {"oos without prefix", bspserv::FtrNetworkRecord, "", nullptr, 1200},
        {"sms TxPower missing", bspserv::FtrSmsRecord, "+SMSERROR: 1,2,x,694,-95,6", nullptr, 1207},
        // An empty first field still reads (as the missing marker).
        {"bare prefix", bspserv::FtrCallRecord, "+CALLERROR:", nullptr, 1202},
        {"oos TxPower missing", bspserv::FtrNetworkRecord, "+OOSINFO: 5,x,600,-110,-3", nullptr,
         1206},
        {"oos process_desc missing", bspserv::FtrNetworkRecord, "+OOSINFO: 5", nullptr, 1202},
        {"quoted text with a comma", bspserv::FtrSmsRecord, "+SMSERROR: 1,2,\"a,b\",694,-95,6,2350",
         nullptr, 1203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        bsptest::TestRoot root;
        // Lines from earlier rows would otherwise satisfy the failure checks of this one, or break
        // the check that no failure was logged.
        LogCapture::Clear();
        // The same message type is used for every payload: the builder is chosen by the table, and
        // the results do not depend on the type in the header.
        std::vector<char> frame = TextFrame(0x1050d, c.payload);
        c.builder(0, frame.data());
        const auto texts = RecordTexts(root);
        const std::string failure = std::string(LogNameOf(c.builder)) + " decode Failure:";
        if (c.record != nullptr) {
            // The size has to be asserted before texts[0] is read.
            ASSERT_EQ(texts.size(), 1u) << LogCapture::Dump();
            EXPECT_EQ(texts[0], c.record);
            EXPECT_FALSE(LogCapture::Contains(kTag, failure));
        } else {
            EXPECT_TRUE(texts.empty());
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, failure + std::to_string(c.stage)))
                << LogCapture::Dump();
            // A failed decode logs a second error line, worded by kind of indication, whichever
            // field was the one missing.
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, CauseFailureOf(c.builder)));
        }
    }
}

TEST_F(Indications, FieldsAreLoggedAsTheyAreRead) {
    // The payload ends after the fourth field, so four values are logged before the fifth fails
    // with 1205. Values are thus logged during decoding, not after it has succeeded.
    std::vector<char> frame = TextFrame(0x1050d, "+SMSERROR: 1,17,\"rach fail\",694");
    bspserv::FtrSmsRecord(0, frame.data());
    for (const char* line :
         {"UnsolSmsErrFtrInd smsDir=1", "UnsolSmsErrFtrInd sms_cause=17",
          "UnsolSmsErrFtrInd process_desc=rach fail", "UnsolSmsErrFtrInd Arfcn=694"}) {
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, line)) << line;
    }
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "UnsolSmsErrFtrInd decode Failure:1205"));
    EXPECT_TRUE(RecordTexts(Root()).empty());
}

TEST_F(Indications, NullFrameIsLoggedAndWritesNothing) {
    bspserv::FtrSmsRecord(0, nullptr);
    bspserv::FtrCallRecord(0, nullptr);
    bspserv::FtrNetworkRecord(0, nullptr);
    // One error line for each builder and nothing more, so a null frame is turned away before any
    // decoding is logged.
    EXPECT_EQ(LogCapture::Lines().size(), 3u);
    for (const auto& line : LogCapture::Lines()) {
        EXPECT_EQ(line.prio, ANDROID_LOG_ERROR);
    }
    EXPECT_FALSE(Root().Exists(kProtocolLog));
}

// A record holds at most 255 characters; one more and it is not written,
// without a log line.
TEST_F(Indications, RecordOfMoreThan255CharactersIsDropped) {
    // The fixed part is 26 characters long, so the text gets 229 characters for a record of 255
    // and 230 for one of 256.
    const std::string head = "91002,1,2,694,-95,6,23.50,";
    for (size_t length : {size_t{255}, size_t{256}}) {
        SCOPED_TRACE(length);
        bsptest::TestRoot root;
        const std::string desc(length - head.size(), 'd');
        std::vector<char> frame = TextFrame(0x1050d, "+SMSERROR: 1,2," + desc + ",694,-95,6,2350");
        LogCapture::Clear();
        bspserv::FtrSmsRecord(0, frame.data());
        const auto texts = RecordTexts(root);
        if (length == 255) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], head + desc);
        } else {
            EXPECT_TRUE(texts.empty());
            // TxPower is the last field, so this line shows that decoding succeeded and the record
            // was dropped afterwards, for its length.
            EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "UnsolSmsErrFtrInd TxPower=2350"));
            for (const auto& line : LogCapture::Lines()) {
                EXPECT_NE(line.prio, ANDROID_LOG_ERROR) << line.text;
            }
        }
    }
}

}  // namespace
