// The BD session's power commands and its shut-down: SendPowerOn,
// SendPowerOff and DisableBdChip with the sentences and driver requests they
// cause, then the adapter and the simulators taken down and the device left
// as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/bsp_properties.h"
#include "platform/device_path.h"
#include "tools/host-sim/bd_session.h"

namespace hostsim {

void BdSession::PowerOn() {
    Transcript& t = m_transcript;
    const long rc = ChipStep("SendPowerOn", {}, "the chip's \"$SMENB,OK,0\"",
                             [this] { return m_bd->SendPowerOn(); });
    m_poweredOn = rc == BSP_SUCCESS;
    m_chipOpened = true;
    // What the chip answered, as the service simulator wrote it.
    std::string answers;
    bool confirmed = false;
    for (const std::string& l : t.StepWire()) {
        if (l.rfind("out lark_smc_rd ", 0) == 0) {
            answers += (answers.empty() ? "" : ", ") + l.substr(16);
            confirmed |= l.find("\"$SMENB,OK,0\"") != std::string::npos;
        }
    }
    if (rc == BSP_SUCCESS || rc == BSP_ERR_POWER_ON) {
        t.Check("the chip confirmed", confirmed, answers.empty() ? "no answer" : answers,
                "\"$SMENB,OK,0\"");
    }
    if (rc == BSP_SUCCESS) {
        const std::string start = bd::Wire("fengeo_cmd", "A,2");
        t.Check("the start command reached the service", StepWireHas(start), "", start);
    }
    t.End();
}

void BdSession::PowerOff() {
    Transcript& t = m_transcript;
    const long rc = ChipStep("SendPowerOff", {}, "the chip's \"$SMENB,OK\"",
                             [this] { return m_bd->SendPowerOff(); });
    // The power-off closes the pipes whatever the chip answers.
    m_poweredOn = false;
    m_chipOpened = false;
    if (rc == BSP_SUCCESS) {
        const std::string stop = bd::Wire("lark_smc_wr", "A,3");
        t.Check("the stop command followed the confirmation", StepWireHas(stop), "", stop);
    }
    t.End();
}

void BdSession::Disable() {
    Transcript& t = m_transcript;
    int before;
    {
        bsp::MutexGuard lock(m_lock);
        before = m_powerdowns;
    }
    const long rc = ChipStep("DisableBdChip", {}, "", [this] { return m_bd->DisableBdChip(); });
    bool asked = false;
    for (const BdDriverRequest& r : StepDriver()) {
        asked |= r.number == bd::kReqDisable;
    }
    t.Check("the driver was asked to disable the chip", asked);
    if (rc == BSP_SUCCESS) {
        int calls;
        {
            bsp::MutexGuard lock(m_lock);
            calls = m_powerdowns - before;
        }
        // The driver's answer 0 is "disabled now": the host is told; 1 is
        // "was already off": it is not.
        const int want = m_disableAnswer == 0 ? 1 : 0;
        const auto times = [](int n) { return std::to_string(n) + (n == 1 ? " call" : " calls"); };
        t.Check("the power-down callback", calls == want, times(calls), times(want));
    }
    t.End();
}

// --- shut-down -------------------------------------------------------------

void BdSession::ShutDown() {
    Transcript& t = m_transcript;
    t.Section("BD shut-down");
    m_expect = Expect::kSuccess;
    if (m_bd != nullptr) {
        // A failed power-on leaves what it opened open; the power-off closes it.
        if (m_poweredOn || m_chipOpened) {
            const Expect expect = m_poweredOn ? Expect::kSuccess : Expect::kNothing;
            m_expect = expect;
            PowerOff();
            m_expect = Expect::kSuccess;
        }
        Disable();
        t.Call("BDAdaptee::Release", {}, [this] {
            m_bd->Release();
            return std::string();
        });
        m_bd = nullptr;
    }
    const bool serviceUp = m_service.Running();
    t.Begin("StopPeers", {}, serviceUp ? Expect::kSuccess : Expect::kNothing);
    m_ephClient.Stop();
    m_service.Stop();
    m_driver.Stop();
    // The device leaves factory mode for the sessions after this one.
    if (m_hadRunmode) {
        bsp::platform::SetProperty(bd::kRunmodeProp, m_runmode);
    } else {
        std::error_code ec;
        std::filesystem::remove(m_root + "/properties/" + bd::kRunmodeProp, ec);
    }
    if (serviceUp) {
        const std::string how = m_service.How();
        t.Check("the chip-service simulator stopped cleanly", how == "stopped", how, "stopped");
    }
    // A simulator that was killed leaves its pipes behind.
    bool left = false;
    for (const char* pipe : bd::kPipes) {
        const std::string path = bsp::platform::MapDevicePath(pipe);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            left = true;
            unlink(path.c_str());
        }
    }
    if (left) {
        t.Line("platform", "removed the pipes the chip-service simulator left");
    }
    t.End();
}

}  // namespace hostsim
