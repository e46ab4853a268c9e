#ifndef BSPADAPTEE_PLATFORM_BSP_TARGET_H
#define BSPADAPTEE_PLATFORM_BSP_TARGET_H

// The one switch between the phone build and the host build. Only platform/
// looks at it.
#if defined(__ANDROID__)
#define BSPADAPTEE_ON_PHONE 1
#else
#define BSPADAPTEE_ON_PHONE 0
#endif

#endif  // BSPADAPTEE_PLATFORM_BSP_TARGET_H
