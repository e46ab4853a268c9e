/*
 * Moves new lines from the watched files into the transcript, from a thread that calls Drain about
 * every 20 ms and from callers that want them sooner.
 */
#include "tools/host-sim/record_watcher.h"

#include <signal.h>

#include <chrono>

namespace hostsim {

void BlockStartSignalOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

RecordWatcher::~RecordWatcher() {
    Stop();
}

void RecordWatcher::Start() {
    m_stop = false;
    m_thread = std::thread([this] {
        BlockStartSignalOnThisThread();
        while (!m_stop) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

// Joins the thread before the last Drain; the destructor comes here too, so that pass also runs if
// Start was never called.
void RecordWatcher::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // One last pass picks up what was written just before the stop.
    Drain();
}

// The lock lets the thread and a caller drain at the same time without sharing a file's reading
// state.
void RecordWatcher::Drain() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& s : m_sources) {
        for (const std::string& line : s.file.NewLines()) {
            m_transcript.Record(s.channel, line);
        }
    }
}

}  // namespace hostsim
