// Opening the simulated chip host libraries and binding what the chip
// description lists, with library builds that lack chosen functions.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "sirocco_fixture.h"

namespace bsptest::sirocco {
namespace {

using bspserv::SiroccoAdaptee;

class SiroccoBindingTest : public SiroccoFixture {
protected:
    // Puts the SPI node and both complete libraries in place but no chip description, so a test
    // that needs one writes it first. Tests replace a library by installing another build over it.
    void SetUp() override {
        SiroccoFixture::SetUp();
        MakeSpiNode();
        InstallThicket(kThicket);
        InstallThicketDl(kThicketDl);
    }
};

// One chip description combined with one pair of library builds, and what PreInit makes of them.
struct BindingCase {
    const char* legend;
    std::vector<std::string> listed;  // empty with noFile: no chip description
    bool noFile;
    // The build to install; an empty name leaves no library in place.
    const char* thicket;
    const char* thicketDl;
    int result;
    std::vector<std::string> missingLogged;  // "mandatory %s not found in library"
};

// Three rules meet here. A listed function that the library lacks makes PreInit return 1015.
// ThicketDownload and ThicketInit are required whether listed or not, so with no library at all
// three names are logged although the description lists GetLog alone. ThicketCheckAlive is the
// exception: its absence is logged, but the result stays 0.
const BindingCase kBindingCases[] = {
    {"everything listed and present", kListedFunctions, false, kThicket, kThicketDl, 0, {}},
    {"only ThicketCheckAlive listed, library lacks it",
     {"ThicketCheckAlive"},
     false,
     kThicketNoCheckAlive,
     kThicketDl,
     0,
     {"ThicketCheckAlive"}},
    {"everything listed, library lacks ThicketCheckAlive",
     kListedFunctions,
     false,
     kThicketNoCheckAlive,
     kThicketDl,
     0,
     {"ThicketCheckAlive"}},
    {"GetLog listed, library lacks it",
     kListedFunctions,
     false,
     kThicketNoGetLog,
     kThicketDl,
     1015,
     {"GetLog"}},
    {"download library lacks ThicketDownload",
     {"GetLog"},
     false,
     kThicket,
     kThicketDlNoDownload,
     1015,
     {"ThicketDownload"}},
    {"no chip description", {}, true, kThicket, kThicketDl, 1015, {}},
    {"no download library", {"GetLog"}, false, kThicket, "", 1015, {"ThicketDownload"}},
    {"no library at all",
     {"GetLog"},
     false,
     "",
     "",
     1015,
     {"ThicketDownload", "ThicketInit", "GetLog"}},
};

TEST_F(SiroccoBindingTest, ChipDescriptionsAndLibraryBuilds) {
    for (const BindingCase& c : kBindingCases) {
        SCOPED_TRACE(c.legend);
        if (c.noFile) {
            // Removes the description that an earlier case left behind.
            unlink(Root().Path(kChipDescPath).c_str());
        } else {
            WriteChipDescription(ChipDescription(c.listed));
        }
        InstallThicket(c.thicket);
        InstallThicketDl(c.thicketDl);
        LogCapture::Clear();
        // A new adaptee per case is needed, since a failed API check stays recorded and opened
        // libraries are kept.
        SiroccoAdaptee adaptee;
        EXPECT_EQ(adaptee.PreInit(), c.result) << LogCapture::Dump();
        EXPECT_EQ(adaptee.GetSiroccoApiChkRsltOk(), c.result == 0);
        EXPECT_EQ(Logged(kError, "SiroccoAdaptee::mandatory interface missing"), c.result != 0);
        for (const std::string& name : c.missingLogged) {
            EXPECT_TRUE(Logged(kError, "SiroccoAdaptee::mandatory " + name + " not found in library"))
                << name;
        }
        // Counts the "not found" lines, so that a missing function the case does not expect fails
        // the test too.
        size_t missing = 0;
        for (const LogLine& line : LogCapture::Lines()) {
            missing += line.text.find("not found in library") != std::string::npos;
        }
        EXPECT_EQ(missing, c.missingLogged.size()) << LogCapture::Dump();
    }
}

TEST_F(SiroccoBindingTest, CheckAliveMissingMeansDownloadWithoutTheCheck) {
    WriteChipDescription(ChipDescription({"ThicketCheckAlive"}));
    InstallThicket(kThicketNoCheckAlive);
    SiroccoAdaptee adaptee;
    ASSERT_EQ(adaptee.PreInit(), 0);
    EXPECT_TRUE(adaptee.GetSiroccoApiChkRsltOk());
    // Without the alive check Init cannot tell whether the chip is running, so it goes straight to
    // the download.
    EXPECT_EQ(adaptee.Init(), 0) << LogCapture::Dump();
    EXPECT_TRUE(CallsOf("ThicketCheckAlive").empty());
    EXPECT_EQ(CallsOf("ThicketDownload"),
              std::vector<std::string>{"ThicketDownload /odm/firmware/Sirocco.bin 0"});
    EXPECT_EQ(CallsOf("ThicketInit"), std::vector<std::string>{"ThicketInit 1"});
}

TEST_F(SiroccoBindingTest, MissingGetLogLeavesTheRestBound) {
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket(kThicketNoGetLog);
    SiroccoAdaptee adaptee;
    ASSERT_EQ(adaptee.PreInit(), 1015);
    EXPECT_FALSE(adaptee.GetSiroccoApiChkRsltOk());
    // The function that was not found stays null and gives 1007, while the others from the same
    // library can be called in spite of the 1015.
    EXPECT_EQ(adaptee.GetLog(), 1007);
    EXPECT_TRUE(Logged(kError, "GetLog is null"));
    EXPECT_EQ(adaptee.SiroccoTest(), 0);
    EXPECT_EQ(adaptee.SetWorkModeWith(3), 0);
    EXPECT_EQ(adaptee.Init(), 0);
    EXPECT_EQ(CallsOf("SiroccoTest"), std::vector<std::string>{"SiroccoTest"});
    EXPECT_FALSE(CallsOf("ThicketCheckAlive").empty());
    // Once cleared the flag stays down.
    WriteChipDescription(ChipDescription({"SiroccoTest"}));
    InstallThicket(kThicket);
    // The new description asks for SiroccoTest alone, which the library opened earlier has, so
    // this binding succeeds.
    EXPECT_EQ(adaptee.PreInit(), 0);
    EXPECT_FALSE(adaptee.GetSiroccoApiChkRsltOk());
}

TEST_F(SiroccoBindingTest, NoChipDescriptionStillBindsDownloadAndInit) {
    SiroccoAdaptee adaptee;
    EXPECT_EQ(adaptee.PreInit(), 1015);
    // With no description to list them, these functions count as unsupported, which is logged as
    // information and not as an error.
    for (const std::string& name : kListedFunctions) {
        EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::" + name + " not supported by product")) << name;
    }
    EXPECT_FALSE(Logged(kInfo, "SiroccoAdaptee::ThicketDownload not supported by product"));
    EXPECT_FALSE(Logged(kInfo, "SiroccoAdaptee::ThicketInit not supported by product"));
    // A missing mode or path function does not fail Init. The three null messages below are logged
    // and the result is still 0.
    EXPECT_EQ(adaptee.Init(), 0) << LogCapture::Dump();
    EXPECT_EQ(CallsOf("ThicketDownload").size(), 1u);
    EXPECT_EQ(CallsOf("ThicketInit").size(), 1u);
    EXPECT_TRUE(Logged(kError, "SetWorkModeWithRetry is null"));
    EXPECT_TRUE(Logged(kError, "SetDumpPath is null"));
    EXPECT_TRUE(Logged(kError, "SetLogPath is null"));
}

TEST_F(SiroccoBindingTest, MissingLibraryStopsTheOpening) {
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket("");
    SiroccoAdaptee adaptee;
    // The first library fails to open, and the second is then not even tried, as the check for its
    // name below shows.
    EXPECT_EQ(adaptee.LoadThicketLib(), 1006);
    EXPECT_TRUE(Logged(kError, "SiroccoAdaptee::PreInit dlopen /odm/lib64/libthicket.so failure"));
    // The loader's own reason follows, with the path it tried.
    EXPECT_TRUE(LogCapture::Contains(kTag, "dlerror: " + Root().Path("/odm/lib64/libthicket.so")))
        << LogCapture::Dump();
    EXPECT_FALSE(LogCapture::Contains(kTag, "libthicketdl.so"));
    // Binding without open libraries fails as well and leaves the download function null, which is
    // where Init then stops.
    EXPECT_EQ(adaptee.LoadThicketApi(), 1015);
    EXPECT_EQ(adaptee.Init(), 1000);
    EXPECT_TRUE(Logged(kError, "download is null"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(SiroccoBindingTest, SecondPreInitOpensNothingAnew) {
    WriteChipDescription(ChipDescription(kListedFunctions));
    SiroccoAdaptee adaptee;
    ASSERT_EQ(adaptee.PreInit(), 0);
    EXPECT_FALSE(LogCapture::Contains(kTag, "not needed"));
    // The files gone: a second opening would fail.
    InstallThicket("");
    InstallThicketDl("");
    LogCapture::Clear();
    // Binds again through the handles kept from the first PreInit.
    EXPECT_EQ(adaptee.PreInit(), 0);
    EXPECT_TRUE(
        Logged(kInfo, "SiroccoAdaptee::PreInit dlopen /odm/lib64/libthicket.so not needed"));
    EXPECT_TRUE(
        Logged(kInfo, "SiroccoAdaptee::PreInit dlopen /odm/lib64/libthicketdl.so not needed"));
    EXPECT_EQ(adaptee.Init(), 0);
}

TEST_F(SiroccoBindingTest, DePreInitKeepsTheThreeRegistrations) {
    auto adaptee = MakeBound();
    // Clears most functions, but the APR, FTR and dump status registrations stay callable, so
    // callbacks can still be withdrawn by passing null. The exact call list below also shows that
    // DePreInit made no library call of its own.
    adaptee->DePreInit();
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee::DeInit"));
    EXPECT_EQ(adaptee->GetLog(), 1007);
    EXPECT_EQ(adaptee->SetStatusCallback(nullptr), 1007);
    EXPECT_EQ(adaptee->SetReporterCallback(nullptr), 1007);
    EXPECT_EQ(adaptee->Download(false), 1000);
    EXPECT_EQ(adaptee->SetAprCallback(nullptr), 0);
    EXPECT_EQ(adaptee->SetFtrCallback(nullptr), 0);
    EXPECT_EQ(adaptee->SetDumpStatusQueryCallback(nullptr), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SetAPRCallback null", "SetFTRCallback null",
                                                 "SetDumpStatusQueryCallback null"}));
    // The libraries stay open: binding again needs no file.
    InstallThicket("");
    EXPECT_EQ(adaptee->LoadThicketApi(), 0);
    EXPECT_EQ(adaptee->GetLog(), 0);
}

// Lets a unique_ptr own a dlopen handle, so the library is closed even when an ASSERT leaves the
// test early.
struct LibraryCloser {
    void operator()(void* handle) const {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

TEST_F(SiroccoBindingTest, EachRecordBindsOneFunction) {
    // Opened directly from the build folder, because this test hands its own handles to the
    // adaptee. They are declared before it and so outlive it.
    std::unique_ptr<void, LibraryCloser> full(
        dlopen((std::string(THICKET_STUB_DIR) + "/" + kThicket).c_str(), RTLD_LAZY));
    std::unique_ptr<void, LibraryCloser> noCheck(
        dlopen((std::string(THICKET_STUB_DIR) + "/" + kThicketNoCheckAlive).c_str(), RTLD_LAZY));
    ASSERT_TRUE(full && noCheck);
    // The function takes the address of a handle, not the handle itself, so the raw pointers need
    // variables of their own.
    void* const fullHandle = full.get();
    void* const noCheckHandle = noCheck.get();
    void* const noHandle = nullptr;
    SiroccoAdaptee adaptee;

    int (*getLog)() = nullptr;
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&getLog, &fullHandle, "GetLog"), 0);
    ASSERT_NE(getLog, nullptr);
    EXPECT_EQ(getLog(), 0);
    EXPECT_EQ(CallsOf("GetLog"), std::vector<std::string>{"GetLog"});

    int (*checkAlive)() = nullptr;
    // The tolerated case at the level of one record: the result is 0, yet the pointer stays null,
    // so a caller has to test it before use.
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&checkAlive, &noCheckHandle, "ThicketCheckAlive"), 0);
    EXPECT_EQ(checkAlive, nullptr);
    EXPECT_TRUE(Logged(kError, "SiroccoAdaptee::mandatory ThicketCheckAlive not found in library"));
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&getLog, &fullHandle, "NoSuchFunction"), 1010);
    // getLog held a valid function before; a failed lookup resets it to null and does not leave
    // the old address.
    EXPECT_EQ(getLog, nullptr);
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&getLog, &noHandle, "GetLog"), 1010);

    // A null slot, handle address or name is refused with 1010, one at a time.
    EXPECT_EQ(adaptee.LoadThicketEachRecord(nullptr, &fullHandle, "GetLog"), 1010);
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&getLog, nullptr, "GetLog"), 1010);
    EXPECT_EQ(adaptee.LoadThicketEachRecord(&getLog, &fullHandle, nullptr), 1010);
}

