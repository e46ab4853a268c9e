// The guarded pass-throughs, the callback registrations and the
// asynchronous self-test, against the simulated chip host libraries.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sirocco_fixture.h"

namespace bsptest::sirocco {
namespace {

using bspserv::SiroccoAdaptee;

// These callbacks do nothing: they give the registration rows a non-null pointer, which the
// library records as "set".
int OnStatus(Status) {
    return 0;
}
int OnError(const ErrorInfo*) {
    return 0;
}
DumpStatus OnDump() {
    return DumpStatus{0};
}

// One adapter operation and its expected outcome in three situations: the library answers 0, it
// answers 7, or the function is no longer bound. Two tests walk the same rows, so a new row has to
// hold for both.
struct PassCase {
    const char* legend;
    const char* function;  // the library function reached
    const char* nullName;  // shown in "%s is null" when it is not bound
    std::function<int(SiroccoAdaptee&)> call;
    const char* callLine;  // what the library records
    const char* failLine;  // logged for an answer of 7, or nullptr
    // Mostly the 7 itself, but the ThicketInit and ThicketDeInit rows expect 1010, because there
    // the adapter puts its own code in place of the library's answer.
    int failResult;        // the result for an answer of 7
    bool keptByDeInit;     // still bound after a failed Init
};

// The array holds ten bytes with its terminating zero; the calls pass a length of 9 so that only
// the digits are summed.
unsigned char g_crcData[] = "123456789";
char g_info[32];
// The 41 shows up again in the call line "RequestMessage 41", and the simulated library answers it
// with message id 42.
ProtoSendMessage g_request{41, 0, {}};
ProtoReceiveMessage g_response{};

// The table is built on first use and then shared. Some library functions appear in two rows, such
// as SetStatusCallback, which both SetStatusCallback and RegisterCallback reach, so the rows are
// keyed by legend and not by function.
const std::vector<PassCase>& PassCases() {
    static const std::vector<PassCase> cases = {
        {"SetDumpPath", "SetDumpStoragePath", "SetDumpPath",
         [](SiroccoAdaptee& a) { return a.SetDumpPath("/data/d/"); }, "SetDumpStoragePath /data/d/",
         "SetDumpStoragePath return 7", 7, false},
        {"SetLogPath", "SetLogStoragePath", "SetLogPath",
         [](SiroccoAdaptee& a) { return a.SetLogPath("/data/l/"); }, "SetLogStoragePath /data/l/",
         "SetLogStoragePath return 7", 7, false},
        {"SetThicketInit", "ThicketInit", "SetThicketInit",
         [](SiroccoAdaptee& a) { return a.SetThicketInit(); }, "ThicketInit 1",
         "thicketInit return 7", 1010, false},
        {"SetThicketDeInit", "ThicketDeInit", "SetThicketDeInit",
         [](SiroccoAdaptee& a) { return a.SetThicketDeInit(); }, "ThicketDeInit",
         "thicketInit return 7", 1010, false},
        {"GetSiroccoInfo", "GetSiroccoInfo", "GetSiroccoInfo",
         [](SiroccoAdaptee& a) { return a.GetSiroccoInfo(g_info, sizeof(g_info)); },
         "GetSiroccoInfo 32", "GetSiroccoInfo Err return 7", 7, false},
        {"GetCrcValue", "CheckBSPCrc", "GetCrcValue",
         [](SiroccoAdaptee& a) {
             int crc = 0;
             return a.GetCrcValue(g_crcData, 9, &crc);
         },
         "CheckBSPCrc 9", "GetCrcValue Err return 7", 7, false},
        {"SetRequestMessage", "RequestMessage", "SetRequestMessage",
         [](SiroccoAdaptee& a) { return a.SetRequestMessage(&g_request, &g_response); },
         "RequestMessage 41", "SetRequestMessage Err return 7", 7, false},
        {"SetWorkModeByItem", "SetWorkModeByItem", "SetWorkModeByItem",
         [](SiroccoAdaptee& a) { return a.SetWorkModeByItem(1, true); }, "SetWorkModeByItem 1 1",
         "SetWorkModeByItem Err return 7", 7, false},
        {"SendBTStatus", "SendBTStatus", "SendBTStatus",
         [](SiroccoAdaptee& a) { return a.SendBTStatus(true); }, "SendBTStatus 1",
         "setBTStatus return 7", 7, false},
        {"SiroccoTest", "SiroccoTest", "SiroccoTest",
         [](SiroccoAdaptee& a) { return a.SiroccoTest(); }, "SiroccoTest", "siroccoTest return 7",
         7, false},
        {"StopSiroccoTest", "StopSiroccoTest", "StopSiroccoTest",
         [](SiroccoAdaptee& a) { return a.StopSiroccoTest(); }, "StopSiroccoTest",
         "stopSiroccoTest return 7", 7, false},
        {"GetSiroccoTestResult", "GetSiroccoTestResult", "GetSiroccoTestResult",
         [](SiroccoAdaptee& a) { return a.GetSiroccoTestResult(); }, "GetSiroccoTestResult",
         "getSiroccoTestResult return 7", 7, false},
        {"GetLog", "GetLog", "GetLog", [](SiroccoAdaptee& a) { return a.GetLog(); }, "GetLog",
         nullptr, 7, false},
        {"SetStatusCallback", "SetStatusCallback", "SetStatusCallback",
         [](SiroccoAdaptee& a) { return a.SetStatusCallback(OnStatus); }, "SetStatusCallback set",
         "setStatusCallback return 7", 7, false},
        {"RegisterCallback", "SetStatusCallback", "SetStatusCallback",
         [](SiroccoAdaptee& a) { return a.RegisterCallback(OnStatus); }, "SetStatusCallback set",
         "setStatusCallback return 7", 7, false},
        {"SetReporterCallback", "SetReporterCallback", "SetReporterCallback",
         [](SiroccoAdaptee& a) { return a.SetReporterCallback(OnError); },
         "SetReporterCallback set", "setReporterCallback return 7", 7, false},
        {"SetAprCallback", "SetAPRCallback", "SetAprCallback",
         [](SiroccoAdaptee& a) { return a.SetAprCallback(OnError); }, "SetAPRCallback set",
         "SetAprCallback return 7", 7, true},
        {"SetFtrCallback", "SetFTRCallback", "SetFtrCallback",
         [](SiroccoAdaptee& a) { return a.SetFtrCallback(OnError); }, "SetFTRCallback set",
         "SetFtrCallback return 7", 7, true},
        {"RegisterFtrCallback", "SetFTRCallback", "SetFtrCallback",
         [](SiroccoAdaptee& a) { return a.RegisterFtrCallback(OnError); }, "SetFTRCallback set",
         "SetFtrCallback return 7", 7, true},
        {"SetDumpStatusQueryCallback", "SetDumpStatusQueryCallback", "SetDumpStatusQueryCallback",
         [](SiroccoAdaptee& a) { return a.SetDumpStatusQueryCallback(OnDump); },
         "SetDumpStatusQueryCallback set", "SetDumpStatusQueryCallback return 7", 7, true},
        {"RegisterDumpCallback", "SetDumpStatusQueryCallback", "SetDumpStatusQueryCallback",
         [](SiroccoAdaptee& a) { return a.RegisterDumpCallback(OnDump); },
         "SetDumpStatusQueryCallback set", "SetDumpStatusQueryCallback return 7", 7, true},
    };
    return cases;
}

class SiroccoPassThroughTest : public SiroccoFixture {};

// Runs each row twice on one adapter, first with the default answer and then with 7. Success has
// to be silent, while a failure has to give both the mapped result and its log line.
TEST_F(SiroccoPassThroughTest, AnswersArePassedBackAndFailuresLogged) {
    auto adaptee = MakeRunning();
    for (const PassCase& c : PassCases()) {
        SCOPED_TRACE(c.legend);
        // Takes back the 7 set by the row before. Without this, RegisterCallback would still meet
        // the answer left for SetStatusCallback, as both reach the same function.
        WriteControl("");
        ClearCalls();
        LogCapture::Clear();
        EXPECT_EQ(c.call(*adaptee), 0);
        // The whole log is compared, so an additional library call fails the row as surely as a
        // missing one.
        EXPECT_EQ(Calls(), std::vector<std::string>{c.callLine});
        EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();

        // The control file goes by the library's name, not the adapter's: the SetThicketInit row
        // writes "answer ThicketInit 7" and expects 1010.
        WriteControl(std::string("answer ") + c.function + " 7\n");
        EXPECT_EQ(c.call(*adaptee), c.failResult);
        if (c.failLine != nullptr) {
            EXPECT_TRUE(Logged(kError, c.failLine)) << LogCapture::Dump();
        } else {
            // GetLog is the row without a failure line: its 7 is returned and nothing may be
            // logged.
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
}

TEST_F(SiroccoPassThroughTest, ArgumentsReachTheLibraryAndBack) {
    auto adaptee = MakeRunning();
    WriteControl("text GetSiroccoInfo chip 2.5 rev B\n");
    // Clears the shared buffer, so the text compared below can only come from this call.
    std::memset(g_info, 0, sizeof(g_info));
    EXPECT_EQ(adaptee->GetSiroccoInfo(g_info, sizeof(g_info)), 0);
    EXPECT_STREQ(g_info, "chip 2.5 rev B");

    int crc = 0;
    EXPECT_EQ(adaptee->GetCrcValue(g_crcData, 9, &crc), 0);
    // 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. It does not fit a
    // positive int, so crc is compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(crc), 0xCBF43926u);

    // The response is shared with the table's rows; resetting it makes sure that the 42 was
    // written by this call.
    g_response = ProtoReceiveMessage{};
    EXPECT_EQ(adaptee->SetRequestMessage(&g_request, &g_response), 0);
    EXPECT_EQ(g_response.msgId, 42u);
}

// A failed download makes Init return 1000 and leaves only part of the functions bound. The rows
// marked keptByDeInit still reach the library, and the others return 1007 without calling it.
TEST_F(SiroccoPassThroughTest, AfterAFailedInitOnlyTheKeptRegistrationsReachTheLibrary) {
    WriteControl("answer ThicketDownload 1\n");
    auto adaptee = MakeBound();
    ASSERT_EQ(adaptee->Init(), 1000);
    // From here on the library would answer 0 again, so a 1007 below comes from the adapter
    // itself.
    WriteControl("");
    for (const PassCase& c : PassCases()) {
        SCOPED_TRACE(c.legend);
        ClearCalls();
        LogCapture::Clear();
        if (c.keptByDeInit) {
            EXPECT_EQ(c.call(*adaptee), 0);
            EXPECT_EQ(Calls(), std::vector<std::string>{c.callLine});
        } else {
            EXPECT_EQ(c.call(*adaptee), 1007);
            // The message carries the adapter's name for the slot: an unbound CheckBSPCrc is
            // reported as "GetCrcValue is null", and RegisterCallback reports "SetStatusCallback
            // is null".
            EXPECT_TRUE(Logged(kError, std::string(c.nullName) + " is null")) << LogCapture::Dump();
            EXPECT_TRUE(Calls().empty());
        }
    }
    // SiroccoTestAsyn has no row in the table, so its unbound case is checked here.
    char buffer[8] = {};
    EXPECT_EQ(adaptee->SiroccoTestAsyn(buffer, sizeof(buffer)), 1007);
    EXPECT_TRUE(Logged(kError, "SiroccoTestAsyn is null"));
}

// A null argument gives the same 1007 as an unbound function, and for the two path setters even
// the same text. The adapter is therefore fully running here, which leaves the argument as the
// only cause.
TEST_F(SiroccoPassThroughTest, NullArgumentsAreRefused) {
    auto adaptee = MakeRunning();
    const struct {
        std::function<int(SiroccoAdaptee&)> call;
        const char* line;
    } cases[] = {
        {[](SiroccoAdaptee& a) { return a.SetDumpPath(nullptr); }, "SetDumpPath is null"},
        {[](SiroccoAdaptee& a) { return a.SetLogPath(nullptr); }, "SetLogPath is null"},
        {[](SiroccoAdaptee& a) { return a.RegisterCallback(nullptr); }, "RegisterCallback is null"},
        {[](SiroccoAdaptee& a) { return a.RegisterAprCallback(nullptr); },
         "RegisterAprCallback is null"},
        {[](SiroccoAdaptee& a) { return a.RegisterFtrCallback(nullptr); },
         "RegisterFtrCallback is null"},
        {[](SiroccoAdaptee& a) { return a.RegisterDumpCallback(nullptr); },
         "RegisterDumpCallback is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture::Clear();
        EXPECT_EQ(c.call(*adaptee), 1007);
        EXPECT_TRUE(Logged(kError, c.line)) << LogCapture::Dump();
    }
    // The call log is not cleared inside the loop, so this one check covers all the refused calls
    // together.
    EXPECT_TRUE(Calls().empty());
    // The Set operations hand a null callback on: the library decides.
    EXPECT_EQ(adaptee->SetStatusCallback(nullptr), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"SetStatusCallback null"});
}

// A row sets which functions the chip description lists and how the library answers, then gives
// the calls expected in order. An empty list of calls means that the library is not reached.
struct AprCase {
    const char* legend;
    std::vector<std::string> listed;
    const char* control;
    int result;
    std::vector<std::string> calls;
    const char* errorLine;
};

// RegisterAprCallback tries SetAPRCallback first and turns to SetReporterCallback when that is
// unbound or refuses. The reporter's answer then decides: with APR answering 2 and the reporter 5
// the result is 5, and with APR at 2 and the reporter at 0 it is 0, though the refusal is still
// logged.
TEST_F(SiroccoPassThroughTest, AprRegistrationFallsBackToTheReporter) {
    const AprCase cases[] = {
        {"APR accepts", kListedFunctions, "", 0, {"SetAPRCallback set"}, nullptr},
        {"APR refuses, reporter accepts",
         kListedFunctions,
         "answer SetAPRCallback 2\n",
         0,
         {"SetAPRCallback set", "SetReporterCallback set"},
         "SetAprCallback return 2"},
        {"APR refuses, reporter refuses",
         kListedFunctions,
         "answer SetAPRCallback 2\nanswer SetReporterCallback 5\n",
         5,
         {"SetAPRCallback set", "SetReporterCallback set"},
         "setReporterCallback return 5"},
        {"no APR, reporter accepts",
         {"SetReporterCallback"},
         "",
         0,
         {"SetReporterCallback set"},
         "SetAprCallback is null"},
        {"neither", {"GetLog"}, "", 1007, {}, "SetReporterCallback is null"},
    };
    MakeSpiNode();
    InstallThicket(kThicket);
    InstallThicketDl(kThicketDl);
    for (const AprCase& c : cases) {
        SCOPED_TRACE(c.legend);
        WriteChipDescription(ChipDescription(c.listed));
        WriteControl(c.control);
        // Each row needs a new adapter, because PreInit binds according to the description just
        // written. Init is left out: registration already works on a bound adapter.
        SiroccoAdaptee adaptee;
        ASSERT_EQ(adaptee.PreInit(), 0);
        ClearCalls();
        LogCapture::Clear();
        EXPECT_EQ(adaptee.RegisterAprCallback(OnError), c.result);
        EXPECT_EQ(Calls(), c.calls);
        // Without an error line the row makes no statement about the log.
        if (c.errorLine != nullptr) {
            EXPECT_TRUE(Logged(kError, c.errorLine)) << LogCapture::Dump();
        }
    }
}

// The text copied and the result are separate outcomes: a refused copy shows only in the log,
// while the result stays the library's own answer.
struct AsynCase {
    const char* legend;
    const char* control;
    int bufferLength;  // passed as the length; the buffer has 4 more guard bytes
    int result;
    // Rows with zeros inside give an explicit length, since a plain literal would end at the first
    // one.
    std::string bytes;  // the buffer's first bufferLength bytes afterwards
    bool refused;       // "memcpy_s failed"
};

// The text is copied by its length, without the terminating zero. Eight characters therefore fit a
// buffer of 8, while nine are refused as a whole and not cut short. When the library writes no
// text, the caller receives "None".
TEST_F(SiroccoPassThroughTest, AsynchronousTestCopiesTheTextWithoutZero) {
    const AsynCase cases[] = {
        {"untouched text", "", 8, 0, std::string("None\0\0\0\0", 8), false},
        {"library text", "text SiroccoTestAsyn PASS 3/3\n", 12, 0,
         std::string("PASS 3/3\0\0\0\0", 12), false},
        {"text filling the buffer", "text SiroccoTestAsyn ABCDEFGH\n", 8, 0, "ABCDEFGH", false},
        {"text longer than the buffer", "text SiroccoTestAsyn ABCDEFGHI\n", 8, 0,
         std::string(8, '\0'), true},
        {"empty library text", "text SiroccoTestAsyn\n", 4, 0, std::string(4, '\0'), false},
        {"answer passed back with the text", "answer SiroccoTestAsyn 3\n", 4, 3, "None", false},
        {"no room", "", 0, 0, "", true},
        {"negative length", "", -1, 0, "", true},
    };
    auto adaptee = MakeRunning();
    for (const AsynCase& c : cases) {
        SCOPED_TRACE(c.legend);
        WriteControl(c.control);
        ClearCalls();
        LogCapture::Clear();
        // A length of -1 would turn into a huge size_t, so the local buffer is sized as if it were
        // 0. The adapter still gets the original -1.
        const size_t used = c.bufferLength > 0 ? static_cast<size_t>(c.bufferLength) : 0;
        std::vector<char> buffer(used + 4, '\0');
        // The guard bytes directly follow the stated length, so one byte written too far, such as
        // a terminating zero after ABCDEFGH, would replace the first G.
        std::memset(buffer.data() + used, 'G', 4);
        EXPECT_EQ(adaptee->SiroccoTestAsyn(buffer.data(), c.bufferLength), c.result);
        EXPECT_EQ(std::string(buffer.data(), used), c.bytes);
        EXPECT_EQ(std::string(buffer.data() + used, 4), "GGGG");
        EXPECT_EQ(Logged(kError, "memcpy_s failed"), c.refused) << LogCapture::Dump();
        // The library is called even with a length of 0 or -1 and receives it unchanged; the
        // refusal comes afterwards, at the copy.
        EXPECT_EQ(Calls(),
                  std::vector<std::string>{"SiroccoTestAsyn " + std::to_string(c.bufferLength)});
    }
    WriteControl("");
    char buffer[8] = {};
    LogCapture::Clear();
    EXPECT_EQ(adaptee->SiroccoTestAsyn(buffer, sizeof(buffer)), 0);
    // The expected text stops at "0x" because the address behind it differs from run to run.
    EXPECT_TRUE(LogCapture::Contains(kTag, "siroccoTestAsyn return 0 and None in 0x"))
        << LogCapture::Dump();
    // A null buffer is treated like one without room: the library's 0 comes back and the failed
    // copy is logged.
    EXPECT_EQ(adaptee->SiroccoTestAsyn(nullptr, 8), 0);
    EXPECT_TRUE(Logged(kError, "memcpy_s failed"));
}

// What the host's callbacks received, and on which thread.
class HostCallbacks {
public:
    // The callbacks are plain function pointers with no context argument, so they find their
    // recorder through this single instance. It lives as long as the process and is never emptied,
    // which means counts run on from the first event.
    static HostCallbacks& Get() {
        static HostCallbacks callbacks;
        return callbacks;
    }
    static int OnStatus(Status status) {
        Get().Add("status " + std::to_string(status.code));
        return 0;
    }
    static int OnApr(const ErrorInfo* info) {
        // The text is copied into the record during the call, so nothing here keeps the library's
        // pointer.
        Get().Add("apr " + std::to_string(info->errorId) + " " + info->text);
        return 0;
    }
    static int OnFtr(const ErrorInfo* info) {
        Get().Add("ftr " + std::to_string(info->errorId));
        // Differs from the 0 of the status and apr callbacks, so the library's log can show that
        // the return value arrived: "callback ftr 11 = 1".
        return 1;
    }
    static DumpStatus OnDump() {
        Get().Add("dump");
        return DumpStatus{2};
    }
    // The count is a total since the start, not a number of new events, so a callback that ran
    // before the wait began is not missed. After ten seconds without reaching it the result is
    // false.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::seconds(10),
                               [&] { return m_seen.size() >= count; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }
    // Also true when nothing was recorded, so it means something only once Seen has been checked.
    bool AllOnOtherThreads(std::thread::id host) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::thread::id& id : m_threads) {
            if (id == host) {
                return false;
            }
        }
        return true;
    }

private:
    // Runs on the library's threads while the test waits. Both lists grow under one lock and so
    // stay in step, and the lock is released before the notification so that the woken waiter can
    // take it at once.
    void Add(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_seen.push_back(what);
            m_threads.push_back(std::this_thread::get_id());
        }
        m_cond.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::string> m_seen;
    std::vector<std::thread::id> m_threads;
};

// Each "fire" line ties a library function to the callback it sets off and the number handed over.
// The apr report hangs on SiroccoTest, so registering for it is not enough and the test has to be
// started as well.
TEST_F(SiroccoPassThroughTest, LibraryCallsTheRegisteredCallbacksFromItsOwnThreads) {
    WriteControl(
        "fire SetStatusCallback status 3\n"
        "fire SiroccoTest apr 21\n"
        "fire SetFTRCallback ftr 11\n"
        "fire SetDumpStatusQueryCallback dump 0\n");
    auto adaptee = MakeRunning();
    HostCallbacks& host = HostCallbacks::Get();
    EXPECT_EQ(adaptee->RegisterCallback(&HostCallbacks::OnStatus), 0);
    // Waiting for each event before the next step fixes the order of the records, which would
    // otherwise depend on thread timing. The waits are asserted because the later counts build on
    // them.
    ASSERT_TRUE(host.WaitFor(1));
    EXPECT_EQ(adaptee->RegisterAprCallback(&HostCallbacks::OnApr), 0);
    EXPECT_EQ(adaptee->SiroccoTest(), 0);
    ASSERT_TRUE(host.WaitFor(2));
    EXPECT_EQ(adaptee->RegisterFtrCallback(&HostCallbacks::OnFtr), 0);
    ASSERT_TRUE(host.WaitFor(3));
    EXPECT_EQ(adaptee->RegisterDumpCallback(&HostCallbacks::OnDump), 0);
    ASSERT_TRUE(host.WaitFor(4));
    EXPECT_EQ(host.Seen(), (std::vector<std::string>{"status 3", "apr 21 thicket apr report 21",
                                                     "ftr 11", "dump"}));
    EXPECT_TRUE(host.AllOnOtherThreads(std::this_thread::get_id()));
    adaptee.reset();  // de-initialises: the library's threads are done
    // The log is read only after the reset, because WaitFor can return while the last callback is
    // still on its way back to the library, before its result line is written. The number after
    // the equals sign is what the callback returned, such as 2 for dump.
    const std::vector<std::string> callbacks = CallsOf("callback");
    EXPECT_EQ(callbacks, (std::vector<std::string>{"callback status 3 = 0", "callback apr 21 = 0",
                                                   "callback ftr 11 = 1", "callback dump 0 = 2"}));
}

}  // namespace
}  // namespace bsptest::sirocco
