#pragma once

// The supervisor of a single run: the process that outlives the run's own
// (process/Supervision.h) and so can say how it ended when the run could
// not: a crash, an exit before its verdict, a time limit. It writes that
// verdict as the stream's last event, in the run's format and on its events
// descriptor, and the exit code is the verdict's.

#include <optional>

#include "run/Runner.h"

namespace controller_sim {

/// Forks the run's process. Returns std::nullopt there (the run goes on);
/// in the supervisor, the exit code once the run has ended, or it ends by
/// the signal that stopped the run. `options.eventsFd` is moved out of the
/// plug-in's way first, in both.
std::optional<int> superviseSingleRun(RunOptions& options);

}  // namespace controller_sim
