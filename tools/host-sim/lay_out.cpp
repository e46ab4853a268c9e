/*
 * Builds a folder that acts as the device root for one kind of session and prints how to run a
 * host against it. The helpers share one Layout, which collects the report lines, the started
 * processes and a failure flag that stays set. The BD sessions also start two simulators that keep
 * running after a successful layout, while the other sessions only prepare files and folders. If a
 * layout fails, LayOutRoot signals the processes started so far to end.
 */
#include "tools/host-sim/lay_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "sim/sim-common/spawn.h"
#include "tools/host-sim/peer_paths.h"
#include "tools/host-sim/poll_until.h"
#include "tools/host-sim/run.h"
#include "tools/host-sim/sirocco_description.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;
using android::base::unique_fd;

// One limit for all the simulators of a session together, not for each of them.
constexpr int kReadyMs = 10000;

struct Layout {
    std::string dir;
    std::vector<std::string> made;  // one line each, for the report
    std::vector<pid_t> pids;
    // Cleared by a failed Write or Link and never set again, so a layout can make several entries
    // and test the flag once.
    bool ok = true;
};

bool Write(Layout& l, const std::string& devicePath, const std::string& content,
           const std::string& what) {
    std::error_code ec;
    // The strings are joined before the path is made: devicePath starts with "/", and the /
    // operator of fs::path would drop l.dir in front of an absolute path. With l.dir "/tmp/r",
    // "/dev/sirocco_spi" becomes "/tmp/r/dev/sirocco_spi".
    const fs::path path = fs::path(l.dir + devicePath);
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        std::fprintf(stderr, "bsp-host-sim: cannot write %s\n", path.c_str());
        l.ok = false;
        return false;
    }
    // substr(1) drops the leading slash, so the report shows paths relative to the root.
    l.made.push_back(devicePath.substr(1) + ": " + what);
    return true;
}

bool Link(Layout& l, const std::string& devicePath, const std::string& target) {
    std::error_code ec;
    const fs::path link = fs::path(l.dir + devicePath);
    fs::create_directories(link.parent_path(), ec);
    // A link from an earlier layout has to go first, because create_symlink fails if the name
    // exists. Removing a symlink leaves its target alone.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (ec) {
        std::fprintf(stderr, "bsp-host-sim: cannot link %s: %s\n", link.c_str(),
                     ec.message().c_str());
        l.ok = false;
        return false;
    }
    l.made.push_back(devicePath.substr(1) + " -> " + target);
    return true;
}

void Folder(Layout& l, const std::string& devicePath) {
    std::error_code ec;
    fs::create_directories(l.dir + devicePath, ec);
}

// A simulator detached from this program: its output in DIR/<name>.log, its
// stdin the given descriptor (or nothing).
pid_t Start(Layout& l, const char* name, const std::vector<std::string>& args, int in) {
    unique_fd log(open((l.dir + "/" + name + ".log").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Used as stdin when the caller has none to give: the simulator then reads end of file and
    // does not take input from this program's terminal.
    unique_fd none(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!log.ok() || !none.ok()) {
        std::fprintf(stderr, "bsp-host-sim: cannot open %s's log: %s\n", name, std::strerror(errno));
        return -1;
    }
    int error = 0;
    const pid_t pid = simcommon::SpawnProgram(
        PeerPath(name), args, {{in >= 0 ? in : none.get(), 0}, {log.get(), 1}, {log.get(), 2}},
        &error);
    if (pid < 0) {
        std::fprintf(stderr, "bsp-host-sim: %s could not start: %s\n", name, std::strerror(error));
        return -1;
    }
    // Recorded as soon as the process exists, so LayOutRoot can end it if a later part of the
    // layout fails.
    l.pids.push_back(pid);
    return pid;
}

// Until `ready` holds, or a simulator has ended (false at once), or the
// deadline.
template <class Ready>
bool WaitReady(const Layout& l, Ready ready) {
    bool ended = false;
    const auto readyOrEnded = [&] {
        // Readiness is tested before the processes, so a simulator found to have ended does not
        // undo a condition that already holds.
        if (ready()) return true;
        for (const pid_t pid : l.pids) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
            // Returning true then stops the polling early, and the flag turns that into a failure.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                return true;
            }
        }
        return false;
    };
    return PollUntil(readyOrEnded, kReadyMs, std::chrono::milliseconds(20)) && !ended;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The chip service, the driver and the service library, for both BD sessions.
int LayOutBd(Layout& l, bool factory) {
    Folder(l, "/data/vendor/gnss");
    Folder(l, "/mnt/vendor/persist/oryx_sat");
    Folder(l, "/dev/socket");
    Link(l, "/odm/lib64/libsmc-service.so", StandinPath("libsmc-service-main.so"));
    if (factory) {
        Write(l, "/properties/ro.runmode", "factory",
              "\"factory\": PreInit serves dev/socket/bd_factory");
    }
    // Tested before the first Start, so a root with missing entries starts no process.
    if (!l.ok) return kSetupFailed;
    const pid_t service = Start(l, "bd-service-sim", {"--root", l.dir}, -1);
    // The driver simulator takes commands on stdin until it ends: a named
    // pipe it holds open for reading and writing never ends it.
    const std::string commands = l.dir + "/bd-driver-sim.in";
    // mkfifo fails if the name exists, so the pipe of an earlier layout in the same folder is
    // removed first.
    unlink(commands.c_str());
    if (mkfifo(commands.c_str(), 0600) != 0) {
        std::fprintf(stderr, "bsp-host-sim: cannot make %s: %s\n", commands.c_str(),
                     std::strerror(errno));
        return kSetupFailed;
    }
    // On Linux, opening a pipe for both reading and writing does not wait for another side to open
    // it. The driver's stdin keeps both ends open after this descriptor closes on return.
    unique_fd in(open(commands.c_str(), O_RDWR | O_CLOEXEC));
    const pid_t driver =
        in.ok() ? Start(l, "bd-driver-sim", {"--socket", l.dir + "/dev/bd_chip"}, in.get()) : -1;
    if (service < 0 || driver < 0) return kPeerFailed;
    // The files appear at their own pace after the processes start, so success waits until both
    // paths exist; one alone is not enough.
    const bool ready = WaitReady(l, [&] {
        return Exists(l.dir + "/data/vendor/gnss/rsmc/lark_smc_rd") &&
               Exists(l.dir + "/dev/bd_chip");
    });
    if (!ready) {
        std::fprintf(stderr,
                     "bsp-host-sim: the simulators did not come up (see %s/bd-service-sim.log and "
                     "%s/bd-driver-sim.log)\n",
                     l.dir.c_str(), l.dir.c_str());
        return kPeerFailed;
    }
    l.made.push_back(
        "data/vendor/gnss/rsmc/fengeo_cmd, lark_smc_wr, lark_smc_rd: bd-service-sim, pid " +
        std::to_string(service) + " (its log: bd-service-sim.log)");
    l.made.push_back("dev/bd_chip: bd-driver-sim, pid " + std::to_string(driver) +
                     " (its log: bd-driver-sim.log; commands such as 'raise process' go to "
                     "bd-driver-sim.in)");
    return kPassed;
}

int LayOutSirocco(Layout& l) {
    // The results are not tested one by one: each failure prints its own message and clears l.ok,
    // so a single run reports all the entries that could not be made.
    Write(l, "/dev/sirocco_spi", "", "the SPI node");
    Write(l, "/odm/firmware/Sirocco.xml", SiroccoChipDescription(),
          "the chip description, every function listed");
    Write(l, "/odm/firmware/Sirocco.bin", "", "the firmware image (the stand-in reads none)");
    Write(l, "/thicket/control", "# answer, text and fire directives (sim/thicket/README.md)\n",
          "the stand-in libraries' control file; their calls go to thicket/calls");
    Link(l, "/odm/lib64/libthicket.so", StandinPath("libthicket.so"));
    Link(l, "/odm/lib64/libthicketdl.so", StandinPath("libthicketdl.so"));
    return l.ok ? kPassed : kSetupFailed;
}

int LayOutTt(Layout& l) {
    Folder(l, "/dev/socket");
    Folder(l, "/properties");
    l.made.push_back(
        "dev/socket/, properties/: the stack's socket and the start property go there");
    return kPassed;
}

}  // namespace

