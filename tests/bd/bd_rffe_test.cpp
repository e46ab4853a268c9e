// RF front-end status reports and the power-off event, against the driver
// simulator as a process of its own and sysfs files under the test root.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "sim/sim-common/peer_process.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

// Short names for the log priorities, which keep the many LogCapture checks below on one line; the
// priority is part of what those checks match.
constexpr int D = ANDROID_LOG_DEBUG;
constexpr int I = ANDROID_LOG_INFO;
constexpr int E = ANDROID_LOG_ERROR;
// Paths as the device knows them. Root() places them below the test root, so the tests read and
// write there and not on the machine's own sysfs or data directories.
constexpr char kEvents[] = "/data/log/fenview/events.log";
constexpr char kCounter[] = "/data/vendor/bdchipset/accessinfo.txt";
constexpr char kCapacity[] = "/sys/class/power_supply/battery/capacity";
constexpr char kBatteryTemp[] = "/sys/class/power_supply/battery/temp";

// Each test sets the scene with driver commands and files, calls the adapter directly, then reads
// the outcome from the events file, the counter file, the recorded callbacks and the captured log.
// The driver is not started in SetUp, because one test first needs the state without a driver.
class BdRffe : public BdTest {
protected:
    void SetUp() override {
        BdTest::SetUp();
        // Makes only the directory, not the file: the first record must be able to create the
        // counter itself, and Counter() must give "(none)" until then.
        Root().MakeParents(kCounter);
    }

    void StartDriver() { StartDriverProcess(m_driver, Root()); }
    // A driver command, once the driver has taken it.
    void Tell(const std::string& command) {
        // A failed assertion here leaves only this helper, not the test that called it, so the
        // calling test runs on.
        ASSERT_TRUE(m_driver.Tell(command));
        ASSERT_EQ(m_driver.WaitLine("ok", 5000), "ok") << command;
    }

    // Gives one thermal zone its type and, unless temp is null, its temperature. A null temp
    // leaves the zone without a temp file.
    void Zone(int n, const char* type, const char* temp) {
        const std::string dir = "/sys/class/thermal/thermal_zone" + std::to_string(n);
        Root().MakeParents(dir + "/type");
        Root().WriteFile(dir + "/type", type);
        if (temp != nullptr) Root().WriteFile(dir + "/temp", temp);
    }

    // Gives the complete lines of the events file, oldest first, or none if the file can't be
    // read. Text after the last newline is left out, so "a\nb" gives only "a" and an event without
    // its line end fails the counts.
    std::vector<std::string> Events() {
        std::vector<std::string> lines;
        std::string text;
        if (!Root().ReadFile(kEvents, &text)) return lines;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(text.substr(start, nl - start));
        }
        return lines;
    }

    // The raw text, so a check against "2" also proves that no line end is written. "(none)" tells
    // a file that was never created from an empty one.
    std::string Counter() {
        std::string text;
        return Root().ReadFile(kCounter, &text) ? text : "(none)";
    }

    simcommon::PeerProcess m_driver{"driver simulator"};
};

// Builds the expected event line character by character, so key order and number format count too.
// The floats come as text in the order of kFloatKeys, minimum before maximum, while the driver's
// counters command takes the maximum first. There are six keys, so floats must hold no more than
// six entries.
std::string Event(int usage, int vdet, int capacity, int batteryTemp, int ambient,
                  const std::vector<std::string>& floats) {
    static const char* const kFloatKeys[] = {"lrx_min", "lrx_max", "lrx_avg",
                                             "srx_min", "srx_max", "srx_avg"};
    std::string line = "{\"event\":938009200,\"entries\":[";
    line += "{\"key\":\"usage_count\",\"int\":" + std::to_string(usage) + "}";
    line += ",{\"key\":\"vdet\",\"int\":" + std::to_string(vdet) + "}";
    line += ",{\"key\":\"battery_capacity\",\"int\":" + std::to_string(capacity) + "}";
    line += ",{\"key\":\"battery_temp\",\"int\":" + std::to_string(batteryTemp) + "}";
    line += ",{\"key\":\"ambient_temp\",\"int\":" + std::to_string(ambient) + "}";
    for (size_t i = 0; i < floats.size(); ++i) {
        line += std::string(",{\"key\":\"") + kFloatKeys[i] + "\",\"float\":" + floats[i] + "}";
    }
    return line + "]}";
}

