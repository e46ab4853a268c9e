// The BD session's relays: host data through the stub service library and
// back on the message callback (HandleData, NotifyMsg), and the ephemeris
// relay with the ephemeris client simulator as a process of its own (its
// request on the ephemeris callback, the host's frame back to it).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host-sim/bd_session.h"

namespace hostsim {
namespace {

// Handed to the client as its --timeout-ms argument; nothing in this file waits on it.
constexpr int kClientStartMs = 10000;
// Applied twice in a row in Ephemeris, first to the client's output line and then to its exit, so
// the two waits together can take up to 10 s.
constexpr int kClientFrameMs = 5000;

// The ephemeris client's request and the host's frame: a C/N0 list request
// (cmdId 19) and a seed-time record (cmdId 20).
constexpr uint32_t kEphRequestId = 0x31;
constexpr uint8_t kEphRequest[] = {0x13, 0x00, 0x00, 0x00};
constexpr uint32_t kEphFrameId = 0x501;
// Whole days in seconds: 28 * 86400 = 2419200 and 7 * 86400 = 604800. The two differ, so swapped
// fields would show up in the decoded line.
constexpr int64_t kSeedTime28Day = 2419200;
constexpr int64_t kSeedTime7Day = 604800;

}  // namespace

// --- host data through the service library ---------------------------------

void BdSession::Relay(const std::string& text) {
    Transcript& t = m_transcript;
    {
        // Emptied before the call, so that a message left from an earlier relay of the same text
        // cannot satisfy WaitMessage. The lock is released again before HandleData runs, leaving
        // m_lock free for a callback that comes in during the call.
        bsp::MutexGuard lock(m_lock);
        m_messages.clear();
    }
    const std::vector<unsigned char> data(text.begin(), text.end());
    t.Begin("HandleData", {"0", "0", ShortText(text.data(), text.size())}, m_expect);
    // Has to come before HandleData: WaitLibraryLine searches from the log position noted here, so
    // a line logged before the mark would be missed.
    MarkStep();
    const long rc = m_bd->HandleData(0, 0, data);
    t.Result(rc);
    // The round trip is looked for only after an accepted call; for any other result the step has
    // just the result to go by.
    if (rc == BSP_SUCCESS) {
        const std::string received = "recv NativeRecvHidlData " + text;
        t.Check("the service library received the data", WaitLibraryLine(received), "",
                bd::Quoted(received));
        t.Waiting("the service library's message on the message callback");
        BdHostMessage msg;
        // Matched by text alone; the number the message carried is only shown in the check.
        const bool came = WaitMessage(text, &msg);
        t.Check("its answer reached the message callback", came,
                came ? "message " + std::to_string(msg.code) : "none within 5 s",
                "message " + std::to_string(text.size()) + " " + bd::Quoted(text));
        if (came) {
            // A different thread id shows that the callback was not run from inside the host's own
            // HandleData call.
            t.Check("from the service library's thread", msg.tid != m_hostTid,
                    "thread " + std::to_string(msg.tid),
                    "not the host's thread " + std::to_string(m_hostTid));
            // The whole line must match: for the text "abc" it is "notify 3 abc -> 0".
            const std::string notified =
                "notify " + std::to_string(text.size()) + " " + text + " -> 0";
            t.Check("NotifyMsg answered the library with 0", WaitLibraryLine(notified), "",
                    bd::Quoted(notified));
        }
    }
    t.End();
}

// Waits for a message with exactly this text; others do not end the wait. The result is the
// predicate's last value, so a message that is there when the time runs out still counts.
bool BdSession::WaitMessage(const std::string& text, BdHostMessage* out) {
    bsp::MutexGuard lock(m_lock);
    return m_cond.wait_for(lock.Native(), std::chrono::milliseconds(bd::kCallbackMs), [&] {
        m_lock.AssertHeld();
        return TakeFirst(
            m_messages, [&](const BdHostMessage& m) { return m.text == text; }, out);
    });
}

// --- the ephemeris relay -------------------------------------------------

bool BdSession::WaitEphMessage(BdEphMessage* out) {
    // Hands over the oldest message whatever it holds and removes it, leaving the comparison to
    // the caller. On a timeout *out is not written.
    bsp::MutexGuard lock(m_lock);
    const bool came =
        m_cond.wait_for(lock.Native(), std::chrono::milliseconds(bd::kCallbackMs), [&] {
            m_lock.AssertHeld();
            return !m_ephMessages.empty();
        });
    if (came) {
        *out = m_ephMessages.front();
        m_ephMessages.pop_front();
    }
    return came;
}

// Starts the client for a single frame, with `requests` appended to its arguments. A failed start
// is recorded as a failed check here, so the caller needs only the result.
bool BdSession::StartEphClient(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--root", m_root,         "--frames",
                                     "1",      "--timeout-ms", std::to_string(kClientStartMs)};
    args.insert(args.end(), requests.begin(), requests.end());
    {
        // Cleared before the client starts; clearing afterwards could throw away the request this
        // client has just sent.
        bsp::MutexGuard lock(m_lock);
        m_ephMessages.clear();
    }
    // Its end is expected once it has its frame, so it is not reported; the
    // steps judge its status.
    m_ephClient.OnStdout([this](const std::string& line) { m_transcript.Line("client", line); });
    m_ephClient.OnStderr([this](const std::string& line) { m_transcript.Line("client", line); });
    std::string why;
    if (!m_ephClient.Start(m_ephClientPath, args, &why)) {
        m_transcript.Check("eph-client-sim started", false, why, "started");
        return false;
    }
    return true;
}

