#pragma once

// Which of the action's behaviours a run reached, decided from the run's
// own events (the controller's calls, the servers' answers and raises, the
// contract violations and lifecycle failures) and classified by the model
// of the procedures. A run's coverage is the list of names it reached, so
// that the coverage of many runs is the union of their lists.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "event/Event.h"
#include "output/EventLog.h"
#include "procedures_model/Procedures.h"

namespace controller_sim {

using simulated_controller::Operation;

/// Watches one run's events, in the log's order. Not thread-safe: the log
/// calls it under its lock.
class CoverageTracker {
public:
    void observe(const Event& event);
    /// The behaviours reached so far, in no particular order.
    std::set<std::string> reached();

private:
    enum class Context { none, evaluation, execution, lifecycle };

    void begin(Context context);
    void finish();
    void controllerCall(const ControllerCallEvent& call);
    void serverCall(const ServerCallEvent& call);
    void raised(const ServerCallEvent& call);
    const procedures_model::Procedure* procedure() const;
    procedures_model::Situation situation() const;

    std::set<std::string> mReached;
    Context mContext = Context::none;
    procedures_model::Flags mFlags;
    const procedures_model::Procedure* mCallbackOperation = nullptr;
    // The operation that runs now.
    int mTransition = 0;
    bool mStarted = false;
    bool mRequired = false;
    const procedures_model::Procedure* mProcedure = nullptr;
    std::map<Operation, int> mUses;
    int mLoggedCalls = 0;
    std::vector<procedures_model::ArmedFault> mFaults;
    bool mViolated = false;
};

/// The whole list split into what `reached` names and what it does not, in
/// the order of behaviours(); names that are no behaviour are left out.
struct CoverageReport {
    std::vector<std::string> reached;
    std::vector<std::string> notReached;
    std::vector<std::string> howToReach;  // of each of notReached, in its order
};
CoverageReport coverageReport(const std::set<std::string>& reached);

CoverageEvent coverageEvent(const CoverageReport& report);

/// The report as the text output shows it: the count, then each area with
/// its behaviours, a line each, and how to reach each one not reached.
std::string coverageText(const CoverageReport& report);

/// Writes the report as a `coverage` event: `reached` and `not_reached`
/// (lists of names), `how_to_reach`, `total`.
void emitCoverage(EventLog& log, const CoverageReport& report);

}  // namespace controller_sim
