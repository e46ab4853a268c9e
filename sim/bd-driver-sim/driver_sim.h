#ifndef BSPADAPTEE_SIM_BD_DRIVER_SIM_DRIVER_SIM_H
#define BSPADAPTEE_SIM_BD_DRIVER_SIM_DRIVER_SIM_H

#include <android-base/unique_fd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"
#include "platform/chip_driver_wire.h"

// A stand-in for the BD chip driver "/dev/bd_chip": it listens on a local
// socket, answers each request of the wire protocol of
// platform/chip_driver_wire.h as the driver would, records every request
// with its argument bytes, and raises SIGUSR2 at the process (or thread) that
// registered itself, when asked to. Runs on one thread of its own; the
// setters may be called from any thread.
namespace bdsim {

// The driver's requests.
inline constexpr uint32_t kReqRffeStatus = 0xC0046201;
inline constexpr uint32_t kReqGpioRead = 0xC0046207;
inline constexpr uint32_t kReqGpioWrite = 0xC0046208;
inline constexpr uint32_t kReqNvPdet = 0xC0046209;
inline constexpr uint32_t kReqPidTid = 0xC004620A;
inline constexpr uint32_t kReqDmdRecord = 0xC004620B;
inline constexpr uint32_t kReqDisable = 0xC004620C;

struct Request {
    uint32_t number = 0;
    std::vector<uint8_t> arg;  // as the caller sent it
    int32_t result = 0;        // what the simulator answered
    int32_t error = 0;
};

struct GpioLine {
    int32_t status = 0;
    int32_t extra = 0;
};

class DriverSim {
public:
    enum class Target { kProcess, kThread };

    DriverSim();
    ~DriverSim();
    DriverSim(const DriverSim&) = delete;
    DriverSim& operator=(const DriverSim&) = delete;

    // Listens at a file-system path (a stale file there is removed) and
    // starts serving. False, with errno, when the socket cannot be set up.
    bool Start(const std::string& path);
    void Stop();

    void SetRffeStatus(int32_t status);
    // Requests for other lines are refused (EINVAL), as for a line the
    // driver does not have.
    void SetGpio(int32_t index, int32_t status, int32_t extra);
    bool GetGpio(int32_t index, GpioLine* line);
    void SetCounters(const std::array<int32_t, 9>& counters);
    void SetDisableAnswer(int32_t state);
    // Every request with this number fails with `error`; 0 fails none.
    void FailRequest(uint32_t number, int error);

    std::vector<Request> Requests();
    // Waits until a request with this number has come (counting from the
    // start); true and *out set when one did within timeoutMs.
    bool WaitForRequest(uint32_t number, int timeoutMs, Request* out);
    // The process and thread of the latest registration, false before one.
    bool Registered(int32_t* pid, int32_t* tid);
    // SIGUSR2 at the registered process (kill) or thread (tgkill). False,
    // with errno, when nothing is registered or the signal cannot be sent.
    bool RaiseSignal(Target target);

    // Told about every request once it is answered (on the serving thread).
    void SetObserver(std::function<void(const Request&)> observer);

private:
    struct Client {
        android::base::unique_fd fd;
        uint8_t buf[bsp::platform::chipwire::kMessageLen] = {};
        size_t have = 0;
    };
    struct Row {
        uint32_t number;
        uint32_t argLen;
        int (DriverSim::*handle)(uint8_t* arg);  // 0 or an errno
    };
    static const Row kRows[];

    void Serve();
    bool FindLocked(uint32_t number, Request* out) REQUIRES(m_lock);
    bool ReadFrom(Client& client);
    bsp::platform::chipwire::Answer Answer(const bsp::platform::chipwire::Request& req)
        REQUIRES(m_lock);

    int RffeStatus(uint8_t* arg) REQUIRES(m_lock);
    int GpioRead(uint8_t* arg) REQUIRES(m_lock);
    int GpioWrite(uint8_t* arg) REQUIRES(m_lock);
    int NvPdet(uint8_t* arg) REQUIRES(m_lock);
    int PidTid(uint8_t* arg) REQUIRES(m_lock);
    int DmdRecord(uint8_t* arg) REQUIRES(m_lock);
    int Disable(uint8_t* arg) REQUIRES(m_lock);

    android::base::unique_fd m_listen;
    android::base::unique_fd m_wakeRead;
    android::base::unique_fd m_wakeWrite;
    std::thread m_thread;

    bsp::Mutex m_lock;
    std::condition_variable m_changed;
    int32_t m_rffeStatus GUARDED_BY(m_lock) = 0;
    std::map<int32_t, GpioLine> m_gpio GUARDED_BY(m_lock);
    std::array<int32_t, 9> m_counters GUARDED_BY(m_lock){};
    int32_t m_disableAnswer GUARDED_BY(m_lock) = 0;
    uint32_t m_failNumber GUARDED_BY(m_lock) = 0;
    int m_failError GUARDED_BY(m_lock) = 0;
    int32_t m_pid GUARDED_BY(m_lock) = 0;
    int32_t m_tid GUARDED_BY(m_lock) = 0;
    bool m_registered GUARDED_BY(m_lock) = false;
    std::vector<Request> m_requests GUARDED_BY(m_lock);
    std::function<void(const Request&)> m_observer GUARDED_BY(m_lock);
};

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_DRIVER_SIM_DRIVER_SIM_H
