/*
 * Changes the process's credentials in one short-circuited chain, so a failed step leaves the
 * later ones untried.
 */
#include "sim/sim-common/identity.h"

#include <grp.h>
#include <unistd.h>

namespace simcommon {

bool BecomeUser(uid_t uid, long group) {
    const auto supplementary = static_cast<gid_t>(group);
    return setgroups(group >= 0 ? 1 : 0, &supplementary) == 0 &&
           setgid(static_cast<gid_t>(uid)) == 0 && setuid(uid) == 0;
}

}  // namespace simcommon
