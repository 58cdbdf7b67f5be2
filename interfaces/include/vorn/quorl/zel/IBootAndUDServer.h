#pragma once

#include <cstdint>
#include <string>

#include "vorn/iface/IReference.h"

namespace vorn::quorl::zel {

/// The boot-and-update server, which talks to the embedded software (ESW).
struct VORN_PLATFORM_API IBootAndUDServer : iface::IReference {
    ~IBootAndUDServer() override;

    /// Tells the ESW to start its application. Raises
    /// `NoEswInstalledException` or `BootUDException`.
    virtual void startApplication() = 0;
    /// Downloads `directory`/`fileName` and installs it on the ESW; returns
    /// when done. `installArgument` is the configuration server's
    /// `getInstallArgument()`, unchanged. Raises `RestartDownloadException`,
    /// `EswInstallationFailedException` or `BootUDException`.
    virtual void installFile(const std::string& directory, const std::string& fileName,
                             std::uint32_t installArgument) = 0;
};

}  // namespace vorn::quorl::zel
