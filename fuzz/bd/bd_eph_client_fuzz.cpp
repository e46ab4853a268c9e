// Input: a sequence of what up to three ephemeris clients and the host do,
// one opcode byte and its arguments each:
//   connect a client (it becomes the newest), a client writes a frame
//   (msgId, msgLen, body, whole or cut), writes raw bytes, ends its sending
//   side, ends it and waits for its reader to end; the host sends a frame; a
//   client reads what it was sent.
// Each client has a real reader, as the accept thread starts it, on a
// socket pair. A model of each client's byte stream says which messages its
// reader must hand to the host and in what order: every whole frame up to
// the first one whose msgLen exceeds 31, nothing of a cut one; and what the
// host's frames must bring to the newest client, byte for byte.
#include <android-base/unique_fd.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adaptee/bd/bd_eph_link.h"
#include "adaptee/bd/bd_eph_relay.h"
#include "bd_adaptee.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

using android::base::unique_fd;

constexpr size_t kMaxClients = 3;
constexpr size_t kMaxOps = 64;
constexpr uint32_t kMaxClientMsgLen = 31;
// Far below a socket pair's buffer: no send ever waits for room.
constexpr size_t kMaxHostBytes = 16 * 1024;

struct Message {
    int msgId;
    int msgLen;
    std::string body;  // msgLen + 1 bytes
};

// What each reader handed to the host, by the reader's client.
std::mutex gLock;
std::vector<Message> gGot[kMaxClients];
thread_local int tClient = -1;

int OnMessage(int msgId, int msgLen, const char* body) {
    if (msgLen < 0 || static_cast<uint32_t>(msgLen) > kMaxClientMsgLen) __builtin_trap();
    std::lock_guard<std::mutex> lock(gLock);
    if (tClient < 0) __builtin_trap();
    gGot[tClient].push_back({msgId, msgLen, std::string(body, static_cast<size_t>(msgLen) + 1)});
    return 0;
}

// One client: its end of the pair, the reader over the other end, and the
// model of what the reader must make of the bytes sent so far.
struct Client {
    unique_fd end;
    std::thread reader;
    std::string stream;  // every byte the client wrote
    bool sendingEnded = false;
    std::string toRead;  // the host's frames not read yet
};

// The messages a reader makes of a stream: whole frames until one announces
// more than 31 bytes of body.
std::vector<Message> MessagesOf(const std::string& s) {
    std::vector<Message> out;
    size_t at = 0;
    while (s.size() - at >= 16) {
        uint32_t msgId;
        uint32_t msgLen;
        std::memcpy(&msgId, s.data() + at + 8, 4);
        std::memcpy(&msgLen, s.data() + at + 12, 4);
        if (msgLen > kMaxClientMsgLen) break;
        const size_t body = msgLen + 1;
        if (s.size() - at - 16 < body) break;
        out.push_back({static_cast<int>(msgId), static_cast<int>(msgLen), s.substr(at + 16, body)});
        at += 16 + body;
    }
    return out;
}

void Write(Client& c, const std::string& bytes) {
    if (c.sendingEnded || bytes.empty()) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(c.end.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the reader has gone: nothing more arrives
        done += static_cast<size_t>(n);
    }
    c.stream += bytes;
}

