#include "vorn/iface/IReference.h"

namespace vorn::iface {

// Pure, yet every derived destructor calls it: its one definition, shared by
// every library that implements a platform interface.
IReference::~IReference() = default;

}  // namespace vorn::iface
