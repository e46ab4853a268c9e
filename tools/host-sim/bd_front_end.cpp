// The BD session's RF front end: the driver simulator set to a status and
// raising SIGUSR2 at this process, the status on the host's callback from
// the adapter's signal thread, and for a power-off the counters read, one
// event record and the use counter one more.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device_path.h"
#include "tools/host-sim/bd_session.h"

namespace hostsim {
namespace {

constexpr int kPowerOffEvent = 938009200;

int AccessCount() {
    std::ifstream in(bsp::platform::MapDevicePath(bd::kAccessCount));
    int count = 0;
    return in >> count ? count : 0;
}

}  // namespace

bool BdSession::WaitRffeStatus(int status, pid_t* tid) {
    bsp::MutexGuard lock(m_lock);
    std::pair<int, pid_t> report;
    const bool found =
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(bd::kCallbackMs), [&] {
            m_lock.AssertHeld();
            return TakeFirst(
                m_rffe, [&](const std::pair<int, pid_t>& r) { return r.first == status; }, &report);
        });
    *tid = report.second;
    return found;
}

void BdSession::FrontEnd(int status) {
    Transcript& t = m_transcript;
    {
        bsp::MutexGuard lock(m_lock);
        m_rffe.clear();
    }
    const int before = AccessCount();
    t.Begin("BdRffeStatRptHandle", {"SIGUSR2", "status " + std::to_string(status)}, m_expect);
    MarkStep();
    std::string why;
    const bool set = TellDriver("status " + std::to_string(status), &why);
    t.Check("the driver holds the status", set, why, "ok");
    const bool raised = set && TellDriver("raise process", &why);
    t.Check("the driver raised SIGUSR2 at this process", raised, why, "raised");
    t.Waiting("the RF front-end status callback");
    pid_t tid = 0;
    const bool came = raised && WaitRffeStatus(status, &tid);
    t.Value(came ? "callback status " + std::to_string(status) : "no callback");
    t.Check("the status reached the host's callback", came,
            came ? "status " + std::to_string(status) : "none within 5 s",
            "status " + std::to_string(status));
    if (came) {
        t.Check("from the adapter's signal thread", tid != m_hostTid,
                "thread " + std::to_string(tid),
                "not the host's thread " + std::to_string(m_hostTid));
    }
    Settle();
    bool read = false;
    bool counters = false;
    for (const BdDriverRequest& r : StepDriver()) {
        read |= r.number == bd::kReqRffeStatus && r.result >= 0;
        counters |= r.number == bd::kReqDmdRecord;
    }
    t.Check("the status read from the driver", read);
    const bool powerOff = status == 1;
    t.Check(powerOff ? "the power-off counters read" : "no power-off record", counters == powerOff);
    // The events the platform received in this step, one JSON line each
    // (the record watcher brings them into the step).
    const std::vector<std::string> events = m_transcript.StepLines("event");
    const int after = AccessCount();
    if (powerOff) {
        // Its values are the library's to compute; here it is one record of
        // the power-off event.
        const std::string head = "{\"event\":" + std::to_string(kPowerOffEvent) + ",";
        t.Check("the power-off event record",
                events.size() == 1 && events.front().rfind(head, 0) == 0,
                events.empty() ? "no event" : events.back(),
                "one event " + std::to_string(kPowerOffEvent));
        t.Check(std::string("the use counter in ") + bd::kAccessCount, after == before + 1,
                std::to_string(after), std::to_string(before + 1));
    } else {
        t.Check("no event record", events.empty(), events.empty() ? "" : events.front(), "none");
        t.Check("the use counter unchanged", after == before, std::to_string(after),
                std::to_string(before));
    }
    t.End();
}

}  // namespace hostsim
