// The settings file and the chip description file, read from real files
// under the device root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bounded_call.h"
#include "sirocco_fixture.h"

namespace bsptest::sirocco {
namespace {

using bspserv::SiroccoAdaptee;
using bspserv::STRU_FUNC_PTR;

// The folders handed to the library when the settings name none.
constexpr char kLogDefault[] = "/data/vendor/log/sirocco_log/";
constexpr char kDumpDefault[] = "/data/vendor/ramdump/sirocco/";

// One settings document and the values that must result from it. These are checked on the adaptee
// after PreInit and again in the calls that Init makes to the library.
struct SettingsCase {
    const char* legend;
    // Selects the user type. It decides the default work mode, 4 or 7, and which of the two
    // work-mode keys has an effect.
    bool commercial;
    const char* xml;  // nullptr: no settings file
    // Expected number of download attempts, 3 unless the document sets a valid one.
    int retryTimes;
    int defaultWorkMode;  // applied by Init with the work-mode property unset
    const char* logPath;
    const char* dumpPath;
    const char* errorLine;  // an error line the reading logs, or nullptr
};

// Tag names compare without regard to case, but attribute values such as "BSP" and the key names
// must match exactly. A document with a wrong root, a second top-level element or a syntax error
// changes nothing. Platforms for other modules are passed over until the first one for Sirocco,
// and later ones are ignored. A bad key is skipped by itself, so the keys after it still apply.
// Numbers are read from the front: "  +4tries" gives 4, while "x5", 0 and -2 leave the 3. A work
// mode outside 0 to 7 keeps the earlier value, so 2 followed by 8 stays 2.
const SettingsCase kSettingsCases[] = {
    {"no settings file: defaults", false, nullptr, 3, 4, kLogDefault, kDumpDefault, nullptr},
    {"commercial defaults", true, nullptr, 3, 7, kLogDefault, kDumpDefault, nullptr},
    {"all keys applied", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mLogPath" fullpathname="/data/log/s/"/>
        <key name="mDumpPath" fullpathname="/data/dump/s/"/>
        <key name="mRetryTimes" fullpathname="5"/>
        <key name="mBetaWorkMode" fullpathname="2"/>
      </Platform></Settings>)",
     5, 2, "/data/log/s/", "/data/dump/s/", nullptr},
    {"tags in any case", false,
     R"(<settings name="BSP"><PLATFORM module="Sirocco"><KEY name="mRetryTimes" fullpathname="4"/>
      </PLATFORM></settings>)",
     4, 4, kLogDefault, kDumpDefault, nullptr},
    {"name attribute in lower case refused", false,
     R"(<Settings name="bsp"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="5"/>
      </Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::bsp module name not correct:bsp"},
    {"root without name", false,
     R"(<Settings><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="5"/>
      </Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::bsp module name not correct:(null)"},
    {"wrong root tag", false,
     R"(<Config name="BSP"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="5"/>
      </Platform></Config>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::bsp setting tag not correct:Config"},
    {"two top-level elements", false,
     R"(<Settings name="BSP"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="5"/>
      </Platform></Settings><Settings name="BSP"/>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::root element failure"},
    {"broken document", false, "<Settings name=\"BSP\"><Platform", 3, 4, kLogDefault, kDumpDefault,
     nullptr},
    {"other module first, Sirocco second", false,
     R"(<Settings name="BSP">
        <Platform module="Other"><key name="mRetryTimes" fullpathname="6"/></Platform>
        <Platform module="Sirocco"><key name="mLogPath" fullpathname="/second/"/></Platform>
      </Settings>)",
     3, 4, "/second/", kDumpDefault, "SiroccoAdaptee::bsp platform name not correct:Other"},
    {"only the first Sirocco platform counts", false,
     R"(<Settings name="BSP">
        <Platform module="Sirocco"><key name="mRetryTimes" fullpathname="2"/></Platform>
        <Platform module="Sirocco"><key name="mRetryTimes" fullpathname="6"/></Platform>
      </Settings>)",
     2, 4, kLogDefault, kDumpDefault, nullptr},
    {"a child that is no platform", false,
     R"(<Settings name="BSP"><Board/><Platform><key name="mRetryTimes" fullpathname="6"/></Platform>
        <Platform module="Sirocco"><key name="mRetryTimes" fullpathname="7"/></Platform>
      </Settings>)",
     7, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::bsp platform not correct:Board"},
    {"platform without module", false,
     R"(<Settings name="BSP"><Platform><key name="mRetryTimes" fullpathname="6"/></Platform>
      </Settings>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::bsp platform name not correct:(null)"},
    {"retry times 0", false,
     R"(<Settings name="BSP"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="0"/>
      </Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, nullptr},
    {"retry times -2", false,
     R"(<Settings name="BSP"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="-2"/>
      </Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, nullptr},
    {"retry times not a number", false,
     R"(<Settings name="BSP"><Platform module="Sirocco"><key name="mRetryTimes" fullpathname="x5"/>
      </Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, nullptr},
    {"retry times with blanks, sign and a tail", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mRetryTimes" fullpathname="  +4tries"/></Platform></Settings>)",
     4, 4, kLogDefault, kDumpDefault, nullptr},
    {"commercial: the beta key changes nothing", true,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mBetaWorkMode" fullpathname="2"/></Platform></Settings>)",
     3, 7, kLogDefault, kDumpDefault, nullptr},
    {"commercial: work mode 9 changes nothing", true,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mCommerialWorkMode" fullpathname="9"/></Platform></Settings>)",
     3, 7, kLogDefault, kDumpDefault, nullptr},
    {"commercial: work mode 0", true,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mCommerialWorkMode" fullpathname="0"/></Platform></Settings>)",
     3, 0, kLogDefault, kDumpDefault, nullptr},
    {"beta user: the commercial key changes nothing", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mCommerialWorkMode" fullpathname="1"/></Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, nullptr},
    {"beta user: negative work mode changes nothing", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mBetaWorkMode" fullpathname="-1"/></Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, nullptr},
    {"a key without value is skipped, the others apply", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mLogPath"/>
        <key name="mDumpPath" fullpathname="/d/"/></Platform></Settings>)",
     3, 4, kLogDefault, "/d/", "SiroccoAdaptee::error bsp key:key name:mLogPath fullpath:(null)"},
    {"a key element of another tag", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <item name="mRetryTimes" fullpathname="6"/></Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault,
     "SiroccoAdaptee::error bsp key:item name:mRetryTimes fullpath:6"},
    {"an unknown key", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mretrytimes" fullpathname="6"/></Platform></Settings>)",
     3, 4, kLogDefault, kDumpDefault, "SiroccoAdaptee::Not found key value:mretrytimes"},
    {"a key twice: the last valid value", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mRetryTimes" fullpathname="4"/><key name="mRetryTimes" fullpathname="6"/>
        <key name="mBetaWorkMode" fullpathname="2"/><key name="mBetaWorkMode" fullpathname="8"/>
      </Platform></Settings>)",
     6, 2, kLogDefault, kDumpDefault, nullptr},
    {"entities are processed", false,
     R"(<Settings name="BSP"><Platform module="Sirocco">
        <key name="mLogPath" fullpathname="/a&amp;b/"/></Platform></Settings>)",
     3, 4, "/a&b/", kDumpDefault, nullptr},
};

class SiroccoBspConfigTest : public SiroccoFixture {};

TEST_F(SiroccoBspConfigTest, DocumentsAndTheirEffect) {
    // The node, description and libraries are the same for all rows, so a difference in the result
    // comes from the settings or the user type.
    MakeSpiNode();
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket(kThicket);
    InstallThicketDl(kThicketDl);
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.legend);
        // Comes before the adaptee is constructed, since the constructor reads the user type.
        SetCommercial(c.commercial);
        if (c.xml != nullptr) {
            WriteSettings(c.xml);
        } else {
            // Removes the document of an earlier row. In the first row there is none, and the
            // failing unlink does no harm.
            unlink(Root().Path(kSettingsPath).c_str());
        }
        ClearCalls();
        LogCapture::Clear();
        {
            SiroccoAdaptee adaptee;
            ASSERT_EQ(adaptee.PreInit(), 0) << LogCapture::Dump();
            EXPECT_EQ(adaptee.SiroccoRetryTimes(), c.retryTimes);
            // The work-mode property is unset, so this returns the default that the settings may
            // have changed.
            EXPECT_EQ(adaptee.GetWorkModeFromProp(), c.defaultWorkMode);
            ASSERT_EQ(adaptee.Init(), 0) << LogCapture::Dump();
        }
        // Comparing the whole list also proves that Init set the mode exactly once. The two path
        // checks below work in the same way.
        EXPECT_EQ(CallsOf("SetWorkMode"),
                  std::vector<std::string>{"SetWorkMode " + std::to_string(c.defaultWorkMode)});
        EXPECT_EQ(CallsOf("SetLogStoragePath"),
                  std::vector<std::string>{std::string("SetLogStoragePath ") + c.logPath});
        EXPECT_EQ(CallsOf("SetDumpStoragePath"),
                  std::vector<std::string>{std::string("SetDumpStoragePath ") + c.dumpPath});
        // Rows without an expected line make no claim about errors. The broken document, for one,
        // is logged with the parser's own text, which has a test of its own below.
        if (c.errorLine != nullptr) {
            EXPECT_TRUE(Logged(kError, c.errorLine)) << LogCapture::Dump();
        }
    }
}

