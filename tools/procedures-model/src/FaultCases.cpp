/*
 * Generates the fault cases for a Procedure. exceptionKinds turns the rows of kKindsInModel into
 * raises, handlerTrigger picks the one that leads into a given handler, and faultsAtEveryCall
 * pairs the raises with call sites. The sites come from running expect, first without faults and
 * then once per handler with its trigger armed, so a call added to a procedure brings its own
 * cases without a change here.
 */
#include "procedures_model/FaultCases.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "procedures_model/Outcome.h"
#include "simulated_controller/ExceptionKind.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace procedures_model {

namespace zel = vorn::quorl::zel;

namespace {

// Handlers see this code only for bootUD, whose handlers report it as reportBootUDError(5).
constexpr int kFaultErrorCode = 5;

}  // namespace

namespace {

// How the procedures take each kind of fault the simulated controller can
// raise: the handler that catches it, or none when it escapes.
struct KindInModel {
    simulated_controller::ExceptionKind kind;
    Handled handled;
    // Stands between the procedure's name and the call's in a case name, so two rows with the same
    // text would give cases of the same name.
    const char* caseName;
};

// clang-format off
constexpr KindInModel kKindsInModel[] = {
    {simulated_controller::ExceptionKind::restartDownload,    Handled::restartDownload,       "Restart"},
    {simulated_controller::ExceptionKind::installationFailed, Handled::eswInstallationFailed, "EswFailed"},
    {simulated_controller::ExceptionKind::bootUD,             Handled::bootUD,                "BootUD"},
    {simulated_controller::ExceptionKind::noEswInstalled,     Handled::noEswInstalled,        "NoEsw"},
    {simulated_controller::ExceptionKind::stdException,       Handled::none,                  "StdException"},
    {simulated_controller::ExceptionKind::runtimeError,       Handled::none,                  "RuntimeError"},
    {simulated_controller::ExceptionKind::badAlloc,           Handled::none,                  "BadAlloc"},
    {simulated_controller::ExceptionKind::foreign,            Handled::none,                  "ForeignFailure"},
};
// clang-format on

}  // namespace

const std::vector<Raise>& exceptionKinds() {
    // One of each kind in the simulated controller's table, so that a kind
    // added there is a case here at once, or a failure that says what is missing.
    static const std::vector<Raise> kinds = [] {
        // A throw from here leaves the static unmade, so the next call checks again and fails in
        // the same way.
        for (const simulated_controller::ExceptionKind kind :
             simulated_controller::everyExceptionKind()) {
            if (std::none_of(std::begin(kKindsInModel), std::end(kKindsInModel),
                             [kind](const KindInModel& row) { return row.kind == kind; })) {
                throw std::logic_error("procedures_model: fault kind " +
                                       std::string(simulated_controller::exceptionKindName(kind)) +
                                       " has no row in kKindsInModel; say how the procedures "
                                       "take it");
            }
        }
        std::vector<Raise> all;
        for (const KindInModel& row : kKindsInModel) {
            const simulated_controller::ExceptionSpec spec{row.kind, kFaultErrorCode, "injected"};
            Thrower thrower = simulated_controller::throwerOf(spec);
            // Only the bootUD handlers use their code; the other handlers ignore the argument, so
            // 0 will do.
            const int code = row.handled == Handled::bootUD ? kFaultErrorCode : 0;
            // runToOutcome really throws and catches the exception once, so the expected outcome
            // is derived in the same way as an observed one.
            all.push_back(
                {row.caseName, thrower, row.handled, code, runToOutcome(thrower), row.kind});
        }
        return all;
    }();
    return kinds;
}

Raise handlerTrigger(Handled handled, int code) {
    // Iterates by value: the changes below must not reach the list that all callers share.
    for (Raise kind : exceptionKinds()) {
        if (kind.handled == handled) {
            // Thrower, code and outcome are replaced together, so that what is raised, what the
            // handler reports and what would escape agree on the caller's code.
            if (handled == Handled::bootUD) {
                kind.thrower = raise<zel::BootUDException>(code);
                kind.code = code;
                kind.escapes = escaped({simulated_controller::ExceptionKind::bootUD, code, {}});
            }
            return kind;
        }
    }
    throw std::invalid_argument("procedures_model: no fault kind is caught as that type");
}

// Crosses every kind with every site. connect has four calls and no handlers, so its 8 kinds give
// 32 cases.
std::vector<FaultCase> faultsAtEveryCall(const Procedure& p) {
    std::vector<FaultCase> cases;
    auto add = [&](const Site& site, const Raise& kind, std::vector<ArmedFault> faults,
                   const std::string& where) {
        faults.insert(faults.begin(), ArmedFault{site.first, site.second, kind});
        cases.push_back({std::string(p.name) + "_" + kind.name + "_" + callName(site.first) +
                             std::to_string(site.second) + where,
                         std::move(faults)});
    };
    const std::vector<Site> unfaulted = sitesOf(expect(p, Situation{}).calls);
    for (const Raise& kind : exceptionKinds()) {
        for (const Site& site : unfaulted) {
            add(site, kind, {}, "");
        }
    }
    // Inside a handler, whose sites follow the main call's.
    for (const Handler& handler : p.handlers) {
        const ArmedFault trigger = {p.mainCall, 1, handlerTrigger(handler.type, kFaultErrorCode)};
        // A call is recorded before its fault raises, so the main call is in this list although it
        // did not return. The handler's calls come directly after it.
        const std::vector<Site> sites = sitesOf(expect(p, Situation{}, {trigger}).calls);
        const auto main = std::find(sites.begin(), sites.end(), Site{p.mainCall, 1});
        const std::vector<ProcedureStep> steps = handler.steps(kFaultErrorCode);
        // Bounds the sites to the handler's own calls. In upgrade's BootUD handler these are two,
        // getConfigServer (its 4th use) and reportBootUDError (its 1st), which gives 16 cases; the
        // later setSwDownloadActive and post are left out.
        const auto handlerEnd =
            main + 1 + std::count_if(steps.begin(), steps.end(), [](const ProcedureStep& s) {
                return s.call.has_value();
            });
        for (const Raise& kind : exceptionKinds()) {
            for (auto site = main + 1; site != sites.end() && site < handlerEnd; ++site) {
                add(*site, kind, {trigger}, std::string("_in") + handler.name);
            }
        }
    }
    return cases;
}

}  // namespace procedures_model
