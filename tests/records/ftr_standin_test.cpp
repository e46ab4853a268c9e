// The host stand-ins of the platform's record interface and event facility.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ftr/fenview.h"
#include "platform/ftr/ftr_userspace_interface.h"
#include "records_test_util.h"
#include "test_root.h"

namespace {

using namespace recordstest;

class FtrStandIn : public bsptest::RootedTest {
protected:
    // Keeps a faked result from reaching the next test, which would then find its log files
    // missing.
    void TearDown() override { unsetenv("BSP_FTR_FAKE_RESULT"); }
};

TEST_F(FtrStandIn, ProtocolRecordIsOneLine) {
    EXPECT_EQ(ftr_userspace_write_protocoldb(1, 31000, 5, "91008,3"), 0);
    // Line breaks and backslashes are escaped with a backslash and the tab as \x09, so a record
    // cannot spread over two lines and an escaped text stays distinct from one that held a
    // backslash.
    EXPECT_EQ(ftr_userspace_write_protocoldb(0, 31000, 7, "two\nlines\r\\ and\ttab"), 0);
    EXPECT_EQ(Root().ReadLines(kProtocolLog),
              (std::vector<std::string>{
                  "slot=1 class=31000 type=5 text=91008,3",
                  "slot=0 class=31000 type=7 text=two\\nlines\\r\\\\ and\\x09tab"}));
    // A null text is refused with a nonzero result.
    EXPECT_NE(ftr_userspace_write_protocoldb(0, 31000, 5, nullptr), 0);
}

TEST_F(FtrStandIn, ErrnoReportTakesItsLength) {
    const char text[] = "NV_Abnormal 3";
    EXPECT_EQ(ftr_userspace_write_errno(904211487, text, static_cast<int>(sizeof(text) - 1)), 0);
    // The first 11 characters are "NV_Abnormal", so the space and the digit are cut off.
    EXPECT_EQ(ftr_userspace_write_errno(904211487, text, 11), 0);
    // A length beyond the text stops at its end.
    EXPECT_EQ(ftr_userspace_write_errno(904211487, text, 4096), 0);
    // A negative length and a null text are both refused, the latter even with length 0. The file
    // below holds three lines, so neither refusal wrote anything.
    EXPECT_NE(ftr_userspace_write_errno(904211487, text, -1), 0);
    EXPECT_NE(ftr_userspace_write_errno(904211487, nullptr, 0), 0);
    EXPECT_EQ(Root().ReadLines(kErrnoLog),
              (std::vector<std::string>{"event=904211487 text=NV_Abnormal 3",
                                        "event=904211487 text=NV_Abnormal",
                                        "event=904211487 text=NV_Abnormal 3"}));
}

TEST_F(FtrStandIn, FakeResultIsAnsweredWithoutWriting) {
    setenv("BSP_FTR_FAKE_RESULT", "7", 1);
    EXPECT_EQ(ftr_userspace_write_protocoldb(0, 31000, 5, "91008,3"), 7);
    EXPECT_EQ(ftr_userspace_write_errno(904211487, "NV_Abnormal 1", 13), 7);
    EXPECT_FALSE(Root().Exists(kProtocolLog));
    EXPECT_FALSE(Root().Exists(kErrnoLog));
    // Read on every call; what does not parse as a number is no setting.
    setenv("BSP_FTR_FAKE_RESULT", "x", 1);
    EXPECT_EQ(ftr_userspace_write_protocoldb(0, 31000, 5, "91008,3"), 0);
    setenv("BSP_FTR_FAKE_RESULT", "0", 1);
    // A result of 0 does not suppress the write: both 91008,3 (after the unparsable "x") and
    // 91008,4 are in the file.
    EXPECT_EQ(ftr_userspace_write_protocoldb(0, 31000, 5, "91008,4"), 0);
    EXPECT_EQ(RecordTexts(Root()), (std::vector<std::string>{"91008,3", "91008,4"}));
}

TEST_F(FtrStandIn, EventIsOneJsonLineWithEntriesInOrder) {
    {
        FenEvent event(938009200);
        // "b" is put before "a", so the expected output shows insertion order, not sorted keys.
        EXPECT_EQ(event.PutInt("b", -3), 0);
        EXPECT_EQ(event.PutFloat("a", 1.5f), 0);
        EXPECT_EQ(event.PutString("q\"k", "tab\there \\ \x01 \xc3\xa9 \xff end"), 0);
        // JSON has no NaN, so the value is written as null and the entry keeps its place.
        EXPECT_EQ(event.PutFloat("nan", std::nanf("")), 0);
        EXPECT_EQ(FenView::Report(event), 0);
    }
    // An event without entries still gives a line, with an empty array.
    FenEvent empty(5);
    EXPECT_EQ(FenView::Report(empty), 0);
    EXPECT_EQ(Root().ReadLines(kEventsLog),
              (std::vector<std::string>{
                  "{\"event\":938009200,\"entries\":[{\"key\":\"b\",\"int\":-3},"
                  "{\"key\":\"a\",\"float\":1.5},"
                  "{\"key\":\"q\\\"k\",\"string\":\"tab\\u0009here \\\\ \\u0001 \xc3\xa9 \\ufffd "
                  "end\"},{\"key\":\"nan\",\"float\":null}]}",
                  "{\"event\":5,\"entries\":[]}"}));
}

// Lines of concurrent callers stay whole.
TEST_F(FtrStandIn, ConcurrentRecordsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own digit and letter, from 0 with 'a' to 7 with 'h', so a mix of
            // two callers shows up in the text. At 200 letters the lines are long enough to make
            // tearing likely to be noticed.
            const std::string text = std::to_string(t) + "," + std::string(200, 'a' + t);
            for (int i = 0; i < kRecords; ++i) {
                ftr_userspace_write_protocoldb(t, 31000, 5, text.c_str());
                FenEvent event(t);
                event.PutString("F1NAME", text);
                FenView::Report(event);
            }
        });
    }
    // Every writer has to finish before the files are read and counted.
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = ProtocolLines(Root());
    // 8 threads times 200 records make 1600 lines; fewer would mean lost or merged ones.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
    for (const auto& line : lines) {
        // The slot is the thread number, so the expected text can be rebuilt from the line itself,
        // whatever the order of the lines.
        ASSERT_EQ(line.text, std::to_string(line.slot) + "," + std::string(200, 'a' + line.slot));
    }
    const auto events = Root().ReadLines(kEventsLog);
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kRecords));
    for (const auto& event : events) {
        ASSERT_EQ(event.rfind("{\"event\":", 0), 0u);
        // The closing quote, entry, array and event in turn: a line cut short or joined by another
        // writer would fail here or in the count.
        ASSERT_EQ(event.substr(event.size() - 4), "\"}]}");
    }
}

}  // namespace
