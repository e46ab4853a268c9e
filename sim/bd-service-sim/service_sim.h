#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_SERVICE_SIM_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_SERVICE_SIM_H

#include <memory>
#include <string>

// A stand-in for the BD chip service and its location engine: it makes the
// three named pipes, reads the adapter's sentences and answers them by the
// chip's vocabulary, as its script (README.md) says.
namespace bdsim {

class ServiceSim {
public:
    ServiceSim();
    ~ServiceSim();  // Stop()
    ServiceSim(const ServiceSim&) = delete;
    ServiceSim& operator=(const ServiceSim&) = delete;

    // One script command; may be called while the simulator runs.
    bool Command(const std::string& line, std::string* error = nullptr);
    // All lines are checked before any is applied.
    bool LoadScript(const std::string& path, std::string* error = nullptr);

    // Creates the folder (already mapped) and the pipes the script asks for,
    // opens the simulator's ends and serves on a thread of its own.
    bool Start(const std::string& dir, std::string* error = nullptr);
    // Joins the thread, closes its ends and removes the pipes.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Removes whichever of the three pipes exist in dir as named pipes; other
// files are left alone. False when a pipe could not be removed.
bool RemovePipes(const std::string& dir);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_SERVICE_SIM_H
