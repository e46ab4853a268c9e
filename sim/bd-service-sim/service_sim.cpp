/*
 * Serves the named pipes from one thread: it polls the two sentence pipes, decodes what arrives,
 * picks reply items from the newest matching rule or the default vocabulary, and writes the
 * answers to the third pipe. Script commands come from other threads. Settings change at once
 * under the mutex, while close, remove, send and mark are queued and an eventfd wakes the server
 * thread to run them. Start sets up the pipe ends and decoders before the thread exists and Stop
 * closes the ends after joining it, so neither needs the lock.
 */
#include "sim/bd-service-sim/service_sim.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"
#include "sim/bd-service-sim/answers.h"
#include "sim/bd-service-sim/script.h"
#include "sim/bd-service-sim/sentence_codec.h"
#include "sim/bd-service-sim/wire_log.h"
#include "sim/sim-common/script_lexer.h"

namespace bdsim {
namespace {

using android::base::unique_fd;

struct Rule {
    std::string match;
    bool prefix = false;
    bool anyPipe = true;
    Pipe from = Pipe::kWr;
    std::vector<ReplyItem> items;
    // Uses left. Pick counts down positive values only, so -1 means the rule stays until a reset.
    int times = -1;
};

// With prefix set, a match of "$SMENB,0" takes "$SMENB,0,1". A sentence shorter than the match
// does not fit, and an empty match fits every sentence.
bool RuleMatches(const Rule& rule, Pipe from, const std::string& sentence) {
    if (!rule.anyPipe && rule.from != from) return false;
    if (rule.prefix) return sentence.compare(0, rule.match.size(), rule.match) == 0;
    return sentence == rule.match;
}

// lstat does not follow links, so a symbolic link to a pipe does not count as one.
bool IsFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void PrintLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    // Flushed line by line, because stdout is block-buffered when it is not a terminal and a
    // waiting reader would see the line late.
    std::fflush(stdout);
}

}  // namespace

