#ifndef BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_BINDING_H
#define BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_BINDING_H

#include "common/device_access.h"
#include "sirocco_types.h"

// Opening the chip host libraries and binding their functions by name. The
// adapter keeps the handles and the function pointers; these work on them
// through a binding table whose entries point at the adapter's pointers.
namespace bsp::sirocco {

// The address of a function pointer, for a binding table entry.
template <typename R, typename... Args>
void* Slot(R (*&function)(Args...)) {
    return static_cast<void*>(&function);
}

inline constexpr char kThicketLibPath[] = "/odm/lib64/libthicket.so";
inline constexpr char kThicketDlLibPath[] = "/odm/lib64/libthicketdl.so";

// Opens one chip host library, for the adapter to keep; empty, with the
// failure and dlerror() logged, when it does not open.
bsp::dev::unique_library OpenHostLibrary(const char* path);

// Binds every supported entry of a table that the chip description has
// marked, even after a missing one, so the part of the interface that is
// there stays usable; false when a mandatory function is missing.
bool BindFunctions(bspserv::STRU_FUNC_PTR* table);

// Binds one function: 0, or BSP_ERR_LIB_INIT for a missing argument or a
// missing mandatory function.
int BindOne(void* funcPtr, void* const* libHandle, const char* funcName);

// Unbinds the entries of a table, except the registrations that outlive a
// de-initialisation.
void UnbindForDeInit(bspserv::STRU_FUNC_PTR* table);

}  // namespace bsp::sirocco

#endif  // BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_BINDING_H
