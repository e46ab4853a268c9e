// bd-driver-sim: the BD chip driver as a process of its own.
//
//   bd-driver-sim [--socket PATH]
//
// Listens at PATH (default: "/dev/bd_chip" under $BSPADAPTEE_ROOT), prints
// "listening PATH", then one line per request it answers:
//
//   request 0xC004620A result 0 error 0 arg 39300000...   (argument bytes in hex)
//
// and takes commands on stdin, one per line:
//
//   status N                set the RF front-end status
//   gpio INDEX STATUS EXTRA add or set a GPIO line
//   counters W0 ... W8      the nine power-off counters
//   disable N               the answer to the disable request
//   fail 0xNUMBER ERRNO     fail every request with that number; "fail 0 0" fails none
//   raise process|thread    SIGUSR2 at the registered process or thread ("raised" or "raise
//   failed") quit
//
// Exits 0 on "quit" or the end of stdin (and on --help), 2 for a bad option or
// when it cannot listen.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/device_path.h"
#include "sim/bd-driver-sim/driver_sim.h"
#include "sim/sim-common/script_lexer.h"

namespace {

std::mutex g_out;

void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Describe(const bdsim::Request& r) {
    char head[96];
    std::snprintf(head, sizeof(head), "request 0x%08X result %d error %d arg ", r.number, r.result,
                  r.error);
    std::string line = head;
    for (uint8_t b : r.arg) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", b);
        line += hex;
    }
    return line;
}

// Decimal or 0x hex; the unsigned spelling of a negative number is taken too.
bool ParseInt32(std::istringstream& in, int32_t* out) {
    std::string word;
    long long v = 0;
    if (!(in >> word) || !simcommon::ParseInteger(word, 0, INT32_MIN, UINT32_MAX, &v)) {
        return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// One command line; false for "quit".
bool Command(bdsim::DriverSim& sim, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd)) return true;
    bool ok = true;
    if (cmd == "quit") {
        return false;
    } else if (cmd == "status") {
        int32_t v = 0;
        ok = ParseInt32(in, &v);
        if (ok) sim.SetRffeStatus(v);
    } else if (cmd == "gpio") {
        int32_t idx = 0, status = 0, extra = 0;
        ok = ParseInt32(in, &idx) && ParseInt32(in, &status) && ParseInt32(in, &extra);
        if (ok) sim.SetGpio(idx, status, extra);
    } else if (cmd == "counters") {
        std::array<int32_t, 9> words{};
        for (int32_t& w : words) ok = ok && ParseInt32(in, &w);
        if (ok) sim.SetCounters(words);
    } else if (cmd == "disable") {
        int32_t v = 0;
        ok = ParseInt32(in, &v);
        if (ok) sim.SetDisableAnswer(v);
    } else if (cmd == "fail") {
        int32_t number = 0, err = 0;
        ok = ParseInt32(in, &number) && ParseInt32(in, &err) && err >= 0;
        if (ok) sim.FailRequest(static_cast<uint32_t>(number), err);
    } else if (cmd == "raise") {
        std::string target;
        in >> target;
        if (target == "process" || target == "thread") {
            const bool raised =
                sim.RaiseSignal(target == "process" ? bdsim::DriverSim::Target::kProcess
                                                    : bdsim::DriverSim::Target::kThread);
            Print(raised ? "raised" : "raise failed");
            return true;
        }
        ok = false;
    } else {
        ok = false;
    }
    Print(ok ? "ok" : "bad command: " + line);
    return true;
}

}  // namespace

constexpr char kUsage[] =
    "usage: bd-driver-sim [--socket PATH]\n"
    "Plays the BD chip driver: listens at PATH (default: /dev/bd_chip under\n"
    "$BSPADAPTEE_ROOT), prints \"listening PATH\", then one line per request it\n"
    "answers (\"request 0x... result R error E arg HEX\").\n"
    "Commands on stdin, one per line:\n"
    "  status N                 the RF front-end status\n"
    "  gpio INDEX STATUS EXTRA  add or set a GPIO line\n"
    "  counters W0 ... W8       the nine power-off counters\n"
    "  disable N                the answer to the disable request\n"
    "  fail 0xNUMBER ERRNO      fail every request with that number (\"fail 0 0\": none)\n"
    "  raise process|thread     SIGUSR2 at the registered process or thread\n"
    "  quit\n"
    "Exit status: 0 on quit or the end of stdin, 2 for a bad option or when it\n"
    "cannot listen.\n";

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string path = bsp::platform::MapDevicePath("/dev/bd_chip");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    bdsim::DriverSim sim;
    sim.SetObserver([](const bdsim::Request& r) { Print(Describe(r)); });
    if (!sim.Start(path)) {
        std::fprintf(stderr, "bd-driver-sim: cannot listen at %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    Print("listening " + path);
    for (std::string line; std::getline(std::cin, line);) {
        if (!Command(sim, line)) break;
    }
    sim.Stop();
    return 0;
}