int LayOutRoot(const std::string& dir, const std::string& session) {
    Layout l;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path absolute = fs::absolute(dir, ec);
    // The host may be started from another directory, so the printed path has to be absolute. From
    // /tmp, "./a/../b" becomes "/tmp/b". If the current directory cannot be determined, the path
    // is used as given.
    l.dir = ec ? dir : absolute.lexically_normal().string();
    // Covers the errors ignored above: what counts is whether the folder is there, whether it was
    // just made or existed before.
    if (!fs::is_directory(l.dir, ec)) {
        std::fprintf(stderr, "bsp-host-sim: cannot make the folder %s\n", dir.c_str());
        return kSetupFailed;
    }
    int status = kPassed;
    if (session == "tt") {
        status = LayOutTt(l);
    } else if (session == "bd" || session == "bd-factory") {
        status = LayOutBd(l, session == "bd-factory");
    } else if (session == "sirocco") {
        status = LayOutSirocco(l);
    } else {
        return UsageError("--lay-out-root needs one session: tt, bd, bd-factory or sirocco");
    }
    std::string pids;
    // Joined by single spaces, such as "101 102", so the same text serves the pid file and the
    // printed kill command.
    for (const pid_t pid : l.pids) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    if (!pids.empty()) {
        std::ofstream(l.dir + "/simulators.pid") << pids << "\n";
    }
    if (status != kPassed) {
        // The layouts return on failure without cleaning up, so their simulators are told to end
        // here, whichever step failed.
        for (const pid_t pid : l.pids) kill(pid, SIGTERM);
        return status;
    }
    std::printf("device root for the %s session: %s\n", session.c_str(), l.dir.c_str());
    for (const std::string& line : l.made) std::printf("  %s\n", line.c_str());
    std::printf("run a host against it with\n  export BSPADAPTEE_ROOT=%s\n", l.dir.c_str());
    if (session == "tt") {
        std::printf(
            "and play the platform's part: once the host has set "
            "properties/vendor.ttprotocol_start_prop to 1, start\n  %s --root %s --signal-pid "
            "<the host's pid>\n(docs/HOST.md, \"Trying it without a phone\")\n",
            PeerPath("tt-stack-sim").c_str(), l.dir.c_str());
    } else if (session == "bd-factory") {
        std::printf(
            "and, once the host's PreInit has run, the factory tool:\n  %s --root %s start\n",
            PeerPath("bd-factory").c_str(), l.dir.c_str());
    }
    if (!pids.empty()) {
        std::printf("stop the simulators with\n  kill %s\n(their pids are in %s/simulators.pid)\n",
                    pids.c_str(), l.dir.c_str());
    } else {
        std::printf("nothing runs: remove the folder when done\n");
    }
    std::fflush(stdout);
    return kPassed;
}

}  // namespace hostsim
