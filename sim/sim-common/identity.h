#ifndef BSPADAPTEE_SIM_SIM_COMMON_IDENTITY_H
#define BSPADAPTEE_SIM_SIM_COMMON_IDENTITY_H

#include <sys/types.h>

// Taking on another user, as the peers of the tests and tools do to play a
// client the adapter must refuse or let in.
namespace simcommon {

// Drops the supplementary groups for `group` alone (none when negative),
// then takes on gid `uid` and uid `uid`, in that order (the groups can no
// longer change once the uid has). False with errno set when a step fails.
bool BecomeUser(uid_t uid, long group);

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_IDENTITY_H
