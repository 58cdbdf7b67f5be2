#pragma once

#include <cstdint>
#include <string>

#include "vorn/iface/IReference.h"

namespace vorn::quorl::zel {

/// The controller's configuration server, as far as the ESW software download
/// uses it.
struct VORN_PLATFORM_API IConfigServer : iface::IReference {
    ~IConfigServer() override;

    /// false: the ESW application is still to be started.
    virtual bool isEswApplicationStarted() = 0;
    /// Records a failure of the boot-and-update server.
    virtual void reportBootUDError(int code) = 0;
    /// true: the ESW firmware must be (re)installed.
    virtual bool isEswInstallRequired() = 0;
    /// Records whether an ESW installation is required.
    virtual void setEswInstallRequired(bool required) = 0;
    /// Opaque value that the boot-and-update server's `installFile` takes as
    /// its third argument; callers pass it on unchanged. A 32-bit unsigned
    /// integer: wide enough for a slot or option word, and the same size on
    /// every target the controller runs on.
    virtual std::uint32_t getInstallArgument() = 0;
    /// Told once the firmware package has been downloaded.
    virtual void notifySwDownloadDone() = 0;
    /// Brings the server's view of the controller up to date. Returns true
    /// when something changed, so that a caller that caches answers knows to
    /// ask again; the software-download action asks afresh anyway and ignores
    /// it.
    virtual bool refreshState() = 0;
    /// The directory that holds the firmware package.
    virtual std::string getSwdlDirectory() = 0;
};

}  // namespace vorn::quorl::zel
