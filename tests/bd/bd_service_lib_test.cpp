// Loading and starting the chip service library, and the relays between the
// host and the library, against builds of the stand-in library.
#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "log_capture.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

// Both texts include the line end, which is part of the logged message. This one is logged as
// information, since SmcMainCpp is still to be tried; the next is an error, since no start
// function is left after it.
constexpr char kNoMain[] = "SMC SmcMain not defined or exported in /odm/lib64/libsmc-service.so\n";
constexpr char kNoMainCpp[] =
    "SMC SmcMainCpp not defined or exported in /odm/lib64/libsmc-service.so\n";

// Adds no zero byte, so ending the text is left to HandleData.
std::vector<unsigned char> Bytes(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

struct EntryPoints {
    const char* legend;
    const char* variant;
    const char* start;  // the start function the library must see called
    const char* recv;   // the receive function HandleData must reach
};

// googletest finds this by the argument's type and prints the legend for a failed row, instead of
// the raw bytes of the pointers.
void PrintTo(const EntryPoints& row, std::ostream* os) {
    *os << row.legend;
}

class BdServiceLibEntryTest : public BdTest, public ::testing::WithParamInterface<EntryPoints> {};

TEST_P(BdServiceLibEntryTest, StartsWithTheFirstEntryFoundAndRelaysBothWays) {
    const EntryPoints& row = GetParam();
    InstallService(row.variant);
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_NE(bd, nullptr);
    // The callback must be set before data goes in, or the echo would be dropped as in
    // MessageWithoutCallbackIsDropped.
    ASSERT_EQ(BDAdaptee::GetInstance()->BDSetCB(MsgCb, nullptr, nullptr), 0);
    ASSERT_EQ(bd->PreInit(), 0);

    const std::string start = std::string("start ") + row.start + " 1 odm/etc/rsmc/smc_cfg.json";
    // Compares the whole log, so a second start call would fail the test as well as a wrong one.
    EXPECT_EQ(ServiceLog(), std::vector<std::string>{start});
    // The expected log counts follow from the row. SmcMain is tried before SmcMainCpp, and
    // NativeRecvHidlData before NativeRecvHidlDataC. The "fallback" build therefore logs both
    // misses once, and "main" logs neither. The line about the "c func" marks the miss of the
    // first receive name, so it goes with a row that ends at NativeRecvHidlDataC.
    const bool fellBackMain = std::string(row.start) == "SmcMainCpp";
    const bool fellBackRecv = std::string(row.recv) == "NativeRecvHidlDataC";
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, kNoMain), fellBackMain ? 1 : 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "hidl recv c func is null"), fellBackRecv ? 1 : 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "hidl recv cpp func is null"), 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "SMC_init finish"), 1);

    // The library echoes on its own thread, through NotifyMsg.
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(7, 9, Bytes("$SMTEST,1")), 0);
    EXPECT_TRUE(WaitServiceLine(std::string("recv ") + row.recv + " $SMTEST,1", 5000));
    ASSERT_TRUE(Recorder::WaitFor("msg", 1, 5000));
    const Call call = Recorder::Of("msg")[0];
    // "$SMTEST,1" is nine characters long; the second argument given to HandleData is 9 too.
    EXPECT_EQ(call.a, 9);
    EXPECT_EQ(call.text, "$SMTEST,1");
    EXPECT_NE(call.tid, ThreadId());
    // The callback has been seen, but the library's thread may not have come back from it yet, so
    // this line needs a wait and not a plain count.
    EXPECT_TRUE(LogCapture::WaitFor(ANDROID_LOG_INFO, kTag, "NotifyMsg succ", 5000));
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "HandleData enter"), 1);
}

// The legend becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, BdServiceLibEntryTest,
    ::testing::Values(EntryPoints{"MainAndRecv", "main", "SmcMain", "NativeRecvHidlData"},
                      EntryPoints{"MainAndRecvC", "main-c", "SmcMain", "NativeRecvHidlDataC"},
                      EntryPoints{"MainCppAndRecv", "cpp", "SmcMainCpp", "NativeRecvHidlData"},
                      EntryPoints{"MainCppAndRecvC", "fallback", "SmcMainCpp",
                                  "NativeRecvHidlDataC"}),
    [](const ::testing::TestParamInfo<EntryPoints>& row) { return row.param.legend; });

class BdServiceLibTest : public BdTest {};

TEST_F(BdServiceLibTest, NoLibraryIsLoggedAndHandleDataRefuses) {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    // PreInit returns 0 even when nothing could be loaded. The failure shows only in the log and
    // in what HandleData returns later.
    EXPECT_EQ(bd->PreInit(), 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "PreInit dlopen /odm/lib64/libsmc-service.so failure"), 1);
    // The loader's own reason follows, with the path it tried.
    EXPECT_TRUE(bsptest::LogCapture::Contains(
        "CHIP-SERV-SAT-BDAPT", "dlerror: " + Root().Path("/odm/lib64/libsmc-service.so") +
                                   ": cannot open shared object file"))
        << bsptest::LogCapture::Dump();
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, kNoMain), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, kNoMainCpp), 1);
    // Without a start function the receive functions are not looked for, so their absence is not
    // logged.
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "hidl recv c func is null"), 0);
    EXPECT_EQ(BDAdaptee::g_recv.load(), nullptr);
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("x")), 1014);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "g_recv is NULL"), 1);
}

