/*
 * Blocks SIGUSR2 while the binary loads, records what the host callbacks were called with, and
 * builds and clears the state around each case. The callbacks go through Record into one map
 * guarded by g_callsLock; tests copy entries out with Recorder::Of or sleep on g_callsChanged in
 * Recorder::WaitFor. SetUp empties that map and the adapter's class-wide pointers, and TearDown
 * releases the adapter before it stops the driver simulator. The simulator exists only once a test
 * has called Driver().
 */
#include "bd_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "bd_adaptee.h"

namespace bdtest {
namespace {

bool BlockSigusr2() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

// The variable is there for its initialiser, which runs before main; SetUp later asserts the
// stored result.
const bool g_blockedAtLoad = BlockSigusr2();

std::mutex g_callsLock;
std::condition_variable g_callsChanged;
// A function-local static is built on first use, so no initialisation order matters. Callers hold
// g_callsLock for as long as they use the reference.
std::map<std::string, std::vector<Call>>& Calls() {
    static std::map<std::string, std::vector<Call>> calls;
    return calls;
}

int Record(const char* who, int a, int b, const char* text) {
    // ThreadId() is read in the calling thread, so a test can tell which thread ran the callback.
    // A null text is stored as "(null)" because a std::string cannot be built from null.
    Recorder::Add(who, Call{a, b, text != nullptr ? text : "(null)", ThreadId()});
    return 0;
}

}  // namespace

bool Sigusr2BlockedAtLoad() {
    return g_blockedAtLoad;
}

pid_t ThreadId() {
    return gettid();
}

void Recorder::Reset() {
    std::lock_guard<std::mutex> lock(g_callsLock);
    Calls().clear();
}

void Recorder::Add(const std::string& who, Call call) {
    {
        std::lock_guard<std::mutex> lock(g_callsLock);
        Calls()[who].push_back(std::move(call));
    }
    g_callsChanged.notify_all();
}

// Returns a copy, which stays valid after the lock is released while other threads go on
// recording.
std::vector<Call> Recorder::Of(const std::string& who) {
    std::lock_guard<std::mutex> lock(g_callsLock);
    auto it = Calls().find(who);
    return it == Calls().end() ? std::vector<Call>{} : it->second;
}

bool Recorder::WaitFor(const std::string& who, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_callsLock);
    // The count is the total since Reset, so calls recorded before the wait began satisfy it at
    // once.
    return g_callsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return Calls()[who].size() >= count; });
}

int MsgCb(int code, const char* text) {
    return Record("msg", code, 0, text);
}
int MsgCb2(int code, const char* text) {
    return Record("msg2", code, 0, text);
}
int EphCb(int msgId, int msgLen, const char* body) {
    return Record("eph", msgId, msgLen, body);
}
int EphCb2(int msgId, int msgLen, const char* body) {
    return Record("eph2", msgId, msgLen, body);
}
int PowerdownCb() {
    return Record("powerdown", 0, 0, "");
}
int PowerdownCb2() {
    return Record("powerdown2", 0, 0, "");
}
int RffeCb(int status) {
    return Record("rffe", status, 0, "");
}
int RffeCb2(int status) {
    return Record("rffe2", status, 0, "");
}

void BdTest::SetUp() {
    RootedTest::SetUp();
    ASSERT_TRUE(Sigusr2BlockedAtLoad());
    Recorder::Reset();
    // ctest runs each case in a process of its own; a run of the whole binary
    // starts each case from the class-wide state as loaded.
    using bspserv::BDAdaptee;
    BDAdaptee::g_recv = nullptr;
    BDAdaptee::m_HandleMsgFn = nullptr;
    BDAdaptee::m_EphHandleMsgFn = nullptr;
    BDAdaptee::m_RffeStatusFn = nullptr;
    BDAdaptee::m_BdPowerdownFn = nullptr;
    BDAdaptee::mNvPdet = 0;
}

void BdTest::TearDown() {
    bspserv::BDAdaptee::GetInstance()->Release();
    if (m_driver != nullptr) {
        m_driver->Stop();
    }
}

void BdTest::InstallService(const std::string& variant) {
    Root().MakeParents(kLibPath);
    const std::string target = std::string(SMC_SERVICE_DIR) + "/libsmc-service-" + variant + ".so";
    // symlink does not replace an existing entry, so this fails if something is already at the
    // path.
    ASSERT_EQ(symlink(target.c_str(), Root().Path(kLibPath).c_str()), 0) << target;
}

std::vector<std::string> BdTest::ServiceLog() {
    std::vector<std::string> lines;
    std::ifstream in(Root().Dir() + "/smc-service.log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool BdTest::WaitServiceLine(const std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is read at least once, even with a timeout of 0, and a line must match in full.
    do {
        for (const std::string& l : ServiceLog()) {
            if (l == line) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bdsim::DriverSim& BdTest::Driver() {
    if (m_driver == nullptr) {
        Root().MakeParents("/dev/bd_chip");
        m_driver = std::make_unique<bdsim::DriverSim>();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
        // return a reference.
        EXPECT_TRUE(m_driver->Start(Root().Path("/dev/bd_chip")));
    }
    return *m_driver;
}

void BdTest::WriteCalibration(int16_t voc) {
    const auto v = static_cast<uint16_t>(voc);
    // vaild 1, upc1 0, upc 0, foVaild 1, initFo 0, voc, parity, reserved.
    uint8_t rec[12] = {
        1, 0, 0, 1, 0, 0, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    // Byte 8 is the XOR of bytes 0 to 7. With voc -2, v is 0xFFFE, bytes 6 and 7 are FE and FF,
    // the two 1s cancel out, and byte 8 becomes 01.
    for (int i = 0; i < 8; ++i) rec[8] ^= rec[i];
    Root().WriteFile(kNvFile, std::string(reinterpret_cast<const char*>(rec), sizeof(rec)));
}

}  // namespace bdtest