TEST_F(BdRffe, StatusGoesToTheHostAndPowerOffTakesARecordFirst) {
    StartDriver();
    BDAdaptee::m_RffeStatusFn = RffeCb;
    struct Row {
        int status;
        bool record;
    };
    // Only status 1 takes a record; 7 shows that a status without special treatment still reaches
    // the host unchanged. The second 1 shows that a record is taken on each such report, not just
    // on the first.
    const Row rows[] = {{2, false}, {0, false}, {1, true}, {7, false}, {1, true}};
    size_t events = 0;
    int calls = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // Status 1 comes twice, so without this the last row could pass on log lines left by the
        // third.
        LogCapture::Clear();
        Tell("status " + std::to_string(row.status));
        EXPECT_EQ(BDAdaptee::GetInstance()->BdRffeStatRptHandle(), 0);
        ++calls;
        const auto got = Recorder::Of("rffe");
        // Must stop the test on a mismatch, since back() on an empty list is undefined. The
        // recorder is not cleared between rows, hence the running total in calls.
        ASSERT_EQ(got.size(), static_cast<size_t>(calls));
        EXPECT_EQ(got.back().a, row.status);
        EXPECT_TRUE(LogCapture::Has(I, kTag, "get rffe status " + std::to_string(row.status)));
        events += row.record ? 1 : 0;
        EXPECT_EQ(Events().size(), events);
        EXPECT_EQ(LogCapture::Has(I, kTag, "BdRffeStatRptHandle power off, get record"), row.record);
    }
    // The counter file did not exist at the start, which counts as 0, and two of the five rows
    // took a record.
    EXPECT_EQ(Counter(), "2");
}

TEST_F(BdRffe, AnUnreadableStatusReachesNobody) {
    // The callback is set, so the empty recorder at the end means that the adapter held the report
    // back, not that there was nobody to call.
    BDAdaptee::m_RffeStatusFn = RffeCb;
    EXPECT_EQ(BDAdaptee::GetInstance()->BdRffeStatRptHandle(), 1014) << "no driver";
    EXPECT_TRUE(LogCapture::Has(E, kTag, "Failed to open device"));
    EXPECT_TRUE(LogCapture::Has(E, kTag, "illegal rffe status: -1"));
    StartDriver();
    Tell("status 1");
    // The driver now holds a valid status 1 but fails the request that reads it. The result is the
    // same 1014 as without a driver, and no record is taken although the status would call for
    // one.
    Tell("fail 0xC0046201 5");
    EXPECT_EQ(BDAdaptee::GetInstance()->BdRffeStatRptHandle(), 1014);
    EXPECT_TRUE(LogCapture::Has(E, kTag, "IOCTL failed"));
    EXPECT_TRUE(Recorder::Of("rffe").empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Counter(), "(none)");
}

TEST_F(BdRffe, WithoutACallbackTheRecordIsStillTaken) {
    StartDriver();
    Tell("status 1");
    // A missing callback has its own result, 1007, apart from the 1014 of an unreadable status.
    // The event below shows that the record does not depend on the host listening.
    EXPECT_EQ(BDAdaptee::GetInstance()->BdRffeStatRptHandle(), 1007);
    EXPECT_TRUE(LogCapture::Has(E, kTag, "BdRffeStatRptHandle is null"));
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(BdRffe, EventValues) {
    StartDriver();
    Root().WriteFile(kCapacity, "87\n");
    // Tenths of a degree, cut towards zero: -45 becomes -4, where rounding down would give -5.
    Root().WriteFile(kBatteryTemp, "-45");
    Zone(0, "cpu\n", "50000\n");
    // Thousandths of a degree, also cut: 41999 becomes 41. Zone 0 is there to be passed over; were
    // it taken, the event would show 50.
    Zone(1, "dcxo_0\n", "41999\n");
    Root().WriteFile(kCounter, "41");
    struct Row {
        const char* legend;
        const char* counters;  // vdet lrxMax lrxMin lrxSum lrxNum srxMax srxMin srxSum srxNum
        std::vector<std::string> floats;
    };
    // Counters are divided by 100 and cut towards zero: 1234 gives 12, -250 gives -2, -199 gives
    // -1. An average also divides by its count: 990 over 4 gives 2. A count of 0 gives 0 instead
    // of a division, as with the sum 100 in the first row, and a sum of 0 over 5 gives -1, not 0.
    // In the last row 2147483647 gives 21474836, which is even and so still exact as a float.
    const Row rows[] = {
        {"whole-number quotients",
         "7 1234 -250 990 4 -101 -199 100 0",
         {"-2", "12", "2", "-1", "-1", "0"}},
        {"sums below 1 give -1", "0 0 0 0 5 0 0 -300 3", {"0", "0", "-1", "0", "0", "-1"}},
        {"the largest words",
         "-1 2147483647 -2147483648 2147483647 1 0 0 1 1",
         {"-21474836", "21474836", "21474836", "0", "0", "0"}},
    };
    int usage = 41;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        Tell(std::string("counters ") + row.counters);
        Tell("status 1");
        LogCapture::Clear();
        BDAdaptee::GetInstance()->DmdPowerOffRecord();
        // The event carries the count after this record, so the rows see 42, 43 and 44.
        ++usage;
        const auto events = Events();
        ASSERT_FALSE(events.empty());
        // stoi stops at the first space, so this reads only the leading vdet word.
        const int vdet = std::stoi(row.counters);
        EXPECT_EQ(events.back(), Event(usage, vdet, 87, -4, 41, row.floats));
        EXPECT_TRUE(LogCapture::Has(
            I, kTag,
            "current batteryCapacity= 87, getBatteryTemp= -4, getAmbientTemp= 41, accessCount= " +
                std::to_string(usage)));
    }
    EXPECT_EQ(Counter(), "44");
    // The log is cleared before each record, so what remains here belongs to the last row.
    EXPECT_TRUE(LogCapture::Has(I, kTag,
                                "send dmd done, vdet= -1, lrx_min= -21474836.000000, lrx_max= "
                                "21474836.000000, lrx_avg= 21474836.000000, srx_min= 0.000000, "
                                "srx_max= 0.000000, srx_avg= 0.000000"));
}

