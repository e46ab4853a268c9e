// Input: what a factory client sends, as a list of reads: each a length
// byte and that many bytes (cut to the 199 bytes one read takes), the first
// being the command code. Every read is dispatched as HandleClient does,
// with the answers going to a socket pair that is drained after each, and
// its text also goes to every parser of the factory commands and the chip's
// answers. NV commands work on a file under a device root of this process;
// the chip pipes and the driver are not there, so those commands fail at
// once. The library's clocks are simulated and move a second on every
// reading, so its pauses (the burst's forward, a diagnostic start's) pass
// without sleeping.
#include <android-base/unique_fd.h>
#include <sys/socket.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "adaptee/bd/bd_factory.h"
#include "adaptee/bd/bd_parse.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"
#include "platform/bsp_clock.h"

namespace {

using namespace bspserv::bdparse;

void Drain(int fd) {
    char sink[1024];
    while (recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
}

void StartSimulatedTime() {
    static const bool started = [] {
        bsp::platform::simtime::Start(0, 1700000000LL * 1000000000LL);
        bsp::platform::simtime::SetStepPerRead(1000000000LL);
        return true;
    }();
    (void)started;
}

bool Terminated(const char* text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

// Every parser on one text, with the properties each keeps.
void Parse(std::string_view text) {
    std::string_view fields[kMaxFields];
    const int n = SplitFields(text, fields, kMaxFields);
    FUZZ_CHECK(n >= 0 && n <= kMaxFields);
    for (int i = 0; i < n; ++i) {
        FUZZ_CHECK(!fields[i].empty() && fields[i].find(',') == std::string_view::npos);
        FUZZ_CHECK(fields[i].data() >= text.data() &&
                   fields[i].data() + fields[i].size() <= text.data() + text.size());
    }

    NvWrite w;
    if (ParseNvWrite(text, &w)) {
        FUZZ_CHECK(Terminated(w.itemName, sizeof(w.itemName)));
        FUZZ_CHECK(w.record.parity == 0);
        // In range exactly when each value is what its field holds: a value
        // cut to its field is never passed for the one the tool sent.
        FUZZ_CHECK(n == 9);
        const bool same =
            LeadingInt(fields[3]) == w.record.vaild && LeadingInt(fields[4]) == w.record.upc1 &&
            LeadingInt(fields[5]) == w.record.upc && LeadingInt(fields[6]) == w.record.foVaild &&
            LeadingInt(fields[7]) == w.record.initFo && LeadingInt(fields[8]) == w.record.voc;
        FUZZ_CHECK(w.inRange == same);
    }
    NvRead r;
    if (ParseNvRead(text, &r)) FUZZ_CHECK(Terminated(r.itemName, sizeof(r.itemName)));

    char gpio[10];
    FormatGpioItem(ParseGpioRead(text), gpio, sizeof(gpio));
    FUZZ_CHECK(Terminated(gpio, sizeof(gpio)));
    bspserv::bddrv::BdGpioItem item{};
    if (ParseGpioWrite(text, &item)) FUZZ_CHECK(item.gpio_extra == 0);

    const Pdet pdet = ParsePdet(text, static_cast<int16_t>(text.size()));
    FUZZ_CHECK(pdet.verdict != Pdet::kValue || n >= 2);
    const Cn0 cn0 = ParseCn0(text);
    FUZZ_CHECK(cn0.verdict != Cn0::kValue || text.find("$SMSRX,OK,1") != std::string_view::npos);
}

// The driver's counters from the input's bytes.
void Figures(const uint8_t* data, size_t size) {
    bspserv::bddrv::BdDmdRecord record{};
    std::memcpy(&record, data, size < sizeof(record) ? size : sizeof(record));
    const PowerOffFigures f = ComputePowerOffFigures(record);
    for (const float v : {f.lrxMin, f.lrxMax, f.lrxAvg, f.srxMin, f.srxMax, f.srxAvg}) {
        // Whole numbers, each within an int's range divided by 100.
        FUZZ_CHECK(v == std::trunc(v) && std::fabs(v) <= 2147483648.0f / 100 + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bspfuzz::DeviceRoot({"/mnt/vendor/persist/oryx_sat"});
    StartSimulatedTime();
    Figures(data, size);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    android::base::unique_fd tool(fds[0]);
    android::base::unique_fd server(fds[1]);
    size_t pos = 0;
    while (pos < size) {
        size_t len = data[pos++];
        if (len == 0) continue;
        len = len < size - pos ? len : size - pos;
        char buf[bspserv::bdfactory::kReceiveBuffer] = {};
        const size_t n =
            len < bspserv::bdfactory::kMaxCommand ? len : bspserv::bdfactory::kMaxCommand;
        std::memcpy(buf, data + pos, n);
        pos += len;
        if (n == 0) continue;
        Parse(std::string_view(buf + 1, n - 1));
        bspserv::bdfactory::Dispatch(buf, server.get());
        Drain(tool.get());
    }
    return 0;
}
