#include "simulated_controller/FaultKind.h"

#include <new>
#include <stdexcept>

#include "simulated_controller/NamedValues.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace controller_sim {
namespace {

namespace zel = vorn::quorl::zel;

struct FaultKindRow {
    FaultKind kind;
    FaultDetail detail;
    const char* name;
    Thrower (*thrower)(const FaultSpec&);
    std::string (*describe)(const FaultSpec&);
};

std::string named(const char* name) { return name; }

// clang-format off
const FaultKindRow kFaultKinds[] = {
    {FaultKind::noEswInstalled, FaultDetail::none, "NoEswInstalledException",
     [](const FaultSpec&) { return raise<zel::NoEswInstalledException>(); },
     [](const FaultSpec&) { return named("NoEswInstalledException"); }},
    {FaultKind::bootUD, FaultDetail::errorCode, "BootUDException",
     [](const FaultSpec& f) { return raise<zel::BootUDException>(f.errorCode); },
     [](const FaultSpec& f) { return "BootUDException(" + std::to_string(f.errorCode) + ")"; }},
    {FaultKind::restartDownload, FaultDetail::none, "RestartDownloadException",
     [](const FaultSpec&) { return raise<zel::RestartDownloadException>(); },
     [](const FaultSpec&) { return named("RestartDownloadException"); }},
    {FaultKind::installationFailed, FaultDetail::none, "EswInstallationFailedException",
     [](const FaultSpec&) { return raise<zel::EswInstallationFailedException>(); },
     [](const FaultSpec&) { return named("EswInstallationFailedException"); }},
    {FaultKind::stdException, FaultDetail::none, "exception",
     [](const FaultSpec&) { return raise<std::exception>(); },
     [](const FaultSpec&) { return named("std::exception"); }},
    {FaultKind::runtimeError, FaultDetail::message, "runtime_error",
     [](const FaultSpec& f) { return raise<std::runtime_error>(f.message); },
     [](const FaultSpec& f) { return "std::runtime_error(\"" + f.message + "\")"; }},
    {FaultKind::badAlloc, FaultDetail::none, "bad_alloc",
     [](const FaultSpec&) { return raise<std::bad_alloc>(); },
     [](const FaultSpec&) { return named("std::bad_alloc"); }},
    {FaultKind::foreign, FaultDetail::none, "foreign",
     [](const FaultSpec&) { return Thrower([] { throw ForeignFailure{"foreign fault forced by the scenario"}; }); },
     [](const FaultSpec&) { return named("controller_sim::ForeignFailure (not derived from std::exception)"); }},
};
// clang-format on

const FaultKindRow& rowOf(FaultKind kind) {
    return rowWhere(kFaultKinds, &FaultKindRow::kind, kind);
}

}  // namespace

const char* faultKindName(FaultKind kind) { return rowOf(kind).name; }

const std::vector<std::string>& faultKindNames() {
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
    const FaultKindRow* row = rowNamed(kFaultKinds, name);
    return row != nullptr ? std::optional<FaultKind>(row->kind) : std::nullopt;
}

FaultDetail faultDetail(FaultKind kind) { return rowOf(kind).detail; }

Thrower throwerOf(const FaultSpec& fault) { return rowOf(fault.kind).thrower(fault); }

std::string describeFault(const FaultSpec& fault) { return rowOf(fault.kind).describe(fault); }

}  // namespace controller_sim
