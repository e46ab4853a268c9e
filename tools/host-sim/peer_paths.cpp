#include "tools/host-sim/peer_paths.h"

#include <filesystem>

namespace hostsim {

std::string ProgramDir() {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    // An empty result on failure turns PeerPath("x") into "/x".
    return ec ? std::string() : self.parent_path().string();
}

std::string PeerPath(const char* name) {
    return ProgramDir() + "/" + name;
}

std::string StandinDir() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(ProgramDir()) / BSP_BIN_TO_STANDINS;
    // Folds any ".." steps and accepts a folder that does not exist; on an error the unfolded path
    // is returned.
    const std::filesystem::path clean = std::filesystem::weakly_canonical(dir, ec);
    return (ec ? dir : clean).string();
}

std::string StandinPath(const char* name) {
    return StandinDir() + "/" + name;
}

std::vector<std::string> Missing(const std::vector<Need>& needs) {
    std::vector<std::string> missing;
    for (const Need& need : needs) {
        // With an error code, exists does not throw, and a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(need.path, ec)) {
            missing.push_back(need.path + " (build the target " + need.target + ")");
        }
    }
    return missing;
}

}  // namespace hostsim
