// tt-stack-sim: plays the TT protocol stack on the mapped "/dev/socket/tt_normal".
#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_path.h"
#include "sim/sim-common/sim_main.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"

namespace {

constexpr char kDefaultSocket[] = "/dev/socket/tt_normal";

void Usage(std::FILE* out, const char* self) {
    std::fprintf(out,
                 "usage: %s [--root DIR] [--socket PATH] [--script FILE] [--signal-pid PID]\n"
                 "          [-c 'command']... [--log] [--control FD]\n"
                 "Plays the TT protocol stack: answers every request frame with its type + 1.\n"
                 "  --root DIR        device root (sets BSPADAPTEE_ROOT)\n"
                 "  --socket PATH     listen on PATH as given (default: the mapped %s)\n"
                 "  --script FILE     run the script commands of FILE\n"
                 "  --signal-pid PID  send SIGUSR1 to PID once listening\n"
                 "  -c COMMAND        run one script command (may be repeated)\n"
                 "  --log             one line per frame in and out on stdout\n"
                 "  --control FD      read script commands from descriptor FD while serving,\n"
                 "                    one per line, answering \"ok\" or \"error: <reason>\";\n"
                 "                    \"sync\" answers once every frame sent has its --log\n"
                 "                    line out; end of input stops the simulator\n"
                 "Script commands and files run in the order given, before listening.\n"
                 "Commands: answer, answer-at, delay, split, close, send, send-long-header,\n"
                 "on-connect, signal-on-start, cp-test, log, keep-received, reset; see\n"
                 "README.md (installed under share/doc/bspadaptee/tt-stack-sim/).\n"
                 "Environment:\n"
                 "  BSPADAPTEE_ROOT   device root when --root is not given\n"
                 "Exit status: 0 stopped by SIGTERM, SIGINT or SIGHUP (or the end of the\n"
                 "control input); 1 cannot listen; 2 bad option, command or script.\n",
                 self, kDefaultSocket);
}

// Reads the next line of the control channel; false at its end or when
// `wake` becomes readable (the process is stopping).
bool ReadLine(int fd, int wake, std::string* pending, std::string* line) {
    // Buffered lines are served before the descriptor is touched again: if one read brings "log
    // on" and "sync" together, the second call returns "sync" without polling.
    for (;;) {
        const size_t end = pending->find('\n');
        if (end != std::string::npos) {
            line->assign(*pending, 0, end);
            pending->erase(0, end + 1);
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // Waits without a time limit. Any event on the wake descriptor wins over waiting input, so
        // a stop is not held up by a busy channel. A hang-up on the control side also ends the
        // wait, and the read below then reports the end.
        if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0 || fds[1].revents != 0) {
            return false;
        }
        char buf[512];
        const ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)));
        // End of input and read errors are treated alike. A last line without its newline stays in
        // the pending text and is never run.
        if (n <= 0) {
            return false;
        }
        pending->append(buf, static_cast<size_t>(n));
    }
}

// SIGPIPE is ignored, so a closed channel shows as a failed write.
bool WriteAll(int fd, const std::string& text) {
    return android::base::WriteFully(fd, text.data(), text.size());
}

// Serves the control channel; at its end the process stops as on SIGTERM.
void ServeControl(ttsim::StackSim* sim, int fd, int wake) {
    std::string pending;
    std::string line;
    while (ReadLine(fd, wake, &pending, &line)) {
        std::string reply = "ok\n";
        if (line == "sync") {
            // Handled here instead of being passed to Command, so that the "ok" is written only
            // after Sync has returned.
            sim->Sync();
        } else {
            std::string error;
            if (!sim->Command(line, &error)) {
                reply = "error: " + error + "\n";
            }
        }
        if (!WriteAll(fd, reply)) {
            break;
        }
    }
    // Sent to the whole process, where the stop signals are blocked, so the sigwait in main picks
    // it up. When main itself ended the loop through the wake pipe, it has already left sigwait
    // and the signal just stays pending.
    kill(getpid(), SIGTERM);
}

bool ParseFd(const char* text, int* fd) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Refuses an empty text, trailing characters as in "3x", negative numbers and anything above
    // 1048576, which also keeps the cast to int exact. On failure the caller's descriptor is left
    // unchanged.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) {
        return false;
    }
    *fd = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    int controlFd = -1;
    std::vector<simcommon::Step> steps;
    simcommon::OptionReader options(argc, argv);
    std::string value;
    while (options.Next()) {
        // An option whose value is missing matches no branch, so it ends in the usage text and
        // exit status 2 like an unknown one.
        if (options.TakeScriptOption(&steps) ||
            (options.Is("--socket") && options.Value(&socketPath))) {
            continue;
        }
        if (options.Is("--help") || options.Is("-h")) {
            Usage(stdout, argv[0]);
            return 0;
        } else if (options.Is("--signal-pid") && options.Value(&value)) {
            // Rewritten as a script command, so "--signal-pid 42" becomes "signal-on-start 42" and
            // keeps its place among the other steps.
            steps.push_back({simcommon::Step::Kind::kCommand, "signal-on-start " + value});
        } else if (options.Is("--control") && options.Value(&value)) {
            if (!ParseFd(value.c_str(), &controlFd)) {
                std::fprintf(stderr, "tt-stack-sim: --control needs a descriptor number\n");
                return 2;
            }
        } else {
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    // Done only after all options are read, because --root may come last and changes the root the
    // default path is mapped under. A path given with --socket is used unmapped.
    if (socketPath.empty()) {
        socketPath = bsp::platform::MapDevicePath(kDefaultSocket);
    }

    // Taken by sigwait below; blocked before the server thread exists so that
    // it inherits the mask.
    const sigset_t stopSignals = simcommon::BlockStopSignals();

    ttsim::StackSim sim;
    // The steps run before Start, so the scripted answers are in place when the first client
    // connects.
    if (!simcommon::RunSteps(sim, steps, "tt-stack-sim")) {
        return 2;
    }
    if (!sim.Start(socketPath)) {
        return 1;
    }
    std::fprintf(stderr, "tt-stack-sim: listening on %s\n", socketPath.c_str());

    // The control thread inherits the blocked stop signals.
    android::base::unique_fd control(controlFd);
    // Both pipe ends are owned here and stay open until the control thread has been joined; that
    // thread works on the bare descriptor numbers.
    android::base::unique_fd wakeRead;
    android::base::unique_fd wakeWrite;
    std::thread controller;
    // Without --control the descriptor is still -1, so no pipe or thread is made and only a signal
    // ends the process.
    if (control.ok()) {
        int wake[2];
        if (pipe2(wake, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "tt-stack-sim: pipe: %s\n", std::strerror(errno));
            return 1;
        }
        wakeRead.reset(wake[0]);
        wakeWrite.reset(wake[1]);
        controller = std::thread(ServeControl, &sim, control.get(), wakeRead.get());
    }

    int sig = 0;
    // sigwait returns an error number instead of setting errno. A stop signal that came during
    // start-up has stayed pending since it was blocked, so it is taken here at once.
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    if (controller.joinable()) {
        const char byte = 1;
        // The control thread may be sitting in poll with no input, and the join would then wait
        // forever. The byte is never read, so the wake descriptor stays readable; if the thread
        // has already ended, the byte does nothing.
        TEMP_FAILURE_RETRY(write(wakeWrite.get(), &byte, 1));
        controller.join();
    }
    // Comes after the join, so no control command can reach the simulator while it is stopping.
    sim.Stop();
    std::fprintf(stderr, "tt-stack-sim: stopped by signal %d\n", sig);
    return 0;
}
