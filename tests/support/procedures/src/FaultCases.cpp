/*
 * Builds lists of test cases in which one call of a modelled operation raises one kind of
 * exception. A plain run of the operation through expect yields its call sites, and each site is
 * paired with each kind from faultKinds. For operations with handlers a second pass first makes
 * the main call fail, so that the handler runs, and then puts a further fault at each call inside
 * it. toFault turns a fault of the model into the form that carries a thrower.
 */
#include "zel_test/model/FaultCases.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorn/quorl/zel/Exceptions.h"

namespace zel_test::model {

namespace zel = vorn::quorl::zel;

namespace {

constexpr int kInjectedErrorCode = 5;

}  // namespace

const std::vector<Raise>& faultKinds() {
    static const std::vector<Raise> kinds = {
        {"Restart", raise<zel::RestartDownloadException>(), Handled::restartDownload, 0,
         "RestartDownloadException"},
        {"EswFailed", raise<zel::EswInstallationFailedException>(), Handled::eswInstallationFailed,
         0, "EswInstallationFailedException"},
        {"BootUD", raise<zel::BootUDException>(kInjectedErrorCode), Handled::bootUD,
         kInjectedErrorCode, "BootUDException(" + std::to_string(kInjectedErrorCode) + ")"},
        {"NoEsw", raise<zel::NoEswInstalledException>(), Handled::noEswInstalled, 0,
         "NoEswInstalledException"},
        {"StdException", raise<std::exception>(), Handled::none, 0, "std::exception"},
        {"RuntimeError", raise<std::runtime_error>("injected"), Handled::none, 0,
         "std::runtime_error: injected"},
        {"BadAlloc", raise<std::bad_alloc>(), Handled::none, 0, "std::bad_alloc"},
        {"ForeignFailure", raise<ForeignFailure>(), Handled::none, 0, "ForeignFailure"},
    };
    return kinds;
}

Raise handlerTrigger(Handled handled, int code) {
    // Each entry is taken by value, since the boot error branch rewrites the thrower, the code and
    // the text, and the shared static table has to stay as it was. With code 7 the copy escapes as
    // BootUDException(7) while the table keeps 5.
    for (Raise kind : faultKinds()) {
        if (kind.handled == handled) {
            if (handled == Handled::bootUD) {
                kind.thrower = raise<zel::BootUDException>(code);
                kind.code = code;
                kind.escapes = "BootUDException(" + std::to_string(code) + ")";
            }
            return kind;
        }
    }
    throw std::invalid_argument("zel_test::model: no fault kind is caught as that type");
}

Fault toFault(const ArmedFault& fault) { return {fault.call, fault.raise.thrower, fault.nth}; }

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
    for (const Raise& kind : faultKinds()) {
        for (const Site& site : unfaulted) {
            add(site, kind, {}, "");
        }
    }
    // Inside a handler, whose sites follow the main call's.
    for (const Handler& handler : p.handlers) {
        const ArmedFault trigger = {p.mainCall, 1,
                                    handlerTrigger(handler.type, kInjectedErrorCode)};
        const std::vector<Site> sites = sitesOf(expect(p, Situation{}, {trigger}).calls);
        const auto main = std::find(sites.begin(), sites.end(), Site{p.mainCall, 1});
        const std::vector<ProcedureStep> steps = handler.steps(kInjectedErrorCode);
        // The trigger run goes on after the handler with the calls of the operation's closing
        // steps, so the range is cut by counting the handler's steps that make a call. With the
        // main call at index 6 and four such steps, indexes 7 to 10 are used and index 11 is left
        // out.
        const auto handlerEnd =
            main + 1 + std::count_if(steps.begin(), steps.end(), [](const ProcedureStep& s) {
                return s.call.has_value();
            });
        for (const Raise& kind : faultKinds()) {
            for (auto site = main + 1; site != sites.end() && site < handlerEnd; ++site) {
                add(*site, kind, {trigger}, std::string("_in") + handler.name);
            }
        }
    }
    return cases;
}

}  // namespace zel_test::model
