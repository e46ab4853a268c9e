#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_TT_STACK_SIM_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_TT_STACK_SIM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A stand-in for the TT protocol stack: a local stream socket server that
// speaks the TT frame protocol and answers every request with its type + 1.
// The behaviour can be changed at run time with script commands (README.md).
namespace ttsim {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxPayload = 1012;
// Payload length announced by the over-long header the simulator can send.
inline constexpr uint32_t kOverLongPayload = kMaxPayload + 1;

struct Frame {
    uint32_t type = 0;
    uint32_t length = 0;  // payload length from the header
    int32_t slot = 0;
    std::string payload;
};

// 12-byte little-endian header (type, payload length, slot) + payload.
std::string EncodeFrame(uint32_t type, int32_t slot, const std::string& payload);

class StackSim {
public:
    StackSim();
    ~StackSim();  // Stop()
    StackSim(const StackSim&) = delete;
    StackSim& operator=(const StackSim&) = delete;

    // Replaces a stale socket at the given (already mapped) path, creates its
    // missing parent folders, listens and serves on a thread of its own. One
    // client at a time; a new client is accepted once the previous one left.
    bool Start(const std::string& socketPath);
    // Closes the listener and the client, joins the thread, removes the socket.
    void Stop();
    // Drops the current connection, as if the stack closed its end.
    void CloseClient();
    bool WaitForClient(int timeoutMs);

    // Returns once every frame the client has sent so far has been handled
    // and every frame written has its --log line on stdout (waiting at most
    // timeoutMs, e.g. for a scripted delay), so a peer that reads the log
    // and talks on the socket can keep both in order.
    void Sync(int timeoutMs = 1000);

    // One script command (same language as a script file, see README.md).
    bool Command(const std::string& line, std::string* error = nullptr);
    // All lines are checked before any is applied.
    bool LoadScript(const std::string& path, std::string* error = nullptr);

    // Frames received from the adapter, in order (a copy).
    std::vector<Frame> Received();
    bool WaitForReceived(size_t count, int timeoutMs);
    void ClearReceived();

    // Frames to the adapter now; false when no client is connected or the
    // write failed.
    bool SendFrame(uint32_t type, int32_t slot, const std::string& payload);
    bool SendRaw(const std::string& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ttsim

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_TT_STACK_SIM_H
