// what() is each exception's key function, so its typeinfo lives here and a
// plug-in catches the exception by type whichever library raised it.

#include "vorn/quorl/zel/Exceptions.h"

namespace vorn::quorl::zel {

const char* NoEswInstalledException::what() const noexcept { return "no ESW software installed"; }

const char* BootUDException::what() const noexcept {
    return "boot-and-update server failed (its code is in errorCode())";
}

const char* RestartDownloadException::what() const noexcept {
    return "firmware upgrade must be restarted";
}

const char* EswInstallationFailedException::what() const noexcept {
    return "ESW firmware package was downloaded but could not be installed";
}

}  // namespace vorn::quorl::zel
