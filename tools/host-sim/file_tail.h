#ifndef BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H
#define BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H

#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

// The lines a file that a peer appends to has gained since the last look
// (the stub libraries' call logs, the platform's record files). A last
// line still being written waits for its end.
class FileTail {
public:
    explicit FileTail(std::string path = "") : m_path(std::move(path)) {}

    // What the file holds now is passed over: earlier runs left it.
    void SkipToEnd();
    std::vector<std::string> NewLines();

private:
    std::string m_path;
    std::streamoff m_offset = 0;
    std::string m_pending;
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_FILE_TAIL_H