bool RemovePipes(const std::string& dir) {
    bool ok = true;
    for (size_t i = 0; i < kPipeCount; ++i) {
        const std::string path = dir + "/" + PipeName(static_cast<Pipe>(i));
        // A pipe that vanished between the check and the unlink counts as removed. After a failure
        // the loop goes on, so the other pipes are still tried.
        if (IsFifo(path) && unlink(path.c_str()) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}

struct ServiceSim::Impl {
    // Script state, set by Command from any thread, read by the server.
    bsp::Mutex mu;
    std::vector<Rule> rules GUARDED_BY(mu);  // newest first
    uint32_t delayMs GUARDED_BY(mu) = 0;
    ChipPipes chipPipes GUARDED_BY(mu) = ChipPipes::kAtStart;
    uint32_t chipPipesAfterMs GUARDED_BY(mu) = 0;
    bool log GUARDED_BY(mu) = false;
    // close, remove and send commands, for the server thread to run.
    std::vector<ScriptCommand> actions GUARDED_BY(mu);

    std::atomic<bool> stopping{false};
    std::condition_variable sleeper;  // waits on mu.Native()
    unique_fd wake;                   // eventfd: actions queued or stopping
    std::thread thread;

    // Owned by the server thread once it runs.
    std::string dir;
    std::array<unique_fd, kPipeCount> ends;
    // Indexed by the pipe's own value, so kCmd and kWr must stay 0 and 1; the answer pipe has no
    // decoder.
    std::array<SentenceDecoder, 2> decoders;  // kCmd, kWr

    std::string PathOf(Pipe p) const { return dir + "/" + PipeName(p); }
    unique_fd& End(Pipe p) { return ends[static_cast<size_t>(p)]; }

    bool Logging() {
        bsp::MutexGuard lock(mu);
        return log;
    }

    // Takes mu through Logging, so it must not be called with mu held.
    void Note(const std::string& line) {
        if (Logging()) PrintLine(line);
    }

    // Waits ms; false when the simulator stops meanwhile.
    bool Sleep(uint32_t ms) {
        if (ms == 0) return !stopping;
        bsp::MutexGuard lock(mu);
        // The wait gives up mu, so Command can still get in during a long pause. Stop ends the
        // wait early through the predicate.
        sleeper.wait_for(lock.Native(), std::chrono::milliseconds(ms),
                         [this] { return stopping.load(); });
        return !stopping;
    }

    // Writes to an eventfd add up, so several wake-ups before the thread looks are cleared by one
    // read.
    void Wake() {
        const uint64_t one = 1;
        (void)TEMP_FAILURE_RETRY(write(wake.get(), &one, sizeof(one)));
    }

    // A named pipe at path, made if missing; false (with a reason on stderr)
    // when something else is in the way.
    bool MakeFifo(Pipe p, bool* made) {
        const std::string path = PathOf(p);
        *made = false;
        // A pipe left from an earlier run is reused with made still false, so Provide does not log
        // it as created.
        if (IsFifo(path)) return true;
        if (mkfifo(path.c_str(), 0660) == 0) {
            *made = true;
            return true;
        }
        std::fprintf(stderr, "bd-service-sim: cannot make the pipe %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }

    // The simulator holds each pipe open for reading and writing: its own
    // opens never wait, the adapter's blocking opens find the other end
    // there, and a sentence pipe gives no end-of-file when the adapter closes.
    bool OpenEnd(Pipe p) {
        // Non-blocking, so that Drain can read until the pipe is empty without hanging the thread.
        End(p).reset(TEMP_FAILURE_RETRY(open(PathOf(p).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)));
        if (!End(p).ok()) {
            std::fprintf(stderr, "bd-service-sim: cannot open %s: %s\n", PathOf(p).c_str(),
                         std::strerror(errno));
            return false;
        }
        // Half a sentence from the earlier opening must not be joined to the first bytes of the
        // new one.
        if (p != Pipe::kRd) decoders[static_cast<size_t>(p)].Reset();
        return true;
    }

    // Makes the pipes of the set that are missing and opens the ends not
    // open (or open on a pipe file that has been removed since).
    bool Provide(PipeSet pipes) {
        PipeSet created = 0;
        bool ok = true;
        for (size_t i = 0; i < kPipeCount; ++i) {
            const Pipe p = static_cast<Pipe>(i);
            if ((pipes & Bit(p)) == 0) continue;
            bool made = false;
            if (!MakeFifo(p, &made)) {
                ok = false;
                continue;
            }
            if (made) created |= Bit(p);
            // A new pipe file needs a new open even when the end is still open: the old descriptor
            // belongs to the removed file, which a writer opening the path no longer reaches.
            if ((made || !End(p).ok()) && !OpenEnd(p)) ok = false;
        }
        if (created != 0) Note(DescribeEvent("create", created));
        return ok;
    }

    // Loop leaves a closed sentence pipe out of its poll until Provide opens it again.
    void Close(PipeSet pipes) {
        for (size_t i = 0; i < kPipeCount; ++i) {
            if ((pipes & Bit(static_cast<Pipe>(i))) != 0) ends[i].reset();
        }
        Note(DescribeEvent("close", pipes));
    }

    // Only the name goes. Descriptors already open, on either side, keep working on the nameless
    // pipe.
    void Remove(PipeSet pipes) {
        for (size_t i = 0; i < kPipeCount; ++i) {
            const Pipe p = static_cast<Pipe>(i);
            if ((pipes & Bit(p)) != 0 && IsFifo(PathOf(p))) unlink(PathOf(p).c_str());
        }
        Note(DescribeEvent("remove", pipes));
    }

    // One write to "lark_smc_rd".
    void Write(const std::string& bytes) {
        // The end is non-blocking, so a full pipe makes the write fail instead of holding up the
        // thread; the log line carries the result.
        const bool ok = End(Pipe::kRd).ok() &&
                        android::base::WriteFully(End(Pipe::kRd).get(), bytes.data(), bytes.size());
        Note(DescribeOut(bytes, ok));
    }

    // Runs reply items; answers next to each other go out in one write.
    // `sentence` is null for a send. False when the simulator stops.
    bool Run(const std::vector<ReplyItem>& items, Pipe from, const std::string* sentence,
             uint32_t delay) {
        std::string pending;
        // The delay is spent once, before the first bytes go out. With delay 200, the items
        // default, pause 400, text give 200 ms, a write, 400 ms, a write. A close that comes first
        // finds nothing to flush and so runs without the delay.
        bool delayed = delay == 0;
        auto flush = [&]() {
            if (pending.empty()) return true;
            if (!delayed) {
                delayed = true;
                if (!Sleep(delay)) return false;
            }
            Write(pending);
            pending.clear();
            return true;
        };
        for (const ReplyItem& item : items) {
            std::string answer;
            switch (item.kind) {
                case ItemKind::kDefault:
                    // For some sentences, such as "A,3", the vocabulary has no answer; nothing is
                    // added then, not even a zero byte.
                    if (sentence != nullptr && DefaultAnswer(from, *sentence, &answer)) {
                        pending += answer;
                        pending.push_back('\0');
                    }
                    break;
                case ItemKind::kNak:
                    if (sentence != nullptr) {
                        pending += NakAnswer(*sentence);
                        pending.push_back('\0');
                    }
                    break;
                case ItemKind::kText:
                    pending += item.bytes;
                    pending.push_back('\0');
                    break;
                case ItemKind::kRaw:
                    // No zero byte is added, so a script can send a broken sentence or let the
                    // next text item complete it.
                    pending += item.bytes;
                    break;
                case ItemKind::kPause:
                    // Flushed first, so that answers listed before the pause are not held back by
                    // it.
                    if (!flush() || !Sleep(item.ms)) return false;
                    break;
                case ItemKind::kClose:
                    if (!flush()) return false;
                    Close(item.pipes);
                    break;
                case ItemKind::kRemove:
                    if (!flush()) return false;
                    Remove(item.pipes);
                    break;
            }
        }
        return flush();
    }

    // What the newest matching rule says, or the vocabulary answer.
    std::vector<ReplyItem> Pick(Pipe from, const std::string& sentence) REQUIRES(mu) {
        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if (!RuleMatches(*it, from, sentence)) continue;
            // Copied out before the rule may be erased below. A rule with times 1 goes at its
            // first use, and an older match or the vocabulary answers the next time.
            std::vector<ReplyItem> items = it->items;
            if (it->times > 0 && --it->times == 0) rules.erase(it);
            return items;
        }
        return {ReplyItem{}};
    }

    // A stopped service drops the answers nobody read, as a real pipe does
    // once both ends are closed.
    void DropUnread() {
        if (!End(Pipe::kRd).ok()) return;
        char buf[512];
        // The end is open for reading as well, so the simulator can take back its own answers. The
        // loop stops at the error an empty non-blocking pipe returns.
        while (TEMP_FAILURE_RETRY(read(End(Pipe::kRd).get(), buf, sizeof(buf))) > 0) {
        }
    }

    bool Handle(Pipe from, const Sentence& s) {
        std::vector<ReplyItem> items;
        uint32_t delay;
        ChipPipes mode;
        uint32_t afterMs;
        bool logging;
        {
            // Rule and settings are taken together under one lock, which is released before the
            // reply because Sleep and Note lock mu again. A command arriving during the reply
            // counts from the next sentence.
            bsp::MutexGuard lock(mu);
            items = Pick(from, s.text);
            delay = delayMs;
            mode = chipPipes;
            afterMs = chipPipesAfterMs;
            logging = log;
        }
        if (logging) PrintLine(DescribeIn(from, s));
        if (from == Pipe::kCmd && s.text == "A,2" && mode != ChipPipes::kNever) {
            // The service starts: its chip pipes appear, its ends are open.
            if (mode == ChipPipes::kAfterStart && !Sleep(afterMs)) return false;
            // Done before Run, so that the start answer has a pipe to go to. In the kAtStart mode
            // this also brings back chip pipes closed or removed since.
            Provide(kChipPipeSet);
        }
        // Dropped before Run, so an answer that a rule gives to the stop itself is kept.
        if (s.text == "A,3") DropUnread();
        return Run(items, from, &s.text, delay);
    }

    // Reads what one sentence pipe holds; false when the simulator stops.
    bool Drain(Pipe from) {
        char buf[4096];
        for (;;) {
            // Checked every round, because a reply run by Handle may have closed this very pipe.
            if (!End(from).ok()) return true;
            const ssize_t n = TEMP_FAILURE_RETRY(read(End(from).get(), buf, sizeof(buf)));
            // An empty pipe gives an error here, which just means going back to poll.
            if (n <= 0) return true;
            for (const Sentence& s :
                 decoders[static_cast<size_t>(from)].Feed(buf, static_cast<size_t>(n))) {
                if (!Handle(from, s)) return false;
            }
        }
    }

    bool RunActions() {
        std::vector<ScriptCommand> todo;
        {
            bsp::MutexGuard lock(mu);
            // Swapped out so the commands run without the lock, which Note and Sleep need.
            // Commands queued meanwhile wait for the next call.
            todo.swap(actions);
        }
        // Apply queues four kinds, so the last branch is a send. It has no sentence, which makes
        // default and nak items add nothing.
        for (const ScriptCommand& c : todo) {
            if (c.kind == CommandKind::kClose) {
                Close(c.pipes);
            } else if (c.kind == CommandKind::kRemove) {
                Remove(c.pipes);
            } else if (c.kind == CommandKind::kMark) {
                Note("mark " + c.text);
            } else if (!Run(c.items, Pipe::kRd, nullptr, 0)) {
                return false;
            }
        }
        return true;
    }

    void Loop() {
        // Start opens a fresh eventfd, so actions queued before it left no wake-up there and must
        // be run before the first poll.
        if (!RunActions()) return;
        while (!stopping) {
            // Built anew each round since replies and actions open and close ends; poll ignores an
            // entry whose descriptor is -1.
            std::array<pollfd, 3> fds{};
            fds[0] = {wake.get(), POLLIN, 0};
            fds[1] = {End(Pipe::kCmd).ok() ? End(Pipe::kCmd).get() : -1, POLLIN, 0};
            fds[2] = {End(Pipe::kWr).ok() ? End(Pipe::kWr).get() : -1, POLLIN, 0};
            if (TEMP_FAILURE_RETRY(poll(fds.data(), fds.size(), -1)) < 0) return;
            if (stopping) return;
            // Sentences first: a command sent after a sentence was written
            // (a mark, say) then comes after it in the wire log.
            if ((fds[1].revents & POLLIN) != 0 && !Drain(Pipe::kCmd)) return;
            if ((fds[2].revents & POLLIN) != 0 && !Drain(Pipe::kWr)) return;
            if ((fds[0].revents & POLLIN) != 0) {
                // The counter is cleared before the actions are taken, so one queued after the
                // swap raises it again and is not left waiting.
                uint64_t count;
                (void)TEMP_FAILURE_RETRY(read(wake.get(), &count, sizeof(count)));
                if (!RunActions()) return;
            }
        }
    }

    void Apply(const ScriptCommand& c) REQUIRES(mu) {
        switch (c.kind) {
            case CommandKind::kNone:
                break;
            case CommandKind::kAnswer:
                rules.insert(rules.begin(),
                             Rule{c.match, c.prefix, c.anyPipe, c.from, c.items, c.times});
                break;
            case CommandKind::kDelay:
                delayMs = c.ms;
                break;
            case CommandKind::kChipPipes:
                chipPipes = c.chipPipes;
                chipPipesAfterMs = c.ms;
                break;
            case CommandKind::kLog:
                log = c.flag;
                break;
            case CommandKind::kReset:
                // The log setting and the actions already queued are left as they are.
                rules.clear();
                delayMs = 0;
                chipPipes = ChipPipes::kAtStart;
                chipPipesAfterMs = 0;
                break;
            case CommandKind::kClose:
            case CommandKind::kRemove:
            case CommandKind::kSend:
            case CommandKind::kMark:
                // The pipe ends belong to the server thread, so these are only queued here.
                actions.push_back(c);
                break;
        }
    }
};

ServiceSim::ServiceSim() : m_impl(std::make_unique<Impl>()) {}

ServiceSim::~ServiceSim() {
    Stop();
}

bool ServiceSim::Command(const std::string& line, std::string* error) {
    ScriptCommand c;
    if (!ParseCommand(line, &c, error)) return false;
    {
        bsp::MutexGuard lock(m_impl->mu);
        m_impl->Apply(c);
    }
    // Before the first Start there is no eventfd; queued actions then wait for Loop to begin.
    if (m_impl->wake.ok()) m_impl->Wake();
    return true;
}

bool ServiceSim::LoadScript(const std::string& path, std::string* error) {
    std::vector<ScriptCommand> commands;
    size_t number = 0;
    std::string why;
    if (!simcommon::ParseScriptFile(path, &ParseCommand, &commands, &number, &why)) {
        // A number of 0 means the file could not be read; otherwise it is the line that failed to
        // parse.
        if (error != nullptr) {
            *error =
                number == 0 ? "cannot read " + path : "line " + std::to_string(number) + ": " + why;
        }
        return false;
    }
    {
        bsp::MutexGuard lock(m_impl->mu);
        // Applied under one lock, so the server does not answer a sentence from half a script.
        for (const ScriptCommand& c : commands) m_impl->Apply(c);
    }
    if (m_impl->wake.ok()) m_impl->Wake();
    return true;
}

bool ServiceSim::Start(const std::string& dir, std::string* error) {
    Impl& s = *m_impl;
    if (s.thread.joinable()) {
        if (error != nullptr) *error = "already running";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error != nullptr) *error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    s.dir = dir;
    bool atStart;
    {
        bsp::MutexGuard lock(s.mu);
        atStart = s.chipPipes == ChipPipes::kAtStart;
    }
    // In the other modes only the command pipe exists at first, and the chip pipes come, if at
    // all, with "A,2".
    if (!s.Provide(atStart ? kAllPipes : Bit(Pipe::kCmd))) {
        if (error != nullptr) *error = "cannot provide the pipes in " + dir;
        for (auto& end : s.ends) end.reset();
        // Takes away the pipes made before the failure; a plain file that was in the way stays.
        RemovePipes(dir);
        return false;
    }
    s.wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s.wake.ok()) {
        if (error != nullptr) *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // An earlier Stop left this true, which would end the new thread's loop at once.
    s.stopping = false;
    s.thread = std::thread([&s] { s.Loop(); });
    return true;
}

void ServiceSim::Stop() {
    Impl& s = *m_impl;
    if (!s.thread.joinable()) return;
    {
        // Set under mu, so a Sleep that has tested the flag but not yet begun to wait cannot miss
        // the notification.
        bsp::MutexGuard lock(s.mu);
        s.stopping = true;
    }
    s.sleeper.notify_all();
    // The thread may be in a pause or in poll, so both the condition variable and the eventfd are
    // signalled.
    s.Wake();
    s.thread.join();
    for (auto& end : s.ends) end.reset();
    RemovePipes(s.dir);
}

}  // namespace bdsim
