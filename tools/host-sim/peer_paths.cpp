#include "tools/host-sim/peer_paths.h"

#include <filesystem>

namespace hostsim {

std::string ProgramDir() {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string PeerPath(const char* name, const char* built) {
    const std::string dir = ProgramDir();
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir + "/" + name, ec)) {
        return dir + "/" + name;
    }
    return built;
}

}  // namespace hostsim
