#pragma once

#include "vorn/iface/ao/IService.h"

namespace vorn::service {

/// The do-nothing service that the action's active object is created with:
/// the object only runs posted actions and has no background work.
/// Stateless, so any thread may call it.
class NullService : public iface::ao::IService {
public:
    ~NullService() override;
    bool isActive() override;
    void process() override;
};

}  // namespace vorn::service
