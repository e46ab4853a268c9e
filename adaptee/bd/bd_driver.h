#ifndef BSPADAPTEE_ADAPTEE_BD_BD_DRIVER_H
#define BSPADAPTEE_ADAPTEE_BD_BD_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The requests of the BD chip driver "/dev/bd_chip". Every request opens
// the node read-only, issues one ioctl and closes the node again; Call<R>
// is that sequence, with its logs:
//
//     bddrv::DisableArg arg{};
//     const bddrv::Outcome done =
//         bddrv::Call<bddrv::Req::kDisable>(&arg, {ANDROID_LOG_ERROR, "disable bd chip failed"});
//
// Call<R> takes exactly the argument type of request R. Internal to the library.
namespace bspserv::bddrv {

inline constexpr char kNode[] = "/dev/bd_chip";

// Type letter 'b', read-write, size field 4: _IOWR('b', nr, int).
constexpr uint32_t RequestNumber(uint32_t nr) {
    return (3u << 30) | (4u << 16) | (static_cast<uint32_t>('b') << 8) | nr;
}

// Request 0xC0046201: 0 on entry, the status afterwards.
struct RffeStatusArg {
    int32_t status;
};
// Requests 0xC0046207 (read) and 0xC0046208 (write) of a GPIO line.
struct BdGpioItem {
    int32_t gpio_index;
    int32_t gpio_status;
    int32_t gpio_extra;
};
// Request 0xC0046209: `mNvPdet` as a little-endian signed 16-bit value, then
// two zero bytes.
struct NvPdetArg {
    uint8_t bytes[4];
};
// Request 0xC004620A: the process and the thread to signal.
struct PidTidArg {
    int32_t pid;
    int32_t tid;
};
// Request 0xC004620B: the power-off diagnostic counters, zero on entry.
struct BdDmdRecord {
    int32_t vdet;
    int32_t lrxMax;
    int32_t lrxMin;
    int32_t lrxSum;
    int32_t lrxNum;
    int32_t srxMax;
    int32_t srxMin;
    int32_t srxSum;
    int32_t srxNum;
};
// Request 0xC004620C: 0 on entry; afterwards 0 = disabled now, 1 = was off.
struct DisableArg {
    int32_t state;
};

static_assert(sizeof(RffeStatusArg) == 4, "status word");
static_assert(sizeof(BdGpioItem) == 12 && offsetof(BdGpioItem, gpio_status) == 4 &&
                  offsetof(BdGpioItem, gpio_extra) == 8,
              "three GPIO words");
static_assert(sizeof(NvPdetArg) == 4, "pdet and two zero bytes");
static_assert(sizeof(PidTidArg) == 8 && offsetof(PidTidArg, tid) == 4, "pid, then tid");
static_assert(sizeof(BdDmdRecord) == 36 && offsetof(BdDmdRecord, srxNum) == 32, "nine words");
static_assert(sizeof(DisableArg) == 4, "disable word");

inline NvPdetArg EncodeNvPdet(int16_t pdet) {
    const auto u = static_cast<uint16_t>(pdet);
    return NvPdetArg{{static_cast<uint8_t>(u & 0xFFu), static_cast<uint8_t>(u >> 8), 0, 0}};
}

enum class Req : uint8_t {
    kRffeStatus,
    kGpioRead,
    kGpioWrite,
    kNvPdet,
    kPidTid,
    kDmdRecord,
    kDisable
};

struct ReqDesc {
    Req req;
    uint32_t number;
    size_t argSize;
};

// The driver's requests, one row each, in the order of Req.
inline constexpr ReqDesc kRequests[] = {
    {Req::kRffeStatus, RequestNumber(0x01), sizeof(RffeStatusArg)},
    {Req::kGpioRead, RequestNumber(0x07), sizeof(BdGpioItem)},
    {Req::kGpioWrite, RequestNumber(0x08), sizeof(BdGpioItem)},
    {Req::kNvPdet, RequestNumber(0x09), sizeof(NvPdetArg)},
    {Req::kPidTid, RequestNumber(0x0A), sizeof(PidTidArg)},
    {Req::kDmdRecord, RequestNumber(0x0B), sizeof(BdDmdRecord)},
    {Req::kDisable, RequestNumber(0x0C), sizeof(DisableArg)},
};

constexpr const ReqDesc& Describe(Req r) {
    return kRequests[static_cast<size_t>(r)];
}

constexpr bool RowsInOrder() {
    for (size_t i = 0; i < sizeof(kRequests) / sizeof(kRequests[0]); ++i) {
        if (static_cast<size_t>(kRequests[i].req) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "kRequests is indexed by Req");
static_assert(Describe(Req::kRffeStatus).number == 0xC0046201u, "rffe status");
static_assert(Describe(Req::kDmdRecord).number == 0xC004620Bu, "counters");
static_assert(Describe(Req::kDisable).number == 0xC004620Cu, "disable");

// The argument type of each request.
template <Req R>
struct ArgOf;
template <>
struct ArgOf<Req::kRffeStatus> {
    using type = RffeStatusArg;
};
template <>
struct ArgOf<Req::kGpioRead> {
    using type = BdGpioItem;
};
template <>
struct ArgOf<Req::kGpioWrite> {
    using type = BdGpioItem;
};
template <>
struct ArgOf<Req::kNvPdet> {
    using type = NvPdetArg;
};
template <>
struct ArgOf<Req::kPidTid> {
    using type = PidTidArg;
};
template <>
struct ArgOf<Req::kDmdRecord> {
    using type = BdDmdRecord;
};
template <>
struct ArgOf<Req::kDisable> {
    using type = DisableArg;
};

enum class Outcome {
    kDone,     // the driver took the request; the argument holds its answer
    kNoNode,   // the node did not open: "Failed to open device" was logged
    kRefused,  // the request failed: the caller's failure line was logged
};

// The line logged when the driver refuses a request.
struct RefusalLog {
    int prio;
    const char* text;
};

// Opens the node, issues request number with size bytes at arg, closes it.
Outcome CallNode(uint32_t number, void* arg, size_t size, RefusalLog refused);

template <Req R>
Outcome Call(typename ArgOf<R>::type* arg, RefusalLog refused) {
    using Arg = typename ArgOf<R>::type;
    static_assert(std::is_trivially_copyable_v<Arg>, "driver arguments are plain bytes");
    static_assert(sizeof(Arg) == Describe(R).argSize, "argument of the request's row");
    return CallNode(Describe(R).number, arg, sizeof(Arg), refused);
}

// --- The operations built on the requests -------------------------------------------

// Whether the device node exists; "bdDriverStat failure" when not.
bool HasBdChipDriver();
// Hands the calibration value to the driver (request 0xC0046209).
void BdSendNvPdetToKernel();
// Registers the process and the calling thread for the driver's signal.
void SendPidAndTidToKernel();
// Asks the driver to disable the chip: 0, 1 (refused), 1002 (no node) or
// 1014 (disabled, but no power-down callback to tell).
int DisableBdChip();

}  // namespace bspserv::bddrv

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_DRIVER_H