TEST_F(SiroccoBspConfigTest, UnreadableFileIsLoggedWithTheParserText) {
    WriteSettings("<Settings name=\"BSP\"><Platform");
    SiroccoAdaptee adaptee;
    adaptee.LoadBspSetting();
    // Only the start of the parser's message is compared, as the rest is worded by the XML
    // library.
    EXPECT_TRUE(LogCapture::Contains(kTag, "SiroccoAdaptee::parse xml failure:Error=XML_ERROR"))
        << LogCapture::Dump();
    LogCapture::Clear();
    // With the file gone the message takes another form, naming the file error directly after
    // "failure:".
    unlink(Root().Path(kSettingsPath).c_str());
    adaptee.LoadBspSetting();
    EXPECT_TRUE(LogCapture::Contains(kTag, "SiroccoAdaptee::parse xml failure:XML_ERROR_FILE_NOT"))
        << LogCapture::Dump();
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 3);
}

// A FIFO or a folder at either file's path is refused at once, as a missing
// file; a link to a regular file is read.
TEST_F(SiroccoBspConfigTest, OnlyRegularFilesAreReadAndNeverWaitedFor) {
    // mkfifo, mkdir and symlink do not create missing parent folders, so these have to exist
    // first.
    for (const char* path : {kSettingsPath, kChipDescPath}) {
        Root().MakeParents(path);
    }
    const std::string settings = Root().Path(kSettingsPath);
    const std::string description = Root().Path(kChipDescPath);
    // A kind of object to put at both paths, the call that creates it and the reason expected in
    // the log.
    struct Row {
        const char* legend;
        std::function<bool(const std::string&)> make;
        const char* reason;
    };
    const Row rows[] = {
        {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
         "not a regular file (FIFO)"},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; },
         "not a regular file (folder)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        for (const std::string& p : {settings, description}) {
            // The object from the row before is still there and would make the next creation fail.
            // remove_all copes with a FIFO, a folder and a path that does not exist.
            std::filesystem::remove_all(p);
            ASSERT_TRUE(row.make(p)) << p;
        }
        LogCapture::Clear();
        int verified = 0;
        // The adaptee lives as long as the process, should a call block.
        auto* adaptee = new SiroccoAdaptee;
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The
        // time limit turns such a wait into a failed test instead of a hung run.
        ASSERT_TRUE(bsptest::FinishesWithin(20, [adaptee, &verified] {
            adaptee->LoadBspSetting();
            // A table holding nothing but its end entry is enough, because the description is
            // refused before any name is looked up.
            STRU_FUNC_PTR end[1] = {{nullptr, nullptr, nullptr, 0}};
            verified = adaptee->SiroccoVerifyApiVerList(end);
        })) << "a read blocked";
        EXPECT_TRUE(LogCapture::Contains(
            kTag, std::string("SiroccoAdaptee::parse xml failure:XML_ERROR_FILE_NOT_FOUND ") +
                      kSettingsPath + ": " + row.reason))
            << LogCapture::Dump();
        // The chip description is mandatory, so refusing it gives 1015. The settings are optional,
        // and refusing them leaves the defaults, as the retry count of 3 below shows.
        EXPECT_EQ(verified, 1015);
        EXPECT_TRUE(
            LogCapture::Contains(kTag, std::string("SiroccoAdaptee::XML_ERROR_FILE_NOT_FOUND ") +
                                           kChipDescPath + ": " + row.reason));
        EXPECT_EQ(adaptee->SiroccoRetryTimes(), 3);
        // Reached only when the call above has finished; otherwise the ASSERT has already left the
        // test.
        delete adaptee;
    }
    // symlink fails when its path exists, so the folder from the last row has to go first.
    std::filesystem::remove_all(settings);
    const std::string real = Root().Path("/real_settings.xml");
    Root().WriteFile("/real_settings.xml", Settings({{"mRetryTimes", "5"}}));
    ASSERT_EQ(symlink(real.c_str(), settings.c_str()), 0);
    SiroccoAdaptee adaptee;
    adaptee.LoadBspSetting();
    // The 5 can only come from the linked file, since the default is 3.
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 5);
}

