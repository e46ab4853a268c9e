// Construction, Init with its download retries, the work modes and the
// destructor, against the simulated chip host libraries.
#include <chrono>
#include <string>
#include <vector>

#include "sirocco_fixture.h"

namespace bsptest::sirocco {
namespace {

using bspserv::SiroccoAdaptee;
using Clock = std::chrono::steady_clock;

// A call as the simulated library records it: the function name followed by its arguments. Init
// passes 0 as the last one, while Download(true) passes 1.
constexpr char kDownloadCall[] = "ThicketDownload /odm/firmware/Sirocco.bin 0";

class SiroccoLifecycleTest : public SiroccoFixture {};

TEST_F(SiroccoLifecycleTest, ConstructionTakesTheUserType) {
    // User types 1 and 6 count as commercial and start from work mode 7. The other values tried
    // here, and an unset property, give the beta default of 4.
    const struct {
        const char* userType;  // nullptr: unset
        const char* line;
    } cases[] = {
        {nullptr, "isUserCommerial:0 workmode:4"}, {"1", "isUserCommerial:1 workmode:7"},
        {"6", "isUserCommerial:1 workmode:7"},     {"3", "isUserCommerial:0 workmode:4"},
        {"7", "isUserCommerial:0 workmode:4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.userType == nullptr) {
            Root().ClearProp(kUserTypeProp);
        } else {
            Root().SetProp(kUserTypeProp, c.userType);
        }
        LogCapture::Clear();
        // The constructor reads the user type, so the property has to be set before this line.
        SiroccoAdaptee adaptee;
        EXPECT_TRUE(Logged(kInfo, c.line)) << LogCapture::Dump();
        // State before PreInit: no driver found yet, the API check still counted as passed, and
        // three download attempts.
        EXPECT_FALSE(adaptee.HasSiroccoDriver());
        EXPECT_TRUE(adaptee.GetSiroccoApiChkRsltOk());
        EXPECT_EQ(adaptee.SiroccoRetryTimes(), 3);
    }
}

TEST_F(SiroccoLifecycleTest, InitDownloadsInitialisesAndAppliesModeAndPaths) {
    // Set before binding, because PreInit already reads the property; the log line is expected
    // before Init runs.
    Root().SetProp(kWorkModeProp, "5");
    auto adaptee = MakeBound();
    EXPECT_TRUE(Logged(kInfo, "GetWorkModeFromProp is:5 min:0 max:7"));
    EXPECT_EQ(adaptee->Init(), 0) << LogCapture::Dump();
    // The exact order matters. The alive check decides whether to download, the chip is
    // initialised after the download, and the mode and the two paths are set on an initialised
    // chip. Without a prepared answer the alive check reports a dead chip, which is why the
    // download takes place.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "ThicketCheckAlive",
                           kDownloadCall,
                           "ThicketInit 1",
                           "SetWorkMode 5",
                           "SetDumpStoragePath /data/vendor/ramdump/sirocco/",
                           "SetLogStoragePath /data/vendor/log/sirocco_log/",
                       }));
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload sirocco dies, download img to recover"));
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload img for the 1 time return 0"));
    EXPECT_TRUE(Logged(kInfo, "thicketInit:true"));
    EXPECT_TRUE(Logged(kDebug, "set dump path"));
    EXPECT_TRUE(Logged(kDebug, "set log path"));
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::Init func done:0"));
    EXPECT_EQ(adaptee->PostInit(), 0);
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::PostInit done"));
}

TEST_F(SiroccoLifecycleTest, AliveChipIsNotDownloaded) {
    // A control line names a function and the answers it gives. An answer of 0 from the alive
    // check means that the chip is running, so the download is skipped while ThicketInit is still
    // called.
    WriteControl("answer ThicketCheckAlive 0\n");
    auto adaptee = MakeBound();
    EXPECT_EQ(adaptee->Init(), 0);
    EXPECT_TRUE(CallsOf("ThicketDownload").empty());
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload sirocco still alive, not download again"));
    EXPECT_EQ(CallsOf("ThicketInit").size(), 1u);
}

