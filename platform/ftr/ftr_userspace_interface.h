#ifndef BSPADAPTEE_PLATFORM_FTR_FTR_USERSPACE_INTERFACE_H
#define BSPADAPTEE_PLATFORM_FTR_FTR_USERSPACE_INTERFACE_H

// The platform's fault and quality record interface
// (lib_ftr_userspace_interface.so). Both calls take the text during the call
// and return 0 when the record was taken, anything else on a failure.
//
// Off the phone a stand-in appends each record as one line to
// data/log/ftr/protocol.log or data/log/ftr/errno.log under $BSPADAPTEE_ROOT.
// For tests, BSP_FTR_FAKE_RESULT=<non-zero number> in the environment makes
// both calls answer that number without writing.

#define FTR_USERSPACE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// A record text (NUL-terminated) of a record class and type for a slot.
FTR_USERSPACE_API int ftr_userspace_write_protocoldb(int slotId, int recordClass, int type,
                                                     const char* text);

// An error report: its event id and text, length in bytes without the NUL.
FTR_USERSPACE_API int ftr_userspace_write_errno(int eventId, const char* text, int length);

#ifdef __cplusplus
}
#endif

#endif  // BSPADAPTEE_PLATFORM_FTR_FTR_USERSPACE_INTERFACE_H
