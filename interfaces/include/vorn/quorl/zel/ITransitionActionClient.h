#pragma once

#include <boost/function.hpp>

#include "vorn/iface/IReference.h"

namespace vorn::quorl::zel {

/// A transition action, driven by the transition-action server at each state
/// transition while the action is registered with it.
struct VORN_PLATFORM_API ITransitionActionClient : iface::IReference {
    ~ITransitionActionClient() override;

    /// 0: nothing to do in `transition`; 1 or 2: something to do.
    virtual int evaluateState(int transition) = 0;
    /// Carries the action out and reports completion by calling `onDone`
    /// later, on another thread.
    virtual void executeAction(int transition, const boost::function<void()>& onDone) = 0;
    /// Makes the action runnable again.
    virtual void resetAction(int transition) = 0;
};

}  // namespace vorn::quorl::zel