// Everything the client has been sent so far, taken without waiting.
std::string Drain(Client& c) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(c.end.get(), buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

void EndSending(Client& c) {
    if (c.sendingEnded) return;
    shutdown(c.end.get(), SHUT_WR);
    c.sendingEnded = true;
}

// Ends the client's sending side and waits for its reader, which then ends.
void EndClient(Client& c) {
    EndSending(c);
    if (c.reader.joinable()) c.reader.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bspserv::BDAdaptee::m_EphHandleMsgFn = OnMessage;
    for (auto& got : gGot) got.clear();
    auto link = std::make_shared<bspserv::BdEphLink>();
    Client clients[kMaxClients];
    size_t used = 0;
    int newest = -1;
    size_t hostBytes = 0;
    bspfuzz::ByteInput in(data, size);
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        const uint8_t code = in.Byte();
        Client* c = used > 0 ? &clients[in.Byte() % used] : nullptr;
        switch (code % 8) {
            case 0: {  // connect
                if (used == kMaxClients) break;
                int fds[2];
                if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) break;
                Client& n = clients[used];
                n.end.reset(fds[1]);
                auto conn = std::make_shared<const unique_fd>(fds[0]);
                (void)link->AddReader(conn);
                link->SetClient(conn);
                const int index = static_cast<int>(used);
                n.reader = std::thread([link, conn, index] {
                    tClient = index;
                    bspserv::bdeph::RunReader(link, conn);
                });
                newest = index;
                ++used;
                break;
            }
            case 1:    // a whole frame
            case 2: {  // a frame cut short
                if (c == nullptr) break;
                const uint32_t msgId = in.Word();
                const uint32_t msgLen = in.Byte() % 40;
                std::string frame(16, '\0');
                const uint32_t header[4] = {in.Word(), in.Word(), msgId, msgLen};
                std::memcpy(frame.data(), header, sizeof(header));
                frame += in.Padded(msgLen + 1);
                if (code % 8 == 2) frame.resize(in.Byte() % frame.size());
                Write(*c, frame);
                break;
            }
            case 3:  // raw bytes
                if (c != nullptr) Write(*c, in.Padded(in.Byte() % 24));
                break;
            case 4:  // the client ends its sending side
                if (c != nullptr) EndSending(*c);
                break;
            case 5: {  // the host sends a frame
                const int msgId = static_cast<int>(in.Word());
                const int msgLen = in.Byte() % 64;
                const std::vector<unsigned char> body(static_cast<size_t>(msgLen), in.Byte());
                if (hostBytes + 16 + body.size() > kMaxHostBytes) break;
                hostBytes += 16 + body.size();
                const int result = bspserv::bdeph::EphHandleData(*link, msgId, msgLen, body);
                // The newest client gets it while its reader runs; with no
                // client, or one whose reader has ended, it fails.
                FUZZ_CHECK(result == 0 || result == 1028);
                FUZZ_CHECK(newest >= 0 || result == 1028);
                if (result == 0) {
                    bspserv::EPH_MSG_RAW_DATA_ST frame{};
                    FUZZ_CHECK(bspserv::bdeph::BuildFrame(msgId, msgLen, body, &frame) == 0);
                    clients[newest].toRead.append(reinterpret_cast<const char*>(&frame),
                                                  16 + static_cast<size_t>(msgLen));
                }
                break;
            }
            case 6:  // a client reads what it was sent
                if (c != nullptr) {
                    const std::string got = Drain(*c);
                    FUZZ_CHECK(c->toRead.compare(0, got.size(), got) == 0);
                    c->toRead.erase(0, got.size());
                }
                break;
            case 7:  // the client ends its sending side and waits for its reader
                if (c != nullptr) EndClient(*c);
                break;
        }
    }
    for (size_t i = 0; i < used; ++i) {
        EndClient(clients[i]);
        // After the end, every byte the host was sent and not read is there.
        FUZZ_CHECK(Drain(clients[i]) == clients[i].toRead);
        const std::vector<Message> want = MessagesOf(clients[i].stream);
        std::lock_guard<std::mutex> lock(gLock);
        FUZZ_CHECK(gGot[i].size() == want.size());
        for (size_t m = 0; m < want.size(); ++m) {
            FUZZ_CHECK(gGot[i][m].msgId == want[m].msgId && gGot[i][m].msgLen == want[m].msgLen &&
                       gGot[i][m].body == want[m].body);
        }
    }
    FUZZ_CHECK(link->Readers() == 0);
    FUZZ_CHECK(link->ClientFd() == -1);
    return 0;
}
