#ifndef BSPADAPTEE_TESTS_SIROCCO_SIROCCO_FIXTURE_H
#define BSPADAPTEE_TESTS_SIROCCO_SIROCCO_FIXTURE_H

#include <android/log.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sim/thicket/thicket_api_standin.h"
#include "sirocco_adaptee.h"
#include "test_root.h"

// A Sirocco adapter in a private device root: the SPI node, the settings
// file, the chip description and the simulated chip host libraries under
// /odm/lib64, with the libraries' control file and call log.
namespace bsptest::sirocco {

inline constexpr char kTag[] = "CHIP-SERV-ADAPTEE";
inline constexpr int kInfo = ANDROID_LOG_INFO;
inline constexpr int kError = ANDROID_LOG_ERROR;
inline constexpr int kDebug = ANDROID_LOG_DEBUG;

inline constexpr char kSettingsPath[] = "/vendor/etc/cellular_cloud/pavo/bsp_settings.xml";
inline constexpr char kChipDescPath[] = "/odm/firmware/Sirocco.xml";
inline constexpr char kSpiNode[] = "/dev/sirocco_spi";
inline constexpr char kWorkModeProp[] = "vendor.sirocco_status_prop.wmode";
inline constexpr char kUserTypeProp[] = "ro.logsystem.usertype";

// The library builds: the full ones and the variants that lack a function.
inline constexpr char kThicket[] = "libthicket.so";
inline constexpr char kThicketNoCheckAlive[] = "libthicket-no-thicketcheckalive.so";
inline constexpr char kThicketNoGetLog[] = "libthicket-no-getlog.so";
inline constexpr char kThicketNoInit[] = "libthicket-no-thicketinit.so";
inline constexpr char kThicketDl[] = "libthicketdl.so";
inline constexpr char kThicketDlNoDownload[] = "libthicketdl-no-download.so";

// The 20 functions a chip description can list (download and initialisation
// are always bound).
extern const std::vector<std::string> kListedFunctions;

// A chip description listing the names given.
std::string ChipDescription(const std::vector<std::string>& names);
// A settings file with one Sirocco platform holding the key records given
// as (name, value) pairs.
std::string Settings(const std::vector<std::pair<std::string, std::string>>& keys);

class SiroccoFixture : public RootedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Links a library build under /odm/lib64 by its phone name; an empty
    // build removes it.
    void InstallThicket(const std::string& build);
    void InstallThicketDl(const std::string& build);
    void WriteSettings(const std::string& xml) { Root().WriteFile(kSettingsPath, xml); }
    void WriteChipDescription(const std::string& xml) { Root().WriteFile(kChipDescPath, xml); }
    void MakeSpiNode() { Root().WriteFile(kSpiNode, ""); }
    void SetCommercial(bool commercial) { Root().SetProp(kUserTypeProp, commercial ? "1" : "3"); }
    void WriteControl(const std::string& text) { Root().WriteFile("/thicket/control", text); }
    // Every line of the libraries' call log, and those of one function.
    std::vector<std::string> Calls();
    std::vector<std::string> CallsOf(const std::string& function);
    void ClearCalls();

    // SPI node, all functions listed, both libraries installed: PreInit 0.
    std::unique_ptr<bspserv::SiroccoAdaptee> MakeBound();
    // MakeBound, then Init succeeds.
    std::unique_ptr<bspserv::SiroccoAdaptee> MakeRunning();

    bool Logged(int prio, const std::string& text) const {
        return LogCapture::Has(prio, kTag, text);
    }
    size_t LoggedTimes(int prio, const std::string& text) const {
        return LogCapture::Count(prio, kTag, text);
    }
};

}  // namespace bsptest::sirocco

#endif  // BSPADAPTEE_TESTS_SIROCCO_SIROCCO_FIXTURE_H