TEST_F(SiroccoLifecycleTest, DownloadFailingOnceSucceedsAfterOneWait) {
    // Answers are used up in order: the first call returns 4 and the second 0, so one retry is
    // enough.
    WriteControl("answer ThicketDownload 4 0\n");
    auto adaptee = MakeBound();
    const auto start = Clock::now();
    EXPECT_EQ(adaptee->Download(true), 0);
    const auto took = Clock::now() - start;
    EXPECT_EQ(CallsOf("ThicketDownload"),
              (std::vector<std::string>{"ThicketDownload /odm/firmware/Sirocco.bin 1",
                                        "ThicketDownload /odm/firmware/Sirocco.bin 1"}));
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload img for the 1 time return 4"));
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload img for the 2 time return 0"));
    // Two attempts have one wait of at least 10 ms between them. Only a lower bound is checked,
    // since a sleep may last longer on a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(10));
}

TEST_F(SiroccoLifecycleTest, DownloadFailingEveryTimeFailsInit) {
    // Written before MakeBound, since PreInit reads the settings.
    WriteSettings(Settings({{"mRetryTimes", "5"}}));
    // The last answer repeats, so this one 9 serves all five attempts.
    WriteControl("answer ThicketDownload 9\n");
    auto adaptee = MakeBound();
    ASSERT_EQ(adaptee->SiroccoRetryTimes(), 5);
    const auto start = Clock::now();
    EXPECT_EQ(adaptee->Init(), 1000);
    const auto took = Clock::now() - start;
    EXPECT_EQ(CallsOf("ThicketDownload").size(), 5u);
    // Five attempts have four waits between them, 4 x 10 ms.
    EXPECT_GE(took, std::chrono::milliseconds(40));
    EXPECT_TRUE(Logged(kError, "ThicketDownload already tried three times"));
    EXPECT_TRUE(Logged(kInfo, "ThicketDownload img for the 5 time return 9"));
    // A failed download skips ThicketInit but still de-initialises the chip once.
    EXPECT_EQ(CallsOf("ThicketInit").size(), 0u);
    EXPECT_EQ(CallsOf("ThicketDeInit").size(), 1u);
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::DeInit"));
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::Init func done:1000"));
    // Cleared: a second Init has nothing to download with.
    LogCapture::Clear();
    EXPECT_EQ(adaptee->Init(), 1000);
    EXPECT_TRUE(Logged(kError, "download is null"));
    EXPECT_TRUE(Logged(kError, "SetThicketDeInit is null"));
}

TEST_F(SiroccoLifecycleTest, DefaultRetriesCostThreeCalls) {
    WriteControl("answer ThicketDownload 1\n");
    auto adaptee = MakeBound();
    // The retry count is the total number of calls, not the number of extra ones: 3 means three
    // calls. The library's own code 1 is replaced by 1000.
    EXPECT_EQ(adaptee->Download(false), 1000);
    EXPECT_EQ(CallsOf("ThicketDownload").size(), 3u);
}

TEST_F(SiroccoLifecycleTest, InitialisationFailureDeInitialisesAndClears) {
    // Both calls fail with different codes to show which one counts. Init returns its own 1010;
    // the 3 from ThicketInit and the 5 from ThicketDeInit appear in the log alone.
    WriteControl("answer ThicketInit 3\nanswer ThicketDeInit 5\n");
    auto adaptee = MakeBound();
    EXPECT_EQ(adaptee->Init(), 1010);
    EXPECT_TRUE(Logged(kError, "thicketInit return 3"));
    EXPECT_TRUE(Logged(kError, "thicketInit return 5"));
    EXPECT_TRUE(CallsOf("SetWorkMode").empty());
    EXPECT_EQ(CallsOf("ThicketDeInit").size(), 1u);
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::Init func done:1010"));
    // The failed Init has cleared the bound functions, so a direct call finds a null pointer and
    // gives 1007.
    EXPECT_EQ(adaptee->SetThicketInit(), 1007);
}

TEST_F(SiroccoLifecycleTest, InitWithoutBinding) {
    SiroccoAdaptee adaptee;
    // With nothing bound, Init fails at the download step with 1000. The clean-up that follows
    // finds no de-initialise function either and logs that instead of calling through null.
    EXPECT_EQ(adaptee.Init(), 1000);
    EXPECT_TRUE(Logged(kError, "download is null"));
    EXPECT_TRUE(Logged(kError, "SetThicketDeInit is null"));
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::Init func done:1000"));
}

