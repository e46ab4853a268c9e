// bd-service-sim: plays the BD chip service behind the mapped
// "/data/vendor/gnss/rsmc/" pipes.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/device_access.h"
#include "sim/bd-service-sim/service_sim.h"
#include "sim/sim-common/sim_main.h"

namespace {

// Goes through Resolve before use; only --dir is taken literally.
constexpr char kPipeDir[] = "/data/vendor/gnss/rsmc";

void Usage(std::FILE* to, const char* self) {
    std::fprintf(to,
                 "usage: %s [--root DIR] [--dir DIR] [--script FILE] [-c 'command']...\n"
                 "          [--log] [--stdin] [--remove]\n"
                 "  --root DIR     device root (sets BSPADAPTEE_ROOT)\n"
                 "  --dir DIR      make the pipes in DIR as given (default: the mapped %s)\n"
                 "  --script FILE  run the script commands of FILE\n"
                 "  -c COMMAND     run one script command (may be repeated)\n"
                 "  --log          one line per sentence and pipe event on stdout\n"
                 "  --stdin        also read script commands from stdin while running\n"
                 "  --remove       remove the pipes and exit\n"
                 "Script commands and files run in the order given. See README.md.\n"
                 "Environment: BSPADAPTEE_ROOT, the device root (--root sets it).\n"
                 "Exit status: 0 stopped by SIGTERM, SIGINT or SIGHUP (or --remove done),\n"
                 "1 when the pipes cannot be made or removed, 2 for a bad option or script.\n",
                 self, kPipeDir);
}

// Splits the bytes read from stdin into lines and runs each as a command.
void RunStdinLines(bdsim::ServiceSim& sim, std::string* pending, const char* data, size_t n) {
    pending->append(data, n);
    size_t start = 0;
    for (size_t nl; (nl = pending->find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = pending->substr(start, nl - start);
        std::string error;
        // A bad command is reported and the next line still runs, unlike a bad step from the
        // command line, which ends the program.
        if (!sim.Command(line, &error)) {
            std::fprintf(stderr, "bd-service-sim: stdin: %s: %s\n", line.c_str(), error.c_str());
        }
    }
    // Drops all finished lines in one go; start is just past the last newline, or 0 if there was
    // none.
    pending->erase(0, start);
}

}  // namespace

// Steps are only collected while options are read, and run later in the order given.
int main(int argc, char** argv) {
    std::string dir;
    bool readStdin = false;
    bool removeOnly = false;
    std::vector<simcommon::Step> steps;
    simcommon::OptionReader options(argc, argv);
    while (options.Next()) {
        // If --dir has no value to take, the condition is false and the option falls through to
        // the usage text and status 2.
        if (options.TakeScriptOption(&steps) || (options.Is("--dir") && options.Value(&dir))) {
            continue;
        }
        if (options.Is("--stdin")) {
            readStdin = true;
        } else if (options.Is("--remove")) {
            removeOnly = true;
        } else if (options.Is("--help") || options.Is("-h")) {
            Usage(stdout, argv[0]);
            return 0;
        } else {
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    // Resolved after the last option, so that a --root anywhere on the command line counts.
    if (dir.empty()) {
        dir = bsp::dev::Resolve(kPipeDir);
    }
    // Leaves before any step runs or any pipe is made.
    if (removeOnly) {
        return bdsim::RemovePipes(dir) ? 0 : 1;
    }

    // Taken through a signalfd; blocked before the server thread exists so
    // that it inherits the mask. The simulator holds both ends of every
    // pipe, so SIGPIPE cannot come from them; ignore it all the same.
    const sigset_t stopSignals = simcommon::BlockStopSignals();
    // The signals must already be blocked here: a signalfd does not stop an unblocked signal from
    // taking its default action.
    android::base::unique_fd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!signals.ok()) {
        std::perror("bd-service-sim: signalfd");
        return 1;
    }

    bdsim::ServiceSim sim;
    // Runs before Start, so the rules are in place when the first sentence arrives, and a bad
    // script ends with status 2 before Start is asked for any pipes.
    if (!simcommon::RunSteps(sim, steps, "bd-service-sim")) return 2;
    std::string error;
    if (!sim.Start(dir, &error)) {
        std::fprintf(stderr, "bd-service-sim: %s\n", error.c_str());
        return 1;
    }
    // Status messages go to stderr, which leaves stdout to the --log lines.
    std::fprintf(stderr, "bd-service-sim: pipes ready in %s\n", dir.c_str());

    std::string pending;
    int sig = 0;
    while (sig == 0) {
        // poll skips a negative descriptor and sets its revents to 0, so without --stdin, or after
        // its end, only the signals are watched.
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {readStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted poll is retried; any other error leaves the loop with sig still 0.
        if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0) break;
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (TEMP_FAILURE_RETRY(read(signals.get(), &info, sizeof(info))) ==
                static_cast<ssize_t>(sizeof(info))) {
                sig = static_cast<int>(info.ssi_signo);
            }
        }
        // A closed pipe may report POLLHUP without POLLIN. It has to be read as well, so that the
        // end is seen and stdin dropped; otherwise poll would return at once, over and over.
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[512];
            const ssize_t n = TEMP_FAILURE_RETRY(read(STDIN_FILENO, buf, sizeof(buf)));
            if (n <= 0) {
                readStdin = false;  // end of the commands; keep serving
            } else {
                RunStdinLines(sim, &pending, buf, static_cast<size_t>(n));
            }
        }
    }
    // Reached with the stop signals still blocked, so a second one cannot cut the shutdown short.
    sim.Stop();
    std::fprintf(stderr, "bd-service-sim: stopped by signal %d\n", sig);
    return 0;
}
