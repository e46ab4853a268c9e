#ifndef BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H
#define BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H

#include <atomic>
#include <ios>
#include <mutex>
#include <string>
#include <thread>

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
        const char* devicePath;
        std::streamoff offset = 0;
        std::string pending;
    };

    Transcript& m_transcript;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    Source m_sources[3] = {
        {"record", "/data/log/ftr/protocol.log"},
        {"errno", "/data/log/ftr/errno.log"},
        {"event", "/data/log/fenview/events.log"},
    };
};

// Keeps SIGUSR1 away from the simulator's own threads, so the start-up
// notification lands on a host thread as it would in the host service.
void BlockStartSignalOnThisThread();

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_RECORD_WATCHER_H
