#include "tools/host-sim/bd_factory_session.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "platform/bsp_properties.h"

extern char** environ;

namespace hostsim {
namespace {

using android::base::unique_fd;
namespace fs = std::filesystem;

// A program of the session as a process of its own: its stdin is given at
// the start, its stdout read until it ends.
class Program {
public:
    ~Program() { Stop(); }

    bool Start(const std::string& exe, const std::vector<std::string>& args,
               const std::string& input = "", bool keepStdinOpen = false) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        unique_fd inRead(in[0]);
        m_stdin.reset(in[1]);
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        m_stdout.reset(out[0]);
        unique_fd outWrite(out[1]);
        std::vector<std::string> all;
        if (const char* emulator = std::getenv("BSPADAPTEE_EMULATOR"); emulator != nullptr) {
            std::istringstream words(emulator);
            for (std::string w; words >> w;) all.push_back(w);
        }
        all.push_back(exe);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        // The session's inputs are a few lines: they fit the pipe.
        if (!input.empty()) {
            (void)TEMP_FAILURE_RETRY(write(m_stdin.get(), input.data(), input.size()));
        }
        if (!keepStdinOpen) m_stdin.reset();
        return true;
    }

    // Its exit status (-1: not a normal exit) and stdout's lines.
    int Finish(std::vector<std::string>* lines) {
        std::string out;
        char buf[1024];
        ssize_t n;
        while ((n = TEMP_FAILURE_RETRY(read(m_stdout.get(), buf, sizeof(buf)))) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        const pid_t got = m_pid > 0 ? TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0)) : -1;
        m_pid = -1;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines->push_back(line);
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        TEMP_FAILURE_RETRY(waitpid(m_pid, &status, 0));
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    unique_fd m_stdin;
    unique_fd m_stdout;
};

bool WaitForPath(const std::string& path, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::error_code ec;
    while (!fs::exists(path, ec)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Exchange {
    const char* command;
    const char* answer;  // as the tool prints it
};

// One tool connection: the commands, each answer checked in order.
bool Connection(Transcript& t, const std::string& tool, const std::string& root,
                const std::vector<Exchange>& exchanges) {
    std::string input;
    for (const Exchange& e : exchanges) input += std::string(e.command) + "\n";
    Program p;
    if (!t.Check("bd-factory started", p.Start(tool, {"--root", root, "--timeout-ms", "20000"},
                                               input))) {
        return false;
    }
    std::vector<std::string> answers;
    const int status = p.Finish(&answers);
    bool ok = true;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const std::string got = i < answers.size() ? answers[i] : "(no answer)";
        t.Call(std::string("bd-factory ") + exchanges[i].command, got);
        ok = t.Check(std::string("answer to ") + exchanges[i].command, got == exchanges[i].answer,
                     std::string("expected ") + exchanges[i].answer) &&
             ok;
    }
    bool anyFailure = false;
    for (const Exchange& e : exchanges) {
        const std::string a = e.answer;
        anyFailure = anyFailure || a == "ERROR" || a == "NV_VALUE_INVAILD";
    }
    return t.Step("bd-factory exit status", status, anyFailure ? 1 : 0) && ok;
}

}  // namespace

bool RunBdFactorySession(Transcript& t, const std::string& root, const std::string& factoryTool,
                         const std::string& serviceSim) {
    t.Section("BD factory session");
    std::error_code ec;
    fs::create_directories(root + "/dev/socket", ec);
    fs::create_directories(root + "/mnt/vendor/persist/oryx_sat", ec);
    fs::create_directories(root + "/data/vendor/gnss", ec);
    bsp::platform::SetProperty("ro.runmode", "factory");

    Program service;
    if (!t.Check("bd-service-sim started",
                 service.Start(serviceSim, {"--root", root, "-c",
                                            "answer \"$SMSRX,1*\" default pause 1000 text "
                                            "\"$SMSRX,OK,1,40.5,0,0\""},
                               "", true)) ||
        !t.Check("chip pipes made", WaitForPath(root + "/data/vendor/gnss/rsmc/lark_smc_rd", 10000))) {
        return false;
    }

    bspserv::BDAdaptee* bd = bspserv::BDAdaptee::GetInstance();
    t.Step("BDAdaptee::PreInit()", bd->PreInit(), 0);
    if (!t.Check("factory socket listening", WaitForPath(root + "/dev/socket/bd_factory", 5000))) {
        return false;
    }
    struct stat st {};
    t.Check("factory socket mode 0660",
            stat((root + "/dev/socket/bd_factory").c_str(), &st) == 0 && (st.st_mode & 0777) == 0660);

    bool ok = true;
    ok = Connection(t, factoryTool, root,
                    {{"query", "ERROR"},
                     {"start", "OK"},
                     {"query", "$SMENB,OK,0\\0"},
                     {"nv-write 0,RSMC,140,1,-5,20,1,-300,7", "OK"},
                     {"nv-read 0,RSMC", "1,-5,20,1,-300,7"},
                     {"nv-check", "OK"},
                     {"nv-write 0,RSMC,140,1,-5,120,1,0,0", "NV_VALUE_INVAILD"}}) &&
         ok;
    // A new connection: the answer buffer starts empty.
    ok = Connection(t, factoryTool, root,
                    {{"rx-times 2", "OK"},
                     {"diag $SMSRX,1,2", "$SMSRX,OK,1,41.5,0,0\\0$SMSRX,OK,1,40.5,0,0\\0"},
                     {"diag $SMSRX,0,2", "$SMSRX,OK,1\\0"},
                     {"stop", "OK"}}) &&
         ok;
    ok = Connection(t, factoryTool, root, {{"query", "$SMENB,OK,0\\0"}}) && ok;
    service.Stop();
    return ok;
}

}  // namespace hostsim
