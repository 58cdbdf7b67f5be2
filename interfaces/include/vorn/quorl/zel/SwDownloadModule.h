#pragma once

// The name the software-download transition action's module is known by in
// the module framework: the plug-in registers under it, a host asks for it.

namespace vorn::quorl::zel {

inline constexpr const char* kSwDownloadModuleName = "ZEL_TA_SWDOWNLOAD Module";

}  // namespace vorn::quorl::zel
