/*
 * Gives the tests a blocking socket client and a temporary folder. Client builds and reads frames
 * as a 12-byte header of three little-endian words, type, length and slot, followed by the
 * payload. Connect has to succeed before the reading and writing calls are of use, and a further
 * Connect replaces the old connection. Failures come back as false, so each test decides what they
 * mean.
 */
#ifndef BSPADAPTEE_SIM_TT_STACK_SIM_TESTS_SIM_CLIENT_H
#define BSPADAPTEE_SIM_TT_STACK_SIM_TESTS_SIM_CLIENT_H

#include <android-base/unique_fd.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace ttsimtest {

// A plain AF_UNIX client that speaks the frame format by hand, so the tests
// do not trust the simulator's own codec.
class Client {
public:
    // Tries about every 10 ms until the deadline, and at least once even with a timeout of 0.
    bool Connect(const std::string& path, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            // A new socket for each try, because the state of a socket after a failed connect is
            // not specified by POSIX.
            m_fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        m_fd.reset();
        return false;
    }

    void Close() { m_fd.reset(); }
    int Fd() const { return m_fd.get(); }

    // The length is taken as given, not measured, so a test can announce more than it sends. Type
    // 0x10511 becomes 11 05 01 00, and slot -1 becomes four ff bytes.
    static std::string Header(uint32_t type, uint32_t length, int32_t slot) {
        std::string out;
        for (uint32_t v : {type, length, static_cast<uint32_t>(slot)}) {
            for (int shift = 0; shift < 32; shift += 8) {
                out.push_back(static_cast<char>((v >> shift) & 0xff));
            }
        }
        return out;
    }

    bool Write(const std::string& bytes) {
        // A short send counts as failure, and MSG_NOSIGNAL keeps a closed peer from killing the
        // test with SIGPIPE.
        return send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    bool Request(uint32_t type, int32_t slot, const std::string& payload) {
        return Write(Header(type, static_cast<uint32_t>(payload.size()), slot) + payload);
    }

    // Exactly n bytes, or false on EOF, error or timeout.
    bool ReadExact(size_t n, std::string* out, int timeoutMs = 5000) {
        out->clear();
        while (out->size() < n) {
            pollfd p{m_fd.get(), POLLIN, 0};
            // The timeout starts anew for each piece, so it limits the silence between pieces and
            // not the whole read.
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buf[2048];
            // Asks for no more than is still missing, so the start of the next frame stays in the
            // socket.
            const ssize_t got = read(m_fd.get(), buf, std::min(sizeof(buf), n - out->size()));
            if (got <= 0) return false;
            out->append(buf, static_cast<size_t>(got));
        }
        return true;
    }

    struct Answer {
        uint32_t type = 0;
        uint32_t length = 0;
        int32_t slot = 0;
        std::string payload;
    };

    // A header alone; what it announces is left unread.
    bool ReadHeader(Answer* a, int timeoutMs = 5000) {
        std::string h;
        if (!ReadExact(12, &h, timeoutMs)) return false;
        ReadHeaderFields(h, a);
        return true;
    }

    bool ReadFrame(Answer* a, int timeoutMs = 5000) {
        if (!ReadHeader(a, timeoutMs)) return false;
        // The largest payload taken is 1012 bytes. A longer one is refused after its header has
        // been consumed, so the stream is then no longer at a frame start.
        if (a->length > 1012) return false;
        return ReadExact(a->length, &a->payload, timeoutMs);
    }

    static void ReadHeaderFields(const std::string& h, Answer* a) {
        auto word = [&h](size_t at) {
            uint32_t v = 0;
            // Works from the highest byte down. The cast to uint8_t stops a byte such as 0xff from
            // being sign-extended over the other bits.
            for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(h[at + i]);
            return v;
        };
        a->type = word(0);
        a->length = word(4);
        a->slot = static_cast<int32_t>(word(8));
    }

    // True when nothing arrives within timeoutMs.
    bool Quiet(int timeoutMs) {
        pollfd p{m_fd.get(), POLLIN, 0};
        // Only a timeout gives 0; data, a hang-up or an error all make this false.
        return poll(&p, 1, timeoutMs) == 0;
    }

    // True when the peer has closed its end.
    bool SeesEof(int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd.get(), POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buf[256];
            const ssize_t got = read(m_fd.get(), buf, sizeof(buf));
            // Data still waiting is read and dropped first. A reset counts as closed too, since a
            // peer that closes with unread input can cause one.
            if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
            if (got < 0) return false;
        }
        return false;
    }

private:
    android::base::unique_fd m_fd;
};

// A short private folder under /tmp, so socket paths fit, removed at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ttsXXXXXX";
        // mkdtemp writes the final name into tmpl; an empty path records that it failed.
        m_path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a file system error, which matters inside a
        // destructor.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace ttsimtest

#endif  // BSPADAPTEE_SIM_TT_STACK_SIM_TESTS_SIM_CLIENT_H
