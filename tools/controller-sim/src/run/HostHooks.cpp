#include "run/HostHooks.h"

#include <string>

#include "output/RecordText.h"
#include "standin/ao/Control.h"
#include "standin/lang/Control.h"

namespace controller_sim {

namespace lang = vorn::standin::lang;
namespace rilk = vorn::standin::rilk;

std::string violationKind(const std::string& message) {
    for (const char* kind : {"pre-condition", "post-condition"}) {
        // Matches at the start only: "pre-condition failure: x" gives "pre-condition", while the
        // same words later in a message give "contract".
        if (message.rfind(std::string(kind) + " failure", 0) == 0) {
            return kind;
        }
    }
    return "contract";
}

// The hooks keep pointers to the log and the followers, so both must outlive this object.
HostHooks::HostHooks(EventLog& log, Followers& followers, Simulation& simulation)
    : servers(simulation.controller()) {
    EventLog* const events = &log;
    vorn::standin::ao::setExceptionReporter([events](const std::string& text) {
        events->emit(EventType::error,
                     "the active object's worker caught an exception from an action: " + text,
                     {{"caught", text}});
    });
    lang::setFatalHandler([events](const lang::ContractViolation& violation) {
        const std::string kind = violationKind(violation.message);
        events->emit(EventType::violation, kind + " violated: " + violation.what(),
                     {{"kind", kind},
                      {"component", violation.component},
                      {"file", violation.file},
                      {"line", integer(violation.line)},
                      {"function", violation.function},
                      {"message", violation.message}});
        // Thrown after the event is written, so the log has the violation before the exception
        // unwinds the step.
        lang::throwViolation(violation);
    });
    rilk::setStderrSink(false);
    Followers* const follow = &followers;
    mSink = rilk::addSink([events, follow](const rilk::Record& record) {
        const std::string kind = rilk::kindName(record.kind);
        const std::string text =
            recordText(kind, record.levelOrNumber, record.component, record.function, record.text);
        // Offered before the log's choice of form below, so expectations see the same text whether
        // or not fields are kept.
        follow->offerRecord(events->step(), text);
        // The fields of a RILK_JSON_FILE line; "text" is the record's own.
        if (!events->keepsFields()) {
            events->emit(EventType::record, "record  " + text);
            return;
        }
        events->emit(EventType::record, "record  " + text,
                     fieldsOf(Field{"kind", kind}, Field{"component", record.component},
                              Field{"function", record.function}, Field{"file", record.file},
                              Field{"line", integer(record.line)}, Field{"text", record.text},
                              Field{record.kind == rilk::RecordKind::trace ? "level" : "number",
                                    integer(record.levelOrNumber)}));
    });
}

// Must run before the log and followers go away, since a hook left installed would use dangling
// pointers.
HostHooks::~HostHooks() {
    rilk::removeSink(mSink);
    rilk::setStderrSink(true);
    lang::setFatalHandler(nullptr);
    vorn::standin::ao::setExceptionReporter(nullptr);
}

}  // namespace controller_sim