TEST_F(SiroccoBspConfigTest, KeyRecordsAreLoggedAndAppliedDirectly) {
    SiroccoAdaptee adaptee;
    // Hands over single keys without a document, which makes the limits of one value easy to test.
    adaptee.ParseKeyRecord("mRetryTimes", "9");
    EXPECT_TRUE(Logged(kInfo, "SiroccoAdaptee:: key:mRetryTimes record:9"));
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 9);
    // 10 is the highest count accepted as it stands, so no message about the maximum may appear
    // yet.
    adaptee.ParseKeyRecord("mRetryTimes", "10");
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 10);
    EXPECT_FALSE(LogCapture::Contains(kTag, "above the maximum"));
    // A count beyond the cap would hold Init for that many downloads.
    adaptee.ParseKeyRecord("mRetryTimes", "99999999999");
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 10);
    EXPECT_TRUE(
        Logged(kError, "SiroccoAdaptee::mRetryTimes 2147483647 above the maximum, 10 used"));
    // The same overflow downwards gives a negative number. That resets the count to the default of
    // 3 and does not keep the 10 set before.
    adaptee.ParseKeyRecord("mRetryTimes", "-99999999999");
    EXPECT_EQ(adaptee.SiroccoRetryTimes(), 3);
    adaptee.ParseKeyRecord("mBetaWorkMode", "6");
    // The property is unset, so the new beta default shows through directly.
    EXPECT_EQ(adaptee.GetWorkModeFromProp(), 6);
    // An empty key name is treated as an unknown key and logged with nothing after the colon.
    adaptee.ParseKeyRecord("", "1");
    EXPECT_TRUE(Logged(kError, "SiroccoAdaptee::Not found key value:"));
}