TEST_F(BdRffe, MissingReadingsAndAFailedDriverRecord) {
    StartDriver();
    Tell("counters 3 100 100 100 1 100 100 100 1");
    BDAdaptee::GetInstance()->DmdPowerOffRecord();
    ASSERT_EQ(Events().size(), 1u);
    // Readings that fail do not stop the event. Capacity and battery temperature both carry 1033,
    // which is not divided by ten like a real temperature, and the ambient temperature is 0. A
    // missing counter file counts as 0, so this is use 1. Each counter is 100, hence 1 for every
    // float.
    EXPECT_EQ(Events()[0], Event(1, 3, 1033, 1033, 0, {"1", "1", "1", "1", "1", "1"}));
    EXPECT_TRUE(LogCapture::Has(E, kTag, "get battery capacity failed"));
    EXPECT_TRUE(LogCapture::Has(E, kTag, "get battery temperature failed"));
    EXPECT_EQ(LogCapture::Count(E, kTag, "End loop, not finding dcxo_0"), 1u);
    EXPECT_TRUE(LogCapture::Has(E, kTag, "readAccessCount can not open file"));
    EXPECT_EQ(Counter(), "1") << "created by the first record";

    // Fails the request for the record's counters, not the one for the status. The use is counted
    // even so, and the single event left in the file is the one from the first record.
    Tell("fail 0xC004620B 5");
    BDAdaptee::GetInstance()->DmdPowerOffRecord();
    EXPECT_TRUE(LogCapture::Has(E, kTag, "send DMDFTR info failed"));
    EXPECT_EQ(Events().size(), 1u) << "no event";
    EXPECT_EQ(Counter(), "2") << "counted all the same";
}

TEST_F(BdRffe, ConfigValueReader) {
    Root().WriteFile("/sys/x/line", "12345\nsecond");
    Root().WriteFile("/sys/x/empty", "");
    char buf[16] = "untouched";
    // The arguments are checked before the buffer is touched: a length of 0 leaves "untouched" in
    // place.
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/line", buf, 0), -22);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue(nullptr, buf, 16), -22);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/line", nullptr, 16), -22);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/none", buf, 16), -2);
    EXPECT_TRUE(LogCapture::Has(D, kTag, "open file /sys/x/none failed"));
    EXPECT_TRUE(LogCapture::Has(E, kTag, "open file failed"));
    // A file that opens but holds nothing has a result of its own, -8, apart from the -2 of a
    // missing file.
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/empty", buf, 16), -8);
    EXPECT_TRUE(LogCapture::Has(D, kTag, "get file /sys/x/empty value failed"));
    EXPECT_TRUE(LogCapture::Has(E, kTag, "get file value failed"));
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/line", buf, 16), 0);
    EXPECT_STREQ(buf, "12345\n") << "the line end kept";
    // The length includes the zero byte, so 3 leaves room for "12". Cutting the line short still
    // counts as success.
    EXPECT_EQ(BDAdaptee::GetInstance()->GetConfigValue("/sys/x/line", buf, 3), 0);
    EXPECT_STREQ(buf, "12");
}

