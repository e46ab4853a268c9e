// The lifecycle calls when the library cannot start its threads: the host
// gets a result, never an exception through the library's boundary.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bd_adaptee.h"
#include "bd_test_support.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

class BdThreadStartTest : public BdTest {};

// Each call runs in a child that may make no thread: an unprivileged user
// whose process limit is already reached. The child's exit code tells what
// it saw; an exception thrown through the call would abort it.
TEST_F(BdThreadStartTest, NoThreadIsAFailedResultNotAnException) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
    struct Case {
        const char* call;
        const char* line;
    };
    const Case cases[] = {
        {"PreInit", "ephemeris server thread not started: "},
        {"Init", "signal thread not started: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        BDAdaptee* bd = BDAdaptee::GetInstance();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit none{0, 0};
            if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) {
                _exit(10);
            }
            const int result = std::string(c.call) == "PreInit" ? bd->PreInit() : bd->Init();
            if (result != 1014) _exit(11);
            _exit(LogCapture::Contains(kTag, c.line) ? 0 : 12);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up failed, 11: wrong result, 12: no log line";
    }
}

}  // namespace
}  // namespace bdtest
