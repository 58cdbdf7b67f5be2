#pragma once

// The boot-and-update server. With an ESW slot it installs the package for
// real: reads <directory>/<fileName>, checks it, and writes its payload to
// the slot under a temporary name that is renamed into place only when the
// whole package has passed its check; it starts the application only when
// the slot holds an image, and then the application runs. Without a slot it
// accepts both and changes nothing: what the ESW reports is the test's to set.

#include "simulated_controller/SimulatedController.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"

namespace simulated_controller {

/// Error codes of the boot-and-update server's BootUDException.
enum BootUDErrorCode : int {
    kSwdlDirectoryMissing = 2,  // the directory that installFile was given does not exist
    kPackageMissing = 3,        // no such file in it
    kPackageUnreadable = 4,     // it cannot be opened or read
    kSlotWriteFailed = 5,       // the ESW slot cannot be written
};

class BootAndUDServer final : public vorn::quorl::zel::IBootAndUDServer {
public:
    explicit BootAndUDServer(SimulatedController& controller) : mController(controller) {}
    void startApplication() override;
    void installFile(const std::string& directory, const std::string& fileName,
                     std::uint32_t installArgument) override;

private:
    SimulatedController& mController;
};

}  // namespace simulated_controller
