// RF front-end status reports and the power-off diagnostic event.
#include "adaptee/bd/bd_rffe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "adaptee/bd/bd_driver.h"
#include "adaptee/bd/bd_parse.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_result.h"
#include "common/device_access.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"
#include "platform/ftr/fenview.h"

namespace bspserv::bdrffe {
namespace {

using bsp::log::kTagBD;

constexpr int kRffePoweredOff = 1;
constexpr int kPowerOffEvent = 938009200;
constexpr int kValueBufSize = 128;
constexpr char kBatteryCapacity[] = "/sys/class/power_supply/battery/capacity";
constexpr char kBatteryTemp[] = "/sys/class/power_supply/battery/temp";
constexpr char kThermalZone[] = "/sys/class/thermal/thermal_zone";
constexpr char kDcxoZone[] = "dcxo_0";
// Holds one decimal number, the power-offs recorded so far; it is rewritten whole at each record.
constexpr char kAccessCount[] = "/data/vendor/bdchipset/accessinfo.txt";

// The first line of a file without its line end; false when it cannot be
// opened. An empty file gives an empty line.
bool FirstLine(const char* path, char* buf, size_t size) {
    bsp::dev::unique_file f = bsp::dev::FOpen(path, "r");
    if (f == nullptr) return false;
    buf[0] = '\0';
    // fgets leaves no dependable text after a read error, so the buffer is emptied again here.
    if (fgets(buf, static_cast<int>(size), f.get()) == nullptr) buf[0] = '\0';
    // Without a line end strcspn gives the text's length, and the write lands on the zero byte
    // already there. The zone search needs the line end gone, since it compares the whole line.
    buf[std::strcspn(buf, "\r\n")] = '\0';
    return true;
}

// One figure of the event: isFloat chooses whether f or i is sent, and the other stays 0 unread.
struct EventEntry {
    const char* key;
    bool isFloat;
    int i;
    float f;
};

}  // namespace

int GetRffeStatus() {
    bddrv::RffeStatusArg arg{0};
    if (bddrv::Call<bddrv::Req::kRffeStatus>(&arg, {ANDROID_LOG_ERROR, "IOCTL failed"}) !=
        bddrv::Outcome::kDone) {
        return -1;
    }
    BSP_LOGI(kTagBD, "get rffe status %d", arg.status);
    return arg.status;
}

// Any negative status ends the report before the record and the callback. A status of 1 makes a
// record on every report, and what happens to that record does not change the result returned.
int BdRffeStatRptHandle() {
    BSP_LOGI(kTagBD, "BdRffeStatRptHandle enter");
    const int status = GetRffeStatus();
    if (status < 0) {
        BSP_LOGE(kTagBD, "illegal rffe status: %d", status);
        return BSP_ERR_FAILED;
    }
    if (status == kRffePoweredOff) {
        BSP_LOGI(kTagBD, "BdRffeStatRptHandle power off, get record");
        DmdPowerOffRecord();
    }
    // The pointer is loaded once, so the one tested for null is the one called, even if the shared
    // callback is replaced meanwhile.
    const BDRffeStatusFn fn = bdstate::Shared().rffeStatus.load();
    if (fn == nullptr) {
        BSP_LOGE(kTagBD, "%s is null", "BdRffeStatRptHandle");
        return BSP_ERR_NULL_PTR;
    }
    return fn(status);
}

// Gathers the host's own readings, raises the stored count, then asks the driver for its record
// and sends both as one event. The count is written before the driver is asked, so a power-off
// whose driver record cannot be had is still counted, though no event goes out.
void DmdPowerOffRecord() {
    BSP_LOGD(kTagBD, "DmdPowerOffRecord enter");
    const int capacity = GetBatteryCapacity();
    const int batteryTemp = GetBatteryTemp();
    const int ambientTemp = GetAmbientTemp();
    const int previous = ReadAccessCount();
    // Stops at INT_MAX, since adding one there would overflow a signed int; 41 becomes 42, and
    // INT_MAX stays as it is.
    const int count = previous < INT_MAX ? previous + 1 : INT_MAX;
    WriteAccessCount(count);
    BSP_LOGI(kTagBD,
             "current batteryCapacity= %d, getBatteryTemp= %d, getAmbientTemp= %d, accessCount= %d",
             capacity, batteryTemp, ambientTemp, count);

    bddrv::BdDmdRecord r{};
    if (bddrv::Call<bddrv::Req::kDmdRecord>(&r, {ANDROID_LOG_ERROR, "send DMDFTR info failed"}) !=
        bddrv::Outcome::kDone) {
        return;
    }
    const bdparse::PowerOffFigures fig = bdparse::ComputePowerOffFigures(r);

    // The event's entries, in the order they are put.
    const EventEntry entries[] = {
        {"usage_count", false, count, 0},         {"vdet", false, r.vdet, 0},
        {"battery_capacity", false, capacity, 0}, {"battery_temp", false, batteryTemp, 0},
        {"ambient_temp", false, ambientTemp, 0},  {"lrx_min", true, 0, fig.lrxMin},
        {"lrx_max", true, 0, fig.lrxMax},         {"lrx_avg", true, 0, fig.lrxAvg},
        {"srx_min", true, 0, fig.srxMin},         {"srx_max", true, 0, fig.srxMax},
        {"srx_avg", true, 0, fig.srxAvg},
    };
    FenEvent event(kPowerOffEvent);
    // The kind given here must suit the entry: a float figure marked as int would be sent as the 0
    // in its i field.
    for (const EventEntry& e : entries) {
        if (e.isFloat) {
            event.PutFloat(e.key, e.f);
        } else {
            event.PutInt(e.key, e.i);
        }
    }
    FenView::Report(event);
    BSP_LOGI(kTagBD,
             "send dmd done, vdet= %d, lrx_min= %f, lrx_max= %f, lrx_avg= %f, srx_min= %f, "
             "srx_max= %f, srx_avg= %f",
             r.vdet, static_cast<double>(fig.lrxMin), static_cast<double>(fig.lrxMax),
             static_cast<double>(fig.lrxAvg), static_cast<double>(fig.srxMin),
             static_cast<double>(fig.srxMax), static_cast<double>(fig.srxAvg));
}

// Unlike FirstLine, this leaves the line end in buf and treats an empty file as a failure. At most
// size - 1 characters are taken, the last byte being kept for the terminator.
int GetConfigValue(const char* path, char* buf, int size) {
    if (path == nullptr || buf == nullptr || size < 1) return -EINVAL;
    bsp::dev::unique_file f = bsp::dev::FOpen(path, "r");
    if (f == nullptr) {
        BSP_LOGD(kTagBD, "open file %s failed", path);
        BSP_LOGE(kTagBD, "open file failed");
        return -ENOENT;
    }
    if (fgets(buf, size, f.get()) == nullptr) {
        BSP_LOGD(kTagBD, "get file %s value failed", path);
        BSP_LOGE(kTagBD, "get file value failed");
        return -ENOEXEC;
    }
    return 0;
}

int GetBatteryCapacity() {
    char buf[kValueBufSize] = {};
    if (GetConfigValue(kBatteryCapacity, buf, sizeof(buf)) != 0) {
        BSP_LOGE(kTagBD, "get battery capacity failed");
        return BSP_ERR_BATTERY;
    }
    const int capacity = bsp::text::LeadingInt(buf);
    BSP_LOGD(kTagBD, "Battery capacity is %d", capacity);
    return capacity;
}

// The division drops the fraction toward zero: 315 gives 31, and -15 gives -1. When the file gives
// no line, BSP_ERR_BATTERY is returned in place of a temperature.
int GetBatteryTemp() {
    char buf[kValueBufSize] = {};
    if (GetConfigValue(kBatteryTemp, buf, sizeof(buf)) != 0) {
        BSP_LOGE(kTagBD, "get battery temperature failed");
        return BSP_ERR_BATTERY;
    }
    // Tenths of a degree.
    const int temp = bsp::text::LeadingInt(buf) / 10;
    BSP_LOGD(kTagBD, "Battery temperature is %d", temp);
    return temp;
}

// Tries thermal_zone0, thermal_zone1 and so on until a zone's type is "dcxo_0", then reads that
// zone's temp. The first type file that cannot be opened ends the search with 0, so the zones are
// taken to be numbered without gaps. A reading of 42500 gives 42.
int GetAmbientTemp() {
    for (unsigned zone = 0;; ++zone) {
        // Room for the longest path: 31 characters of prefix, up to 10 digits, 5 for "/type" or
        // "/temp", and the zero byte make 47.
        char path[96] = {};
        char line[kValueBufSize] = {};
        bsp::SprintfS(path, sizeof(path), "%s%u/type", kThermalZone, zone);
        if (!FirstLine(path, line, sizeof(line))) {
            BSP_LOGE(kTagBD, "End loop, not finding dcxo_0");
            return 0;
        }
        if (std::strcmp(line, kDcxoZone) != 0) continue;
        bsp::SprintfS(path, sizeof(path), "%s%u/temp", kThermalZone, zone);
        // From here line holds the temperature text instead of the type. If it cannot be opened,
        // the search goes on to the next zone rather than giving up.
        if (!FirstLine(path, line, sizeof(line))) {
            BSP_LOGE(kTagBD, "open file failed when get ambient temperature");
            continue;
        }
        // Thousandths of a degree.
        const int temp = bsp::text::LeadingInt(line) / 1000;
        BSP_LOGD(kTagBD, "Ambient temperature is %d", temp);
        return temp;
    }
}

// A file that is missing or empty counts as 0, so the first record made on a device is number 1.
int ReadAccessCount() {
    BSP_LOGD(kTagBD, "readAccessCount enter");
    bsp::dev::unique_file f = bsp::dev::FOpen(kAccessCount, "r");
    if (f == nullptr) {
        BSP_LOGE(kTagBD, "readAccessCount can not open file");
        return 0;
    }
    // The number may follow blank lines: read a block, not a line.
    char buf[kValueBufSize] = {};
    // One byte less than the buffer is read, because fread adds no terminator; the zero left by
    // the initialiser ends the text.
    if (std::fread(buf, 1, sizeof(buf) - 1, f.get()) == 0) return 0;
    return bsp::text::LeadingInt(buf);
}

// Opening with "w" empties the file first, so a shorter number leaves no digits of a longer one
// behind. If the open fails, the count is only logged as unwritten and the caller goes on.
void WriteAccessCount(int count) {
    BSP_LOGD(kTagBD, "writeAccessCount enter");
    bsp::dev::unique_file f = bsp::dev::FOpen(kAccessCount, "w");
    if (f == nullptr) {
        BSP_LOGE(kTagBD, "writeAccessCount can not open file");
        return;
    }
    std::fprintf(f.get(), "%d", count);
    // Closing here, not at the end of the scope, flushes the buffered number to the file before
    // the log line below.
    f.reset();
    BSP_LOGD(kTagBD, "writeAccessCount write success");
}

}  // namespace bspserv::bdrffe
