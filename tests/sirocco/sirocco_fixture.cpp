/*
 * Builds the simulated device the Sirocco tests run against and reads back what the simulated
 * libraries recorded. Files go into the test root first: the SPI node, the chip description XML
 * and symlinks to the chosen library builds. MakeBound then constructs an adapter and takes it
 * through PreInit, and MakeRunning goes on through Init and empties the call log. Tests steer the
 * libraries by the control file and check them by the call log, so both sides meet only in files
 * under that root.
 */
#include "sirocco_fixture.h"

#include <unistd.h>

#include <filesystem>

namespace bsptest::sirocco {

const std::vector<std::string> kListedFunctions = {
    "SetDumpStoragePath",
    "SetLogStoragePath",
    "SetStatusCallback",
    "SetReporterCallback",
    "SendBTStatus",
    "SiroccoTest",
    "SiroccoTestAsyn",
    "StopSiroccoTest",
    "GetSiroccoTestResult",
    "ThicketDeInit",
    "GetLog",
    "SetWorkMode",
    "ThicketCheckAlive",
    "SetDumpStatusQueryCallback",
    "SetAPRCallback",
    "SetFTRCallback",
    "GetSiroccoInfo",
    "SetWorkModeByItem",
    "CheckBSPCrc",
    "RequestMessage",
};

std::string ChipDescription(const std::vector<std::string>& names) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings name=\"apilist\">\n";
    for (const std::string& name : names) {
        xml += "  <key name=\"" + name + "\"/>\n";
    }
    return xml + "</Settings>\n";
}

std::string Settings(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<Settings name=\"BSP\" version=\"1\">\n"
        "  <Platform module=\"Sirocco\" version=\"2\">\n";
    for (const auto& [name, value] : keys) {
        xml += "    <key name=\"" + name + "\" fullpathname=\"" + value + "\"/>\n";
    }
    return xml + "  </Platform>\n</Settings>\n";
}

void SiroccoFixture::SetUp() {
    RootedTest::SetUp();
    SetCommercial(false);
}

void SiroccoFixture::TearDown() {
    RootedTest::TearDown();
}

namespace {
// The old link is removed first because create_symlink fails on an existing name. A failed
// assertion here leaves only this helper, so the caller carries on.
void Install(TestRoot& root, const std::string& devicePath, const std::string& build) {
    std::error_code ec;
    std::filesystem::remove(root.Path(devicePath), ec);
    if (build.empty()) {
        return;
    }
    root.MakeParents(devicePath);
    std::filesystem::create_symlink(std::string(THICKET_STUB_DIR) + "/" + build,
                                    root.Path(devicePath), ec);
    ASSERT_FALSE(ec) << ec.message();
}
}  // namespace

void SiroccoFixture::InstallThicket(const std::string& build) {
    Install(Root(), "/odm/lib64/libthicket.so", build);
}

void SiroccoFixture::InstallThicketDl(const std::string& build) {
    Install(Root(), "/odm/lib64/libthicketdl.so", build);
}

std::vector<std::string> SiroccoFixture::Calls() {
    return Root().ReadLines("/thicket/calls");
}

std::vector<std::string> SiroccoFixture::CallsOf(const std::string& function) {
    std::vector<std::string> lines;
    for (const std::string& line : Calls()) {
        // The name must be the whole line or be followed by a space, so "SiroccoTest" does not
        // pick up "SiroccoTestAsyn 8".
        if (line == function || line.rfind(function + " ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

void SiroccoFixture::ClearCalls() {
    unlink(Root().Path("/thicket/calls").c_str());
}

std::unique_ptr<bspserv::SiroccoAdaptee> SiroccoFixture::MakeBound() {
    MakeSpiNode();
    WriteChipDescription(ChipDescription(kListedFunctions));
    InstallThicket(kThicket);
    InstallThicketDl(kThicketDl);
    auto adaptee = std::make_unique<bspserv::SiroccoAdaptee>();
    // EXPECT is used since ASSERT cannot return from a function that has a result; the adapter is
    // handed back even when PreInit fails.
    EXPECT_EQ(adaptee->PreInit(), 0) << LogCapture::Dump();
    return adaptee;
}

std::unique_ptr<bspserv::SiroccoAdaptee> SiroccoFixture::MakeRunning() {
    auto adaptee = MakeBound();
    EXPECT_EQ(adaptee->Init(), 0) << LogCapture::Dump();
    // Drops what binding and Init recorded, so a test can compare the whole log with its own
    // calls.
    ClearCalls();
    LogCapture::Clear();
    return adaptee;
}

}  // namespace bsptest::sirocco
