#ifndef BSPADAPTEE_BSP_EXPORT_H
#define BSPADAPTEE_BSP_EXPORT_H

// The library is built with hidden visibility; only what carries this mark
// is part of its interface.
#define BSP_EXPORT __attribute__((visibility("default")))
// Members of an exported class that are the library's own business.
#define BSP_HIDDEN __attribute__((visibility("hidden")))

#endif  // BSPADAPTEE_BSP_EXPORT_H
