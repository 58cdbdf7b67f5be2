#pragma once

#include "vorn/iface/IReference.h"

namespace vorn::quorl::morv {

/// The software-download server, which brackets every firmware upgrade.
struct VORN_PLATFORM_API ISwdlServer : iface::IReference {
    ~ISwdlServer() override;

    /// true before, false after an upgrade attempt.
    virtual void setSwDownloadActive(bool active) = 0;
};

}  // namespace vorn::quorl::morv