// Needs g_recv to be null at the start, so no receive function bound by another test may still be
// in place. The call is logged on entry, before it is refused.
TEST_F(BdServiceLibTest, HandleDataBeforeTheLibraryIsLoadedRefuses) {
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("x")), 1014);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "HandleData enter"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "g_recv is NULL"), 1);
}

// Without a library file the lookups search what the process has loaded.
TEST_F(BdServiceLibTest, NoLibraryFileFindsEntryPointsAlreadyLoadedInTheProcess) {
    const std::string lib = std::string(SMC_SERVICE_DIR) + "/libsmc-service-main.so";
    // RTLD_GLOBAL is what makes the symbols visible to lookups that are not tied to this handle.
    // The handle is kept open, because g_recv will point into this library.
    void* preloaded = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(preloaded, nullptr) << dlerror();
    EXPECT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
    // The library file is still missing and its failure still logged, yet the start goes ahead
    // with the functions found in the process.
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "PreInit dlopen /odm/lib64/libsmc-service.so failure"), 1);
    EXPECT_EQ(ServiceLog(), std::vector<std::string>{"start SmcMain 1 odm/etc/rsmc/smc_cfg.json"});
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "SMC_init finish"), 1);
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("up")), 0);
    EXPECT_TRUE(WaitServiceLine("recv NativeRecvHidlData up", 5000));
}

TEST_F(BdServiceLibTest, NoStartFunctionLeavesTheReceiveFunctionUnbound) {
    InstallService("nostart");
    EXPECT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, kNoMain), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, kNoMainCpp), 1);
    // Binding the receive function depends on a start function being found, so HandleData refuses
    // with the same 1014 as when no library was loaded.
    EXPECT_EQ(BDAdaptee::g_recv.load(), nullptr);
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("x")), 1014);
    EXPECT_TRUE(ServiceLog().empty());
}

TEST_F(BdServiceLibTest, NoReceiveFunctionIsLogged) {
    InstallService("norecv");
    EXPECT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
    // The library has been started although nothing can be sent to it. PreInit still returns 0,
    // and the missing "SMC_init finish" line is what tells this from a full start.
    EXPECT_EQ(ServiceLog(), std::vector<std::string>{"start SmcMain 1 odm/etc/rsmc/smc_cfg.json"});
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "hidl recv c func is null"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "hidl recv cpp func is null"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "SMC_init finish"), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("x")), 1014);
}

TEST_F(BdServiceLibTest, SecondLoadKeepsTheHandleAndStartsAgain) {
    InstallService("main");
    BDAdaptee* bd = BDAdaptee::GetInstance();
    bd->LoadBdLib();
    // The second call finds the handle set and skips dlopen, hence one "not needed" line. It does
    // not skip the start function, so the service log holds two start lines.
    bd->LoadBdLib();
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "PreInit dlopen /odm/lib64/libsmc-service.so not needed"),
              1);
    EXPECT_EQ(ServiceLog().size(), 2u);
}

// No length goes with the data: the library gets the bytes and a zero byte,
// so a reader that takes them as text stops inside the adapter's buffer.
TEST_F(BdServiceLibTest, DataReachesTheLibraryAsTextEndedInTheBuffer) {
    InstallService("main");
    ASSERT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
    // A thousand characters and no zero byte among them: a reader looking for the end would run
    // past this vector if it were passed on as it is.
    const std::vector<unsigned char> unterminated(1000, 'a');
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, unterminated), 0);
    // Empty data is not refused. It reaches the library as an empty text, which leaves nothing
    // after the space in its log line.
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, {}), 0);
    EXPECT_TRUE(WaitServiceLine("recv NativeRecvHidlData " + std::string(1000, 'a'), 5000));
    EXPECT_TRUE(WaitServiceLine("recv NativeRecvHidlData ", 5000));
}

TEST_F(BdServiceLibTest, MessageWithoutCallbackIsDropped) {
    InstallService("main");
    ASSERT_EQ(BDAdaptee::GetInstance()->PreInit(), 0);
    // No callback was set with BDSetCB. HandleData still returns 0, since it only reports that the
    // library was given the data, not what became of the answer.
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, Bytes("early")), 0);
    // The 1014 is what NotifyMsg returned to the library, and 5 is the length of "early". As the
    // line holds that result, NotifyMsg has finished by now and the log counts below need no wait.
    EXPECT_TRUE(WaitServiceLine("notify 5 early -> 1014", 5000));
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "m_HandleMsgFn is null"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "NotifyMsg succ"), 0);
}

}  // namespace
}  // namespace bdtest