// A table of three functions, each with a slot of its own.
struct SmallTable {
    int (*first)() = nullptr;
    int (*second)() = nullptr;
    int (*third)() = nullptr;
    // Stays null, because these tests look at the marks and bind nothing.
    void* handle = nullptr;
    // An entry holds the address of a slot, the address of a library handle, a name and the
    // support mark, which starts at 0. The all-null entry ends the table, and the one behind it is
    // there to catch a search that runs too far.
    STRU_FUNC_PTR entries[5] = {
        {&first, &handle, "GetLog", 0}, {&second, &handle, "SiroccoTest", 0},
        {&third, &handle, "GetLog", 0},  // a second entry of the same name
        {nullptr, nullptr, nullptr, 0}, {&first, &handle, "AfterTheEnd", 0},
    };
    // Returns the marks of all five entries, including the end entry and the one behind it, so a
    // mark set in the wrong place is noticed.
    std::vector<int> Marks() const {
        std::vector<int> marks;
        for (const STRU_FUNC_PTR& e : entries) {
            marks.push_back(e.isSupported);
        }
        return marks;
    }
};

// One chip description and what reading it must do to a fresh SmallTable.
struct ChipDescriptionCase {
    const char* legend;
    const char* xml;  // nullptr: no file
    int result;
    // Expected marks in the order of the table: GetLog, SiroccoTest, the second GetLog, the end
    // entry and the one behind it.
    std::vector<int> marks;
    // An error line that must be logged; with nullptr the log is not checked.
    const char* errorLine;
};

