#pragma once

#include "vorn/iface/Visibility.h"

namespace vorn::iface {

/// Root of every platform interface: objects are handed around by reference
/// and destroyed through the interface, so the destructor is its only member.
/// Its definition (the key function) lives in the language-support library.
struct VORN_PLATFORM_API IReference {
    virtual ~IReference() = 0;

protected:
    IReference() = default;
    IReference(const IReference&) = default;
    IReference(IReference&&) = default;
    IReference& operator=(const IReference&) = default;
    IReference& operator=(IReference&&) = default;
};

}  // namespace vorn::iface
