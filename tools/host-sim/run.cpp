#include "tools/host-sim/run.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "android-base/file.h"
#include "nlohmann/json.hpp"
#include "sim/sim-common/peer_process.h"
#include "tools/host-sim/lay_out.h"
#include "tools/host-sim/record_watcher.h"
#include "tools/host-sim/session.h"
#include "tools/host-sim/transcript.h"

namespace hostsim {
namespace {

// A session that has not ended by then is stopped (its own steps all have
// deadlines far shorter).
constexpr int kSessionLimitMs = 30 * 60 * 1000;

// Which of two exit statuses says more: a missing peer, then a peer that
// failed, then a failed step, then success.
int Worse(int a, int b) {
    const auto rank = [](int status) {
        return status == kPassed ? 0 : status == kStepFailed ? 1 : status == kPeerFailed ? 2 : 3;
    };
    return rank(a) >= rank(b) ? a : b;
}

// A missing peer is a set-up failure, named with what to build, before
// anything starts.
bool CheckNeeds(const SessionType& type, const std::string& simPath) {
    const std::vector<std::string> missing = Missing(type.needs(simPath));
    for (const std::string& m : missing) {
        std::fprintf(stderr, "bsp-host-sim: the %s session needs %s\n", type.name, m.c_str());
    }
    if (!missing.empty()) {
        std::printf("session %s: SET-UP FAILED, %zu peer%s missing (see stderr)\n", type.name,
                    missing.size(), missing.size() == 1 ? "" : "s");
        std::fflush(stdout);
    }
    return missing.empty();
}

// --session all: every session in a process of its own, one after another,
// as each adapter has a host process of its own on the phone. The BD
// adapter's threads and class-wide state last as long as their process, so
// a second BD session in the same process would find the first one's chip
// state. Each prints its own transcript and summary; with --json their
// lines follow each other in FILE.
int RunSessionsApart(const std::vector<const SessionType*>& types, const Options& options) {
    std::error_code ec;
    const std::string self = std::filesystem::canonical("/proc/self/exe", ec).string();
    if (ec) {
        std::fprintf(stderr, "bsp-host-sim: cannot find this program: %s\n", ec.message().c_str());
        return kUsage;
    }
    std::vector<std::string> passOn;
    for (const auto& [on, flag] : {std::pair{options.quiet, "-q"}, std::pair{options.verbose, "-v"},
                                   std::pair{options.keepRoot, "--keep-root"},
                                   std::pair{options.keepGoing, "--keep-going"}}) {
        if (on) {
            passOn.emplace_back(flag);
        }
    }
    if (!options.root.empty()) {
        passOn.insert(passOn.end(), {"--root", options.root});
    }
    bool complete = true;
    for (const SessionType* type : types) {
        complete = CheckNeeds(*type, options.simPath) && complete;
    }
    if (!complete) {
        return kSetupFailed;
    }
    const std::string& jsonPath = options.jsonPath;
    std::ofstream json;
    if (!jsonPath.empty()) {
        json.open(jsonPath, std::ios::binary | std::ios::trunc);
        if (!json) {
            return UsageError(jsonPath + ": cannot be written");
        }
    }
    int worst = kPassed;
    nlohmann::ordered_json overall = nlohmann::ordered_json::array();
    for (const SessionType* type : types) {
        std::vector<std::string> args = passOn;
        args.insert(args.end(), {"--session", type->name});
        const std::string part = jsonPath + "." + type->name;
        if (!jsonPath.empty()) {
            args.insert(args.end(), {"--json", part});
        }
        std::fflush(stdout);
        simcommon::PeerProcess session(std::string(type->name) + " session");
        session.ShareStdio();
        if (!session.Start(self, args)) {
            std::fprintf(stderr, "bsp-host-sim: the %s session could not be run\n", type->name);
            worst = Worse(worst, kStepFailed);
            continue;
        }
        const int exit = session.Wait(kSessionLimitMs);
        overall.push_back(
            {{"session", type->name}, {"exit_status", exit}, {"passed", exit == kPassed}});
        if (exit < 0) {
            std::printf("session %s: FAIL, ended by signal %d\n", type->name, session.TermSignal());
            worst = Worse(worst, kStepFailed);
        } else {
            std::printf(
                "session %s: %s\n", type->name,
                exit == kPassed ? "PASS" : ("FAIL, exit status " + std::to_string(exit)).c_str());
            worst = Worse(worst, exit);
        }
        if (!jsonPath.empty()) {
            std::string text;
            if (android::base::ReadFileToString(part, &text, /*follow_symlinks=*/true)) {
                json << text;
            }
            std::filesystem::remove(part, ec);
        }
    }
    std::printf("sessions: %zu, RESULT: %s\n", types.size(), worst == kPassed ? "PASS" : "FAIL");
    if (json) {
        // One record for the whole run, after every session's own lines.
        json << nlohmann::ordered_json{{"type", "overall"},
                                       {"sessions", overall},
                                       {"exit_status", worst},
                                       {"passed", worst == kPassed}}
                    .dump()
             << "\n";
    }
    return worst;
}

// One session in this process.
int RunSession(const SessionType& type, Options options) {
    if (options.printScript) {
        std::fputs(type.defaultScript, stdout);
        return kPassed;
    }
    for (const std::string& command : options.simCommands) {
        std::string why;
        if (!type.checkSimCommand(command, &why)) {
            return UsageError(std::string("-c '").append(command).append("': ").append(why));
        }
    }
    Plan plan;
    plan.keepGoing = options.keepGoing;
    plan.source = options.interactive ? Plan::Source::kInteractive : Plan::Source::kScripted;
    if (!options.scriptPath.empty()) {
        plan.source = Plan::Source::kScript;
        std::string text;
        if (!android::base::ReadFileToString(options.scriptPath, &text, /*follow_symlinks=*/true)) {
            return UsageError(options.scriptPath + ": cannot be read");
        }
        std::string why;
        if (!ParseScript(text, options.scriptPath, type, &plan.script, &why)) {
            return UsageError(why);
        }
        // Simulator lines before the first host step configure its start;
        // later ones, and those after the "== interactive" that a recording
        // of -i begins its lines with, run at their place.
        std::vector<ScriptLine>& script = plan.script;
        size_t i = 0;
        while (i < script.size() && script[i].kind != ScriptLine::Kind::kHost &&
               script[i].kind != ScriptLine::Kind::kSession &&
               !(script[i].kind == ScriptLine::Kind::kSection &&
                 script[i].text == kInteractiveSection)) {
            if (script[i].kind == ScriptLine::Kind::kSim) {
                options.simCommands.push_back(script[i].text);
                script.erase(script.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    ScriptRecorder recorder;
    if (!options.recordPath.empty()) {
        if (!recorder.Open(options.recordPath)) {
            return UsageError(options.recordPath + ": cannot be written");
        }
        plan.recorder = &recorder;
    }

    if (!CheckNeeds(type, options.simPath)) {
        return kSetupFailed;
    }

    std::string root = options.root;
    bool ownRoot = false;
    if (root.empty()) {
        char tmpl[] = "/tmp/bsphostXXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("bsp-host-sim: mkdtemp");
            return kUsage;
        }
        root = tmpl;
        ownRoot = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    setenv("BSPADAPTEE_ROOT", root.c_str(), 1);

    Transcript::Options look;
    look.quiet = options.quiet;
    look.progressOnStderr = isatty(STDERR_FILENO) != 0;
    Transcript transcript(look);
    if (!options.jsonPath.empty()) {
        std::string why;
        if (!transcript.OpenJson(options.jsonPath, &why)) {
            return UsageError(why);
        }
    }
    transcript.Line("setup", "device root " + root);
    for (const std::string& command : options.simCommands) {
        ScriptLine line;
        line.kind = ScriptLine::Kind::kSim;
        line.text = command;
        recorder.Add(line);
    }

    // A peer that could not start or ended early ends the run at once, with
    // its summary: every later step would only wait out its deadline.
    // --keep-going runs them all the same.
    if (!options.keepGoing) {
        transcript.SetOnPeerFailed([&transcript, root, ownRoot, keep = options.keepRoot] {
            transcript.Note(
                "the run ended where the peer failed: no later step ran "
                "(--keep-going runs them)");
            transcript.Summary();
            transcript.FlushJson();
            if (ownRoot && !keep) {
                std::error_code removeError;
                std::filesystem::remove_all(root, removeError);
            }
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(kPeerFailed);
        });
    }
    RecordWatcher records(transcript);
    records.Start();
    transcript.SetSession(type.name);
    {
        SessionContext context{type, transcript,      records,
                               root, options.simPath, options.simCommands};
        std::unique_ptr<Session> session = type.create(context);
        session->Play(plan);
    }
    records.Stop();
    transcript.Summary();

    if (ownRoot && !options.keepRoot) {
        std::filesystem::remove_all(root, ec);
    }
    if (transcript.HasPeerFailed()) {
        return kPeerFailed;
    }
    return transcript.AllPassed() ? kPassed : kStepFailed;
}

}  // namespace

int UsageError(const std::string& message, bool hint) {
    std::fprintf(stderr, "bsp-host-sim: %s%s\n", message.c_str(),
                 hint ? " (bsp-host-sim --help lists the options)" : "");
    return kUsage;
}

// Whether the options ask for what only one session can do.
bool NeedsOneSession(const Options& options) {
    return options.interactive || !options.scriptPath.empty() || !options.simCommands.empty() ||
           options.printScript || !options.simPath.empty() || !options.recordPath.empty() ||
           !options.layOutRoot.empty();
}

int Run(Options options) {
    // Everything that can be checked is checked before anything starts.
    // Without a session named, the default one runs; where the options need
    // one session, the default may not be all of them: tt then.
    if (options.sessionName.empty()) {
        options.sessionName = options.defaultSession == "all" && NeedsOneSession(options)
                                  ? "tt"
                                  : options.defaultSession;
    }
    std::vector<const SessionType*> types;
    if (options.sessionName == "all") {
        types = SessionTypes();
    } else if (const SessionType* type = FindSession(options.sessionName); type != nullptr) {
        types.push_back(type);
    } else {
        std::string names;
        for (const SessionType* t : SessionTypes()) {
            names += std::string(" ") + t->name;
        }
        return UsageError("unknown session '" + options.sessionName + "'; sessions:" + names +
                          " all");
    }
    if (!options.layOutRoot.empty()) {
        if (types.size() != 1) {
            return UsageError("--lay-out-root needs one session (--session NAME)");
        }
        if (!CheckNeeds(*types.front(), "")) {
            return kSetupFailed;
        }
        return LayOutRoot(options.layOutRoot, types.front()->name);
    }
    if (options.interactive && !options.scriptPath.empty()) {
        return UsageError("-i and --script exclude each other");
    }
    if (types.size() != 1) {
        if (NeedsOneSession(options)) {
            return UsageError(
                "-i, --script, --record, -c, --sim and --print-script need one session");
        }
        return RunSessionsApart(types, options);
    }
    return RunSession(*types.front(), std::move(options));
}

}  // namespace hostsim