TEST_F(BdRffe, AmbientTemperatureZones) {
    struct Row {
        const char* legend;
        std::vector<std::vector<const char*>> zones;  // type, temp (nullptr: none)
        int result;
        size_t tempErrors;
    };
    // The type must match as a whole: "dcxo_00" is refused, while a line end after "dcxo_0" is
    // accepted. A matching zone without a temperature logs one error and the search goes on to the
    // next zone. -1500 gives -1, cut towards zero.
    const Row rows[] = {
        {"no zone at all", {}, 0, 0},
        {"zone 1", {{"cpu", "1000"}, {"dcxo_0", "-1500"}}, -1, 0},
        {"a type that only starts alike", {{"dcxo_00", "9000"}, {"dcxo_0\n", "33000"}}, 33, 0},
        {"a zone without its temperature", {{"dcxo_0", nullptr}, {"dcxo_0", "7000"}}, 7, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        // A fresh root for each row, so zones from the row before can't be found. Zone() writes to
        // the fixture's root and would not do here.
        bsptest::TestRoot root;
        LogCapture::Clear();
        for (size_t i = 0; i < row.zones.size(); ++i) {
            const std::string dir = "/sys/class/thermal/thermal_zone" + std::to_string(i);
            root.MakeParents(dir + "/type");
            root.WriteFile(dir + "/type", row.zones[i][0]);
            if (row.zones[i][1] != nullptr) root.WriteFile(dir + "/temp", row.zones[i][1]);
        }
        EXPECT_EQ(BDAdaptee::GetInstance()->GetAmbientTemp(), row.result);
        EXPECT_EQ(LogCapture::Count(E, kTag, "open file failed when get ambient temperature"),
                  row.tempErrors);
        // 0 is also what a search without a match returns, so the log line confirms that the
        // search ran to its end, once.
        if (row.result == 0) {
            EXPECT_EQ(LogCapture::Count(E, kTag, "End loop, not finding dcxo_0"), 1u);
        }
    }
}

TEST_F(BdRffe, CounterFile) {
    // Leading white space, line ends included, is skipped and text after the number is ignored.
    // Text without a number reads as 0.
    Root().WriteFile(kCounter, "  \n 41 trailing");
    EXPECT_EQ(BDAdaptee::GetInstance()->ReadAccessCount(), 41);
    Root().WriteFile(kCounter, "x");
    EXPECT_EQ(BDAdaptee::GetInstance()->ReadAccessCount(), 0);
    Root().WriteFile(kCounter, "99999999999");
    EXPECT_EQ(BDAdaptee::GetInstance()->ReadAccessCount(), 2147483647) << "clamped, not wrapped";
    // The new value is shorter than the text already in the file, so the check also shows that
    // nothing of the old number is left behind it.
    BDAdaptee::GetInstance()->WriteAccessCount(-3);
    EXPECT_EQ(Counter(), "-3");
    EXPECT_TRUE(LogCapture::Has(D, kTag, "writeAccessCount write success"));
}

// What the signal thread's report told the host. Plain atomics: the signal
// thread runs until the process ends, past every destructor of the test.
std::atomic<int> g_signalStatus{-100};
std::atomic<pid_t> g_signalTid{0};

// The thread id is stored before the status because the test polls the status: once that changes,
// the id is already there to be read.
int OnSignalStatus(int status) {
    g_signalTid = ThreadId();
    g_signalStatus = status;
    return 0;
}

// The driver's SIGUSR2 reaches the signal thread, which reports the status.
TEST_F(BdRffe, SignalFromTheDriverRunsTheReport) {
    StartDriver();
    BDAdaptee::m_RffeStatusFn = OnSignalStatus;
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->Init(), 0);
    // SIGUSR2 ends a process that neither blocks nor handles it, so the test goes no further until
    // the signal thread reports its mask set.
    ASSERT_TRUE(LogCapture::WaitFor(D, kTag, "sig mask set done", 5000));
    ASSERT_EQ(bd->PostInit(), 0);
    // The driver must have seen this request before it is told to raise the signal, so the test
    // waits for it in the driver's output.
    ASSERT_FALSE(m_driver.WaitLine("request 0xC004620A", 5000).empty());
    Tell("status 1");
    // Sent without the Tell() helper, which waits for "ok"; this command answers "raised".
    ASSERT_TRUE(m_driver.Tell("raise process"));
    ASSERT_EQ(m_driver.WaitLine("raise", 5000), "raised");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_signalStatus == -100 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(g_signalStatus, 1);
    EXPECT_NE(g_signalTid, ThreadId()) << "on the signal thread";
    // The loop above waits only for the callback, so this check relies on the record being written
    // before the host is told.
    EXPECT_EQ(Events().size(), 1u);
}

}  // namespace
}  // namespace bdtest