void BdSession::Ephemeris() {
    Transcript& t = m_transcript;
    const std::string hex = bd::HexBytes(kEphRequest, sizeof(kEphRequest));
    std::string packed = hex;
    // The client takes the bytes as one argument without spaces, 13000000, while `hex` stays as it
    // was for the check's text.
    packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
    char id[16];
    std::snprintf(id, sizeof(id), "0x%X", kEphRequestId);

    // The client connects and asks; the request reaches the host's callback.
    t.Begin("eph-client-sim", {"--send", id, packed, "--frames", "1"}, m_expect);
    MarkStep();
    t.Waiting("the client's request on the ephemeris callback");
    // When the start fails, the && below skips the wait and the check fails at once.
    bool started = StartEphClient({"--send", id, packed});
    BdEphMessage msg;
    const bool came = started && WaitEphMessage(&msg);
    // The callback's msgLen is expected to be one less than the bytes sent, 3 for these 4,
    // although the body is compared over all 4.
    const int msgLen = static_cast<int>(sizeof(kEphRequest)) - 1;
    // Built with an explicit length because the request contains zero bytes; taken as a C string
    // it would end after the first byte.
    const std::string body(reinterpret_cast<const char*>(kEphRequest), sizeof(kEphRequest));
    t.Check(
        "the request reached the ephemeris callback",
        came && msg.msgId == static_cast<int>(kEphRequestId) && msg.msgLen == msgLen &&
            msg.body == body,
        came ? "msgId " + std::to_string(msg.msgId) + " msgLen " + std::to_string(msg.msgLen) +
                   " body " +
                   bd::HexBytes(reinterpret_cast<const uint8_t*>(msg.body.data()), msg.body.size())
             : "no call within 5 s",
        "msgId " + std::to_string(kEphRequestId) + " msgLen " + std::to_string(msgLen) + " body " +
            hex);
    if (came) {
        t.Check("from the adapter's reader thread", msg.tid != m_hostTid,
                "thread " + std::to_string(msg.tid),
                "not the host's thread " + std::to_string(m_hostTid));
    }
    t.End();

    // The host's frame back: a seed-time record the client decodes.
    std::vector<unsigned char> frame(24, 0);
    // Two 4-byte words fill bytes 0 to 7 and two 8-byte values bytes 8 to 23, exactly the 24 of
    // the frame. Changing a field means changing the frame's size and the expected line with it.
    const int32_t head[2] = {20, 1};  // cmdId RsmcSeedTimeInfo, validFlag
    const int64_t seeds[2] = {kSeedTime28Day, kSeedTime7Day};
    std::memcpy(frame.data(), head, sizeof(head));
    std::memcpy(frame.data() + sizeof(head), seeds, sizeof(seeds));
    t.Begin("EphHandleData",
            {std::to_string(kEphFrameId), std::to_string(frame.size()), "seed times"}, m_expect);
    MarkStep();
    const long rc =
        m_bd->EphHandleData(static_cast<int>(kEphFrameId), static_cast<int>(frame.size()), frame);
    t.Result(rc);
    char want[200];
    // Compared as a whole with the client's line, so spacing and field order count. Here msgLen is
    // the full frame size, 24, unlike the request's.
    std::snprintf(want, sizeof(want),
                  "frame src=0x11110004 dst=0x11110030 msgId=0x%X msgLen=%zu cmdId=20 "
                  "validFlag=1 RsmcSeedTimeInfo seedTime28Day=%lld seedTime7Day=%lld",
                  kEphFrameId, frame.size(), static_cast<long long>(kSeedTime28Day),
                  static_cast<long long>(kSeedTime7Day));
    // The client's first stdout line, unless it ended without one.
    std::string got = m_ephClient.WaitLine("", kClientFrameMs);
    if (got.empty()) {
        got = "no frame";
    }
    if (rc == 0) {
        t.Check("the client decoded the frame", got == want, got, want);
    }
    // The exit status means something only once the client has ended, so the wait comes first and
    // the check needs both.
    const bool ended = m_ephClient.WaitEnded(kClientFrameMs);
    const int status = m_ephClient.ExitStatus();
    t.Check("the client exited with 0 after its frame", ended && status == 0,
            ended ? "status " + std::to_string(status) : "still running", "status 0");
    // Reached on every path, so a client that outlasted the wait does not run on into a later
    // step.
    m_ephClient.Stop();
    t.End();
}

}  // namespace hostsim
