#ifndef BSPADAPTEE_TESTS_NO_FREE_DESCRIPTORS_H
#define BSPADAPTEE_TESTS_NO_FREE_DESCRIPTORS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bsptest {

// While one lives, the process has no free descriptor: the soft limit sits
// at the lowest free number, so every number below it is taken. The
// destructor puts the limit back.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        if (getrlimit(RLIMIT_NOFILE, &m_old) != 0) return;
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        close(lowest);
        rlimit tight = m_old;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        m_set = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() {
        if (m_set && setrlimit(RLIMIT_NOFILE, &m_old) != 0) {
            ADD_FAILURE() << "the descriptor limit could not be put back";
        }
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    // False when the limit could not be set: the test then proves nothing.
    bool Ok() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_NO_FREE_DESCRIPTORS_H
