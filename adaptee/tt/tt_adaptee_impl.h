#ifndef BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H
#define BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H

#include "adaptee/tt/tt_core.h"
#include "tt_adaptee.h"

// The facade's instance holds its parts; only the facade's own files (the
// adapter's members) include this.
namespace bspserv {

struct TTAdaptee::Impl final : tt::Core {};

}  // namespace bspserv

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_ADAPTEE_IMPL_H
