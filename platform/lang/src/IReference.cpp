#include "vorn/iface/IReference.h"

namespace vorn::iface {

// The key function of the root interface: its vtable and typeinfo are emitted
// here, once, and shared by every library that derives from it.
IReference::~IReference() = default;

}  // namespace vorn::iface
