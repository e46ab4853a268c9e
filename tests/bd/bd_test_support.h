#ifndef BSPADAPTEE_TESTS_BD_BD_TEST_SUPPORT_H
#define BSPADAPTEE_TESTS_BD_BD_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "device_files.h"
#include "log_capture.h"
#include "sim/bd-driver-sim/driver_sim.h"
#include "sim/sim-common/peer_process.h"
#include "test_root.h"

// Shared by the BD tests. Loading the test binary blocks SIGUSR2 in its main
// thread, before any thread starts, as a host must before Init(): every
// later thread inherits the mask, so the adapter's signal thread is the one
// that takes the signal.
namespace bdtest {

inline constexpr char kTag[] = "CHIP-SERV-SAT-BDAPT";
inline constexpr char kLibPath[] = "/odm/lib64/libsmc-service.so";
using bsptest::files::kNvFile;
// How long a tool or simulator process gets to do its part.
inline constexpr int kToolMs = 60000;

#ifdef BD_DRIVER_SIM_EXE
// The driver simulator as a process of its own at the mapped "/dev/bd_chip",
// back once it listens.
inline void StartDriverProcess(simcommon::PeerProcess& driver, const bsptest::TestRoot& root) {
    root.MakeParents("/dev/bd_chip");
    ASSERT_TRUE(driver.Start(BD_DRIVER_SIM_EXE, {"--socket", root.Path("/dev/bd_chip")}));
    ASSERT_NE(driver.WaitLine("listening ", kToolMs), "");
}
#endif

bool Sigusr2BlockedAtLoad();
pid_t ThreadId();

// What the host callbacks were called with (they are plain function
// pointers, so they record into one place).
struct Call {
    int a = 0;
    int b = 0;
    std::string text;
    pid_t tid = 0;
};

class Recorder {
public:
    static void Reset();
    static void Add(const std::string& who, Call call);
    static std::vector<Call> Of(const std::string& who);
    // Waits until `who` has been called `count` times in all.
    static bool WaitFor(const std::string& who, size_t count, int timeoutMs);
};

// Host callbacks that record their calls and return 0.
int MsgCb(int code, const char* text);
int MsgCb2(int code, const char* text);
int EphCb(int msgId, int msgLen, const char* body);
int EphCb2(int msgId, int msgLen, const char* body);
int PowerdownCb();
int PowerdownCb2();
int RffeCb(int status);
int RffeCb2(int status);

class BdTest : public bsptest::RootedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Links a build of the stand-in service library (sim/smc-service) at
    // "/odm/lib64/libsmc-service.so" under the test root.
    void InstallService(const std::string& variant);
    // The calls the service library recorded, one line each.
    std::vector<std::string> ServiceLog();
    bool WaitServiceLine(const std::string& line, int timeoutMs);
    // The driver simulator on a thread of this process, at the mapped
    // "/dev/bd_chip"; started on first use.
    bdsim::DriverSim& Driver();
    // A valid calibration record with this voc, stored in the NV file.
    void WriteCalibration(int16_t voc);

    static int LogCount(int prio, const std::string& text) {
        return static_cast<int>(bsptest::LogCapture::Count(prio, kTag, text));
    }
    // Waits until the line has been logged `count` times.
    static bool WaitLogCount(int prio, const std::string& text, int count, int timeoutMs) {
        return bsptest::LogCapture::WaitForCount(prio, kTag, text, static_cast<size_t>(count),
                                                 timeoutMs);
    }

private:
    std::unique_ptr<bdsim::DriverSim> m_driver;
};

}  // namespace bdtest

#endif  // BSPADAPTEE_TESTS_BD_BD_TEST_SUPPORT_H
