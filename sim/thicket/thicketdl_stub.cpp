// libthicketdl.so: the firmware download part of the simulated library.
#include <exception>

#include "sim/thicket/stub_core.h"
#include "sim/thicket/thicket_api_standin.h"

THICKET_API int ThicketDownload(const char* imagePath, bool flag) {
    try {
        return thicketsim::Call("ThicketDownload",
                                thicketsim::Arg(imagePath) + " " + thicketsim::Arg(flag), 0);
    } catch (const std::exception&) {
        return -1;
    }
}