TEST_F(SiroccoLifecycleTest, InitWithoutThicketInit) {
    MakeSpiNode();
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket(kThicketNoInit);
    InstallThicketDl(kThicketDl);
    SiroccoAdaptee adaptee;
    // PreInit reports 1015 for the missing function but keeps what it did find. Init therefore
    // gets through the download before it stops with 1007.
    EXPECT_EQ(adaptee.PreInit(), 1015);
    EXPECT_EQ(adaptee.Init(), 1007);
    EXPECT_TRUE(Logged(kError, "SetThicketInit is null"));
    EXPECT_EQ(CallsOf("ThicketDownload").size(), 1u);
    EXPECT_EQ(CallsOf("ThicketDeInit").size(), 1u);
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::Init func done:1007"));
}

TEST_F(SiroccoLifecycleTest, DestructorDeInitialisesOnce) {
    // A destructor cannot return the failure, so the 4 is expected in the log.
    WriteControl("answer ThicketDeInit 4\n");
    { auto adaptee = MakeRunning(); }
    EXPECT_TRUE(Logged(kInfo, "Destroyed sirocco adaptee"));
    EXPECT_TRUE(Logged(kError, "THICKETDEINIT ret 4"));
    // MakeRunning hands over an adaptee with an empty call record, so what is listed here comes
    // from the destructor.
    EXPECT_EQ(Calls(), std::vector<std::string>{"ThicketDeInit"});
    // After DePreInit there is nothing to de-initialise.
    {
        auto adaptee = MakeRunning();
        adaptee->DePreInit();
    }
    EXPECT_TRUE(Calls().empty());
}

class SiroccoWorkModeTest : public SiroccoFixture {};

TEST_F(SiroccoWorkModeTest, PropertyValuesChosenByPreInit) {
    // Values from 0 to 7 are taken as they are. An unset, empty, non-numeric or out-of-range value
    // falls back to the default of the user type: "9" gives 4 for a beta user and 7 for a
    // commercial one. "0" is a valid mode and must not be mistaken for "unset".
    const struct {
        const char* value;  // nullptr: unset
        bool commercial;
        int mode;
    } cases[] = {
        {nullptr, false, 4}, {nullptr, true, 7}, {"5", false, 5}, {"0", true, 0},
        {"7", false, 7},     {"9", false, 4},    {"9", true, 7},  {"-1", false, 4},
        {"abc", false, 4},   {"", true, 7},
    };
    MakeSpiNode();
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket(kThicket);
    InstallThicketDl(kThicketDl);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "unset") + (c.commercial ? " commercial" : ""));
        // Must come before the adaptee is constructed, because the constructor reads the user
        // type.
        SetCommercial(c.commercial);
        if (c.value == nullptr) {
            // Without this the value of an earlier row would still be in place.
            Root().ClearProp(kWorkModeProp);
        } else {
            Root().SetProp(kWorkModeProp, c.value);
        }
        ClearCalls();
        LogCapture::Clear();
        SiroccoAdaptee adaptee;
        ASSERT_EQ(adaptee.PreInit(), 0);
        EXPECT_TRUE(
            Logged(kInfo, "GetWorkModeFromProp is:" + std::to_string(c.mode) + " min:0 max:7"));
        ASSERT_EQ(adaptee.Init(), 0);
        EXPECT_EQ(CallsOf("SetWorkMode"),
                  std::vector<std::string>{"SetWorkMode " + std::to_string(c.mode)});
    }
}

