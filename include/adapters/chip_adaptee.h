#ifndef BSPADAPTEE_CHIP_ADAPTEE_H
#define BSPADAPTEE_CHIP_ADAPTEE_H

#include "bsp_export.h"

// The common base of the three chip adapters; the host drives each one
// through this lifecycle, in this order.
class BSP_EXPORT ChipAdaptee {
public:
    virtual ~ChipAdaptee();
    virtual int PreInit() = 0;
    virtual int Init() = 0;
    virtual int PostInit() = 0;
};

#endif  // BSPADAPTEE_CHIP_ADAPTEE_H
