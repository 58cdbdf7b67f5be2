#include "vorn/iface/ao/IAction.h"
#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/iface/ao/IObjectFactory.h"
#include "vorn/iface/ao/IService.h"

namespace vorn::iface::ao {

// Key functions: each interface's vtable and typeinfo are emitted here, once.
IAction::~IAction() = default;
IService::~IService() = default;
IActiveObject::~IActiveObject() = default;
IObjectFactory::~IObjectFactory() = default;

}  // namespace vorn::iface::ao
