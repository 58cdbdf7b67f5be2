#pragma once

// The simulated servers and every platform hook of one run, installed for
// its lifetime: the active objects' exception reporter, the contract
// checks' fatal handler and the record sink, each turning what it sees into
// events and into what the expectations follow.

#include "expect/Followers.h"
#include "output/EventLog.h"
#include "run/Simulation.h"
#include "simulated_controller/ConnectedServers.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"

namespace controller_sim {

using simulated_controller::ConnectedServers;

class HostHooks {
public:
    HostHooks(EventLog& log, Followers& followers, Simulation& simulation);
    ~HostHooks();
    HostHooks(const HostHooks&) = delete;
    HostHooks& operator=(const HostHooks&) = delete;
    HostHooks(HostHooks&&) = delete;
    HostHooks& operator=(HostHooks&&) = delete;

    const ConnectedServers servers;

private:
    vorn::standin::rilk::SinkId mSink = 0;
};

/// A contract violation as the run's fatal handler passes it on: the
/// violation, and which check it broke, said once where it comes in.
struct ClassifiedViolation : vorn::standin::lang::ContractViolation {
    ClassifiedViolation(const vorn::standin::lang::ContractViolation& violation,
                        ViolationKind broken)
        : ContractViolation(violation), kind(broken) {}
    ViolationKind kind;
};

/// The check a violation reported by the action broke: the action's own
/// pre- and post-conditions say so first in their message ("pre-condition
/// failure: ..."). The message is the one text the platform passes:
/// `vorn::lang::Assertion::fatal`, which the plug-in compiles against, takes
/// no kind, so the kind is read here, once, where the violation comes in.
/// Any other check is a ViolationKind::contract.
ViolationKind violationKindOf(const std::string& message);

/// The kind the fatal handler gave `violation`; ViolationKind::contract for
/// one that did not come through it.
ViolationKind violationKindOf(const vorn::standin::lang::ContractViolation& violation);

}  // namespace controller_sim
