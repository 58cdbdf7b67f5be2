#pragma once

// The loader's view of the objects that plug-ins lent a host (noteLent).

#include <memory>
#include <string>
#include <vector>

#include "vorn/iface/IReference.h"

namespace vorn::standin::lumo::detail {

struct LentObject {
    std::shared_ptr<iface::IReference> object;
    std::string where;
};

/// Every object lent and not yet returned that is still alive, oldest first.
std::vector<LentObject> lentObjects();

}  // namespace vorn::standin::lumo::detail
