#include "simulated_controller/FaultKind.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "simulated_controller/NamedValues.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace simulated_controller {
namespace {

namespace zel = vorn::quorl::zel;

struct FaultKindRow {
    FaultKind kind;
    FaultDetail detail;
    const char* name;
    Thrower (*thrower)(const FaultSpec&);
    std::string (*describe)(const FaultSpec&);
    // The fault, when `raised` is of the kind's type.
    std::optional<FaultSpec> (*caught)(const std::exception_ptr& raised);
};

// Makes the lambdas that use it return std::string. With a bare literal they would return const
// char* and no longer convert to the type of describe.
std::string named(const char* name) { return name; }

// The fault that `make` makes of `raised` when it is an `Exception`.
template <typename Exception, typename Make>
std::optional<FaultSpec> ifCaught(const std::exception_ptr& raised, Make make) {
    try {
        std::rethrow_exception(raised);
    } catch (const Exception& exception) {
        return make(exception);
    } catch (...) {
        return std::nullopt;
    }
}

// A kind that carries nothing, when `raised` is an `Exception`.
template <typename Exception, FaultKind kind>
std::optional<FaultSpec> caughtAs(const std::exception_ptr& raised) {
    return ifCaught<Exception>(raised, [](const Exception&) { return FaultSpec{kind, 0, {}}; });
}

// In the order in which a caught exception is told apart: the controller's
// own types before std::runtime_error, which would take any type derived from it.
// clang-format off
const FaultKindRow kFaultKinds[] = {
    {FaultKind::noEswInstalled, FaultDetail::none, "NoEswInstalledException",
     [](const FaultSpec&) { return raise<zel::NoEswInstalledException>(); },
     [](const FaultSpec&) { return named("NoEswInstalledException"); },
     caughtAs<zel::NoEswInstalledException, FaultKind::noEswInstalled>},
    {FaultKind::bootUD, FaultDetail::errorCode, "BootUDException",
     [](const FaultSpec& f) { return raise<zel::BootUDException>(f.errorCode); },
     [](const FaultSpec& f) { return "BootUDException(" + std::to_string(f.errorCode) + ")"; },
     [](const std::exception_ptr& raised) {
         return ifCaught<zel::BootUDException>(raised, [](const zel::BootUDException& e) {
             return FaultSpec{FaultKind::bootUD, e.errorCode(), {}};
         });
     }},
    {FaultKind::restartDownload, FaultDetail::none, "RestartDownloadException",
     [](const FaultSpec&) { return raise<zel::RestartDownloadException>(); },
     [](const FaultSpec&) { return named("RestartDownloadException"); },
     caughtAs<zel::RestartDownloadException, FaultKind::restartDownload>},
    {FaultKind::installationFailed, FaultDetail::none, "EswInstallationFailedException",
     [](const FaultSpec&) { return raise<zel::EswInstallationFailedException>(); },
     [](const FaultSpec&) { return named("EswInstallationFailedException"); },
     caughtAs<zel::EswInstallationFailedException, FaultKind::installationFailed>},
    {FaultKind::stdException, FaultDetail::none, "exception",
     [](const FaultSpec&) { return raise<std::exception>(); },
     [](const FaultSpec&) { return named("std::exception"); },
     [](const std::exception_ptr& raised) {
         // std::exception itself, not a type derived from it.
         return ifCaught<std::exception>(raised, [](const std::exception& e) {
             return typeid(e) == typeid(std::exception)
                        ? std::optional<FaultSpec>(FaultSpec{FaultKind::stdException, 0, {}})
                        : std::nullopt;
         });
     }},
    {FaultKind::runtimeError, FaultDetail::message, "runtime_error",
     [](const FaultSpec& f) { return raise<std::runtime_error>(f.message); },
     [](const FaultSpec& f) { return "std::runtime_error(\"" + f.message + "\")"; },
     [](const std::exception_ptr& raised) {
         return ifCaught<std::runtime_error>(raised, [](const std::runtime_error& e) {
             return FaultSpec{FaultKind::runtimeError, 0, e.what()};
         });
     }},
    {FaultKind::badAlloc, FaultDetail::none, "bad_alloc",
     [](const FaultSpec&) { return raise<std::bad_alloc>(); },
     [](const FaultSpec&) { return named("std::bad_alloc"); },
     caughtAs<std::bad_alloc, FaultKind::badAlloc>},
    {FaultKind::foreign, FaultDetail::none, "foreign",
     [](const FaultSpec&) { return Thrower([] { throw ForeignFailure{"foreign fault forced by the scenario"}; }); },
     [](const FaultSpec&) { return named("simulated_controller::ForeignFailure (not derived from std::exception)"); },
     caughtAs<ForeignFailure, FaultKind::foreign>},
};
// clang-format on

const FaultKindRow& rowOf(FaultKind kind) {
    return rowWhere(kFaultKinds, &FaultKindRow::kind, kind);
}

}  // namespace

const char* faultKindName(FaultKind kind) { return rowOf(kind).name; }

const std::vector<std::string>& faultKindNames() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<std::string> names = namesOf(kFaultKinds);
    return names;
}

const std::vector<FaultKind>& everyFaultKind() {
    static const std::vector<FaultKind> kinds = [] {
        std::vector<FaultKind> all;
        for (const FaultKindRow& row : kFaultKinds) {
            all.push_back(row.kind);
        }
        return all;
    }();
    return kinds;
}

std::optional<FaultKind> faultKindNamed(const std::string& name) {
    // An unknown name gives an empty optional, not an exception; the caller decides how to report
    // it.
    const FaultKindRow* row = rowNamed(kFaultKinds, name);
    return row != nullptr ? std::optional<FaultKind>(row->kind) : std::nullopt;
}

FaultDetail faultDetail(FaultKind kind) { return rowOf(kind).detail; }

Thrower throwerOf(const FaultSpec& fault) { return rowOf(fault.kind).thrower(fault); }

std::string describeFault(const FaultSpec& fault) { return rowOf(fault.kind).describe(fault); }

std::optional<FaultSpec> faultCaught(const std::exception_ptr& raised) {
    for (const FaultKindRow& row : kFaultKinds) {
        if (std::optional<FaultSpec> fault = row.caught(raised)) {
            return fault;
        }
    }
    return std::nullopt;
}

}  // namespace simulated_controller
