#pragma once

#include "vorn/iface/Visibility.h"

namespace vorn::iface {

/// Root of every platform interface: objects are handed around by reference
/// and destroyed through the interface, so the destructor is its only member.
/// Its definition lives in the language-support library. Being pure, it is no
/// key function: the vtable and typeinfo of this one type are emitted wherever
/// it is used, and default visibility makes them one across libraries.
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
