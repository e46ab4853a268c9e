#ifndef BSPADAPTEE_SIM_SIM_COMMON_SPAWN_H
#define BSPADAPTEE_SIM_SIM_COMMON_SPAWN_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Starting a peer program (a simulator, a tool, the host simulator) as a
// process of its own, and writing it command lines: what PeerProcess
// (peer_process.h), the one way to run a peer, is built on.
namespace simcommon {

// A descriptor of this process that becomes descriptor `child` of the new one.
struct ChildFd {
    int parent;
    int child;
};

// Starts `program` (looked up on PATH when it has no slash) with `args`,
// behind the words of $BSPADAPTEE_EMULATOR when that is set: a cross build
// runs the Arm programs it starts under the emulator that runs it. The child
// gets the listed descriptors and an empty signal mask, whatever this
// thread blocks (hosts block SIGUSR1 and SIGUSR2; a peer starts clean).
// Returns the child's pid, or -1 with *error (when given) set to the spawn's
// error number.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<ChildFd>& fds, int* error = nullptr);

// How long a write to a peer (its stdin, its control socket) may wait for
// room: a peer that has stopped reading holds the writer no longer.
inline constexpr std::chrono::seconds kWriteLimit{5};
// Writes `bytes` whole to the stream socket fd, waiting for room up to
// kWriteLimit; no SIGPIPE when the peer has gone. False when the write
// fails or the time is up.
bool WriteAll(int fd, const std::string& bytes);
// The same for `line` and a line end.
bool WriteLine(int fd, const std::string& line);

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_SPAWN_H
