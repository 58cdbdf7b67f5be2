#include "run/HostHooks.h"

#include <string>

#include "output/RecordText.h"
#include "standin/ao/Control.h"
#include "standin/lang/Control.h"

namespace controller_sim {

namespace lang = vorn::standin::lang;
namespace rilk = vorn::standin::rilk;

ViolationKind violationKindOf(const std::string& message) {
    for (const ViolationKind kind : {ViolationKind::preCondition, ViolationKind::postCondition}) {
        // rfind from position 0 matches only at the start; the same words further in leave the
        // kind at contract.
        if (message.rfind(std::string(violationKindName(kind)) + " failure", 0) == 0) {
            return kind;
        }
    }
    return ViolationKind::contract;
}

ViolationKind violationKindOf(const lang::ContractViolation& violation) {
    const auto* classified = dynamic_cast<const ClassifiedViolation*>(&violation);
    return classified != nullptr ? classified->kind : ViolationKind::contract;
}

HostHooks::HostHooks(EventLog& log, Followers& followers, Simulation& simulation)
    : servers(simulation.controller()) {
    EventLog* const events = &log;
    vorn::standin::ao::setExceptionReporter(
        [events](const std::string& text) { events->emit(WorkerCaughtEvent{text}); });
    lang::setFatalHandler([events](const lang::ContractViolation& violation) {
        const ViolationKind kind = violationKindOf(violation.message);
        events->emit(ViolationEvent{kind, violation.component, violation.file, violation.line,
                                    violation.function, violation.message, violation.what()});
        // Throwing keeps the failed check from returning into the action. The kind travels with
        // the exception, where the overload above finds it by dynamic_cast.
        throw ClassifiedViolation(violation, kind);
    });
    rilk::setStderrSink(false);
    Followers* const follow = &followers;
    mSink = rilk::addSink([events, follow](const rilk::Record& record) {
        // Offered under the log's current step, so that the followers can tell which step a record
        // belongs to.
        follow->offerRecord(events->step(), recordText(record));
        events->emit(RecordEvent{&record});
    });
}

// Undoes the constructor's work in reverse order.
HostHooks::~HostHooks() {
    rilk::removeSink(mSink);
    rilk::setStderrSink(true);
    lang::setFatalHandler(nullptr);
    vorn::standin::ao::setExceptionReporter(nullptr);
}

}  // namespace controller_sim
