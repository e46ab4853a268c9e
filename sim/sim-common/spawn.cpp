/*
 * Joins emulator words, program and arguments into one argument list, spawns it with the chosen
 * descriptors, and writes to peers under a time limit. Reaping the child is left to the caller.
 */
#include "sim/sim-common/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/fd_wait.h"

extern char** environ;

namespace simcommon {

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<ChildFd>& fds, int* error) {
    std::vector<std::string> all;
    if (const char* emulator = std::getenv("BSPADAPTEE_EMULATOR"); emulator != nullptr) {
        // Split at white space, with no quoting: "emu -L /x" gives three words, and emu becomes
        // argv[0]. A blank value gives none, and the program itself comes first.
        std::istringstream words(emulator);
        for (std::string w; words >> w;) {
            all.push_back(w);
        }
    }
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (auto& a : all) {
        // Points into the strings of `all`, which must stay unchanged until the spawn is done.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const ChildFd& fd : fds) {
        // The copy made by dup2 does not inherit close-on-exec, so a close-on-exec descriptor
        // reaches the program under its new number.
        posix_spawn_file_actions_adddup2(&actions, fd.parent, fd.child);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != nullptr) {
        *error = rc;
    }
    return rc == 0 ? pid : -1;
}

bool WriteAll(int fd, const std::string& bytes) {
    return bsp::SendAllWithin(fd, bytes.data(), bytes.size(), bsp::Deadline::After(kWriteLimit));
}

bool WriteLine(int fd, const std::string& line) {
    return WriteAll(fd, line + "\n");
}

}  // namespace simcommon
