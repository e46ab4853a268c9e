/*
 * Runs ParseIndication over a table of payloads and checks how far it got and what it had stored
 * by then. A full parse returns 0; a broken one returns the stage of the first field it could not
 * read, and the fields before that one stay available in ParsedIndication.
 */
#include "records/indication_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bsp::records {
namespace {

// Stages count fields from 1201 in reading order. SMS errors have the text third, so a missing
// text gives 1203; out of service has one field fewer before it, so its sixth and last field gives
// 1206.
struct ParseCase {
    const char* legend;
    const Indication* ind;
    const char* text;
    int stage;                // 0: every field read
    std::vector<int> ints;    // the integer fields, in reading order
    const char* processDesc;  // null when not read
};

// Real payloads, and the first field each broken one stops at.
const ParseCase kCases[] = {
    {"sms error",
     &kSmsError,
     "\r\n+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350\r\n",
     0,
     {1, 17, 694, -95, 6, 2350},
     "rach fail"},
    {"call error",
     &kCallError,
     "+CALLERROR: 0,3,\"t3240 expiry\",701,-101,-3,1800",
     0,
     {0, 3, 701, -101, -3, 1800},
     "t3240 expiry"},
    {"out of service",
     &kOutOfService,
     "+OOSINFO: 2,\"no cell\",0,-120,-20,0",
     0,
     {2, 0, -120, -20, 0},
     "no cell"},
    {"text before the prefix",
     &kOutOfService,
     "junk+OOSINFO: 2,\"x\",1,2,3,4",
     0,
     {2, 1, 2, 3, 4},
     "x"},
    {"no prefix", &kSmsError, "+CALLERROR: 1,2,\"x\",1,2,3,4", kStagePrefixMissing, {}, nullptr},
    {"empty text", &kCallError, "", kStagePrefixMissing, {}, nullptr},
    {"cause missing", &kSmsError, "+SMSERROR: 1", 1202, {1}, nullptr},
    {"unquoted text reads as text",
     &kSmsError,
     "+SMSERROR: 1,17,rach,1,2,3,4",
     0,
     {1, 17, 1, 2, 3, 4},
     "rach"},
    {"text field missing", &kSmsError, "+SMSERROR: 1,17", 1203, {1, 17}, nullptr},
    {"last radio field missing", &kOutOfService, "+OOSINFO: 2,\"x\",1,2,3", 1206, {2, 1, 2, 3}, "x"},
};

TEST(RecordsIndicationParse, RealPayloadsAndWhereBrokenOnesStop) {
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.legend);
        // The parser takes a writable buffer, so it works on a copy, which stays alive until the
        // processDesc checks below are done.
        std::string text = c.text;
        ParsedIndication parsed;
        EXPECT_EQ(ParseIndication(*c.ind, text.data(), &parsed), c.stage);
        // Only the first intCount entries count as read, which is how a partial parse is compared:
        // "+SMSERROR: 1,17" must leave exactly 1 and 17.
        EXPECT_EQ(std::vector<int>(parsed.ints, parsed.ints + parsed.intCount), c.ints);
        if (c.processDesc == nullptr) {
            // Stopping before the text field must leave the pointer null.
            EXPECT_EQ(parsed.processDesc, nullptr);
        } else {
            // A null pointer ends the test here instead of reaching the string comparison.
            ASSERT_NE(parsed.processDesc, nullptr);
            EXPECT_STREQ(parsed.processDesc, c.processDesc);
        }
    }
}

}  // namespace
}  // namespace bsp::records
