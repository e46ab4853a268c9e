#ifndef BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H
#define BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H

#include <atomic>
#include <ios>
#include <mutex>
#include <string>
#include <thread>

#include "platform/device_path.h"
#include "tools/host-sim/file_tail.h"
#include "tools/host-sim/transcript.h"

namespace hostsim {

// Puts every record and event the platform facilities receive into the
// transcript: the stand-in record libraries append them to files under the
// device root, which this watches.
class RecordWatcher {
public:
    explicit RecordWatcher(Transcript& transcript) : m_transcript(transcript) {}
    ~RecordWatcher();
    void Start();
    void Stop();
    // Takes in what arrived since the last look; runs at every step's end
    // so a record shows beside its cause.
    void Drain();

private:
    struct Source {
        const char* channel;
        FileTail file;
    };

    Transcript& m_transcript;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    // Under the device root, which is set before this is made.
    Source m_sources[3] = {
        {"record", FileTail(bsp::platform::MapDevicePath("/data/log/ftr/protocol.log"))},
        {"errno", FileTail(bsp::platform::MapDevicePath("/data/log/ftr/errno.log"))},
        {"event", FileTail(bsp::platform::MapDevicePath("/data/log/fenview/events.log"))},
    };
};

// Keeps SIGUSR1 away from the simulator's own threads, so the start-up
// notification lands on a host thread as it would in the host service.
void BlockStartSignalOnThisThread();

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H
