#pragma once

// The simulated servers and every platform hook of one run, installed for
// its lifetime: the active objects' exception reporter, the contract
// checks' fatal handler and the record sink, each turning what it sees into
// events and into what the expectations follow.

#include "expect/Followers.h"
#include "output/EventLog.h"
#include "run/Simulation.h"
#include "simulated_controller/ConnectedServers.h"
#include "standin/rilk/Control.h"

namespace controller_sim {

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

/// "pre-condition" or "post-condition" for the action's own checks (their
/// messages start so), else "contract".
std::string violationKind(const std::string& message);

}  // namespace controller_sim