// The result is 0 as soon as the root is right and one key element has a name, even if the table
// does not know that name; this gives a warning and no mark. Without such an element, or with a
// wrong root or an unreadable file, it is 1015. Function names and the root's name compare with
// case, tags do not. Unlike the settings file, a second top-level element is accepted and ignored.
const ChipDescriptionCase kChipDescriptionCases[] = {
    {"two listed functions",
     R"(<Settings name="apilist"><key name="GetLog"/>
        <key name="SiroccoTest"/></Settings>)",
     0,
     {1, 1, 0, 0, 0},
     nullptr},
    {"tags in any case",
     R"(<SETTINGS name="apilist"><Key name="SiroccoTest"/></SETTINGS>)",
     0,
     {0, 1, 0, 0, 0},
     nullptr},
    {"only a name the table lacks",
     R"(<Settings name="apilist"><key name="Nothing"/></Settings>)",
     0,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::Warning Nothing not found in list"},
    {"the end entry stops the search",
     R"(<Settings name="apilist"><key name="AfterTheEnd"/></Settings>)",
     0,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::Warning AfterTheEnd not found in list"},
    {"names compare with case",
     R"(<Settings name="apilist"><key name="getlog"/></Settings>)",
     0,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::Warning getlog not found in list"},
    {"no key element", R"(<Settings name="apilist"></Settings>)", 1015, {0, 0, 0, 0, 0}, nullptr},
    {"only elements of another tag",
     R"(<Settings name="apilist"><item name="GetLog"/></Settings>)",
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::error sxml key:item name:GetLog"},
    {"a key without name",
     R"(<Settings name="apilist"><key/><key name="GetLog"/></Settings>)",
     0,
     {1, 0, 0, 0, 0},
     "SiroccoAdaptee::error sxml key or name null"},
    {"root tagged Config",
     R"(<Config name="apilist"><key name="GetLog"/></Config>)",
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::sxml setting tag not correct"},
    {"root named APILIST",
     R"(<Settings name="APILIST"><key name="GetLog"/></Settings>)",
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::sxml module name not correct"},
    {"no root element",
     "<?xml version=\"1.0\"?>\n<!-- nothing -->\n",
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::sxml root element failure"},
    {"empty file",
     "",
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::sirocco.xml parse failure, should be mandatory"},
    {"a second top-level element is not looked at",
     R"(<Settings name="apilist"><key name="GetLog"/></Settings><Other/>)",
     0,
     {1, 0, 0, 0, 0},
     nullptr},
    {"no file",
     nullptr,
     1015,
     {0, 0, 0, 0, 0},
     "SiroccoAdaptee::sirocco.xml parse failure, should be mandatory"},
};

class SiroccoChipDescriptionTest : public SiroccoFixture {};

TEST_F(SiroccoChipDescriptionTest, DocumentsAndTheMarksTheySet) {
    // One adaptee serves all cases, so the result of a document must not depend on those read
    // before it.
    SiroccoAdaptee adaptee;
    for (const ChipDescriptionCase& c : kChipDescriptionCases) {
        SCOPED_TRACE(c.legend);
        if (c.xml != nullptr) {
            WriteChipDescription(c.xml);
        } else {
            unlink(Root().Path(kChipDescPath).c_str());
        }
        LogCapture::Clear();
        // A new table per case, since marks set by an earlier document would otherwise still be
        // there.
        SmallTable table;
        EXPECT_EQ(adaptee.SiroccoVerifyApiVerList(table.entries), c.result) << LogCapture::Dump();
        EXPECT_EQ(table.Marks(), c.marks);
        if (c.errorLine != nullptr) {
            EXPECT_TRUE(Logged(kError, c.errorLine)) << LogCapture::Dump();
        }
    }
}

TEST_F(SiroccoChipDescriptionTest, VerifyMarksTheFirstEntryOfTheName) {
    SiroccoAdaptee adaptee;
    // Drops the lines logged by the constructor, because the last check expects an empty log.
    LogCapture::Clear();
    SmallTable table;
    // GetLog stands in the table twice. The search stops at the first match, so the third entry
    // keeps its 0.
    EXPECT_TRUE(adaptee.VerifySiroccoApi(table.entries, "GetLog"));
    EXPECT_EQ(table.Marks(), (std::vector<int>{1, 0, 0, 0, 0}));
    // The name exists, but behind the end entry, so it must not be found or marked.
    EXPECT_FALSE(adaptee.VerifySiroccoApi(table.entries, "AfterTheEnd"));
    EXPECT_FALSE(adaptee.VerifySiroccoApi(table.entries, "Missing"));
    // A null table is answered with false and not read.
    EXPECT_FALSE(adaptee.VerifySiroccoApi(nullptr, "GetLog"));
    // A failed search is silent at this level. The "not found in list" warning appears when a
    // whole description is read through SiroccoVerifyApiVerList.
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

}  // namespace
}  // namespace bsptest::sirocco
