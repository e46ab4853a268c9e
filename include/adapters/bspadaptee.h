#ifndef BSPADAPTEE_BSPADAPTEE_H
#define BSPADAPTEE_BSPADAPTEE_H

// Umbrella header: everything the library exports.
#include "bd_adaptee.h"
#include "bd_eph.h"
#include "bd_types.h"
#include "bsp_export.h"
#include "bsp_nv.h"
#include "bsp_result.h"
#include "bsp_utils.h"
#include "chip_adaptee.h"
#include "ftr_record.h"
#include "sirocco_adaptee.h"
#include "sirocco_types.h"
#include "tt_adaptee.h"
#include "tt_msg_types.h"
#include "tt_types.h"

#endif  // BSPADAPTEE_BSPADAPTEE_H