TEST_F(SiroccoWorkModeTest, SetWorkModeReadsThePropertyAfresh) {
    auto adaptee = MakeRunning();
    adaptee->SetWorkModeFromProp(6);
    EXPECT_EQ(Root().GetProp(kWorkModeProp), "6");
    EXPECT_EQ(adaptee->GetWorkModeFromProp(), 6);
    // Writing and reading the property does not reach the library; that takes SetWorkMode.
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(adaptee->SetWorkMode(), 0);
    EXPECT_TRUE(Logged(kError, "Get work mode[6] from prop"));
    EXPECT_TRUE(Logged(kInfo, "SetWorkModeWith:6"));

    // The value is stored unchecked and the range is tested on reading. So 12 and, below, -3 stay
    // in the property, while the library is given the beta default of 4.
    adaptee->SetWorkModeFromProp(12);
    EXPECT_EQ(Root().GetProp(kWorkModeProp), "12");
    EXPECT_EQ(adaptee->SetWorkMode(), 0);
    adaptee->SetWorkModeFromProp(-3);
    WriteControl("answer SetWorkMode 2\n");
    EXPECT_EQ(adaptee->SetWorkMode(), 2);
    EXPECT_TRUE(Logged(kError, "m_setWorkMode return 2"));
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"SetWorkMode 6", "SetWorkMode 4", "SetWorkMode 4"}));
}

TEST_F(SiroccoWorkModeTest, RetriesUntilTheLibraryAccepts) {
    auto adaptee = MakeRunning();
    // "2*2 0" means the answer 2 twice and then 0, so the third attempt succeeds.
    WriteControl("answer SetWorkMode 2*2 0\n");
    EXPECT_EQ(adaptee->SetWorkModeWithRetry(3), 0);
    EXPECT_EQ(CallsOf("SetWorkMode").size(), 3u);
    EXPECT_TRUE(Logged(kInfo, "SetWorkModeWithRetry:3"));
    EXPECT_TRUE(Logged(kError, "m_setWorkMode return 2 times:1"));
    EXPECT_TRUE(Logged(kError, "m_setWorkMode return 2 times:2"));
    // The line for an attempt is logged as an error even when the library returned 0.
    EXPECT_TRUE(Logged(kError, "m_setWorkMode return 0 times:3"));

    ClearCalls();
    // Three failures use up the attempts, and the code of the last one, 6, is returned. Three
    // attempts have two waits between them, hence at least 20 ms.
    WriteControl("answer SetWorkMode 2 2 6\n");
    const auto start = Clock::now();
    EXPECT_EQ(adaptee->SetWorkModeWithRetry(1), 6);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(CallsOf("SetWorkMode").size(), 3u);
    EXPECT_TRUE(Logged(kError, "SetWorkMode failure return 6"));
}

TEST_F(SiroccoWorkModeTest, ModesOutsideTheRangeAreRefused) {
    auto adaptee = MakeRunning();
    // The valid modes are 0 to 7, so 8 and -1 lie just outside. 1014 comes from the adaptee
    // itself; the call list further down shows that the library was not asked.
    for (int mode : {8, -1, 100}) {
        EXPECT_EQ(adaptee->SetWorkModeWith(mode), 1014);
        EXPECT_TRUE(Logged(kError, "workmode Invalid parameter:" + std::to_string(mode)));
        EXPECT_EQ(adaptee->SetWorkModeWithRetry(mode), 1014);
    }
    // Items run from 0 to 2, and the flag reaches the library as 1 or 0.
    EXPECT_EQ(adaptee->SetWorkModeByItem(3, true), 1004);
    EXPECT_TRUE(Logged(kError, "WorkModeByItem: 3 out of range"));
    EXPECT_EQ(adaptee->SetWorkModeByItem(-1, false), 1004);
    EXPECT_EQ(adaptee->SetWorkModeByItem(2, true), 0);
    EXPECT_EQ(adaptee->SetWorkModeByItem(0, false), 0);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"SetWorkModeByItem 2 1", "SetWorkModeByItem 0 0"}));

    adaptee->DePreInit();
    // The null check comes before the range check: 8 gives 1007 here, not 1014.
    EXPECT_EQ(adaptee->SetWorkModeWith(8), 1007);
    EXPECT_TRUE(Logged(kError, "SetWorkModeWith is null"));
    EXPECT_EQ(adaptee->SetWorkModeWithRetry(3), 1007);
    EXPECT_TRUE(Logged(kError, "SetWorkModeWithRetry is null"));
    EXPECT_EQ(adaptee->SetWorkMode(), 1007);
}

}  // namespace
}  // namespace bsptest::sirocco
