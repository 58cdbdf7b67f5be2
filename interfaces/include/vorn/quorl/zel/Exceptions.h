#pragma once

#include <exception>

#include "vorn/iface/Visibility.h"

namespace vorn::quorl::zel {

/// Raised by `IBootAndUDServer::startApplication` when the ESW has no
/// software installed.
class VORN_PLATFORM_API NoEswInstalledException : public std::exception {
public:
    const char* what() const noexcept override;
};

/// Raised by the boot-and-update server when it fails. `errorCode` is the
/// server's own code for the failure.
class VORN_PLATFORM_API BootUDException : public std::exception {
public:
    explicit BootUDException(int errorCode) noexcept : mErrorCode(errorCode) {}
    const char* what() const noexcept override;
    int errorCode() const noexcept { return mErrorCode; }

private:
    int mErrorCode;
};

/// Raised by `IBootAndUDServer::installFile` when the upgrade has to be run
/// again.
class VORN_PLATFORM_API RestartDownloadException : public std::exception {
public:
    const char* what() const noexcept override;
};

/// Raised by `IBootAndUDServer::installFile` when the package was downloaded
/// but installing it failed.
class VORN_PLATFORM_API EswInstallationFailedException : public std::exception {
public:
    const char* what() const noexcept override;
};

static_assert(sizeof(int) == 4, "error codes are 32-bit");

}  // namespace vorn::quorl::zel
