#ifndef BSPADAPTEE_BSP_EXPORT_H
#define BSPADAPTEE_BSP_EXPORT_H

// The library is built with hidden visibility; only what carries this mark
// is part of its interface.
#define BSP_EXPORT __attribute__((visibility("default")))

#endif  // BSPADAPTEE_BSP_EXPORT_H