TEST_F(SiroccoBindingTest, MissingSpiNodeStopsPreInitFirst) {
    unlink(Root().Path(kSpiNode).c_str());
    WriteChipDescription(ChipDescription(kListedFunctions));
    WriteSettings(Settings({{"mRetryTimes", "5"}}));
    SiroccoAdaptee adaptee;
    EXPECT_FALSE(adaptee.HasSiroccoDriver());
    EXPECT_FALSE(adaptee.GetSiroccoSpiReady());
    // The SPI node is checked before anything else. The retry count still being 3 shows that the
    // settings were not read, and the missing dlopen line shows that no library was opened.
    EXPECT_EQ(adaptee.PreInit(), 1005);
    EXPECT_TRUE(Logged(kError, "SiroccoAdaptee::spi driver /dev/sirocco_spi failure"));
    EXPECT_FALSE(adaptee.HasSiroccoDriver());
    EXPECT_FALSE(adaptee.GetSiroccoSpiReady());
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 3);
    EXPECT_FALSE(LogCapture::Contains(kTag, "dlopen"));

    // Bound by hand, the work mode never chosen (8) is refused inside Init,
    // which still succeeds.
    ASSERT_EQ(adaptee.LoadThicketLib(), 0);
    ASSERT_EQ(adaptee.LoadThicketApi(), 0);
    EXPECT_EQ(adaptee.Init(), 0);
    EXPECT_TRUE(Logged(kError, "workmode Invalid parameter:8"));
    EXPECT_TRUE(CallsOf("SetWorkMode").empty());

    MakeSpiNode();
    // The same adaptee recovers once the node is there, so a failed PreInit may be repeated.
    EXPECT_EQ(adaptee.PreInit(), 0);
    EXPECT_TRUE(adaptee.HasSiroccoDriver());
    EXPECT_TRUE(adaptee.GetSiroccoSpiReady());
}

}  // namespace
}  // namespace bsptest::sirocco
