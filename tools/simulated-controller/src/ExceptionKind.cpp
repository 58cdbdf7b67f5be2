#include "simulated_controller/ExceptionKind.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "simulated_controller/NamedValues.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace simulated_controller {
namespace {

namespace zel = vorn::quorl::zel;

struct ExceptionKindRow {
    ExceptionKind kind;
    ExceptionDetail detail;
    const char* name;
    Thrower (*thrower)(const ExceptionSpec&);
    std::string (*describe)(const ExceptionSpec&);
    // The fault, when `raised` is of the kind's type.
    std::optional<ExceptionSpec> (*caught)(const std::exception_ptr& raised);
};

std::string named(const char* name) { return name; }

// The fault that `make` makes of `raised` when it is an `Exception`.
template <typename Exception, typename Make>
std::optional<ExceptionSpec> ifCaught(const std::exception_ptr& raised, Make make) {
    try {
        std::rethrow_exception(raised);
    } catch (const Exception& exception) {
        return make(exception);
    } catch (...) {
        return std::nullopt;
    }
}

// A kind that carries nothing, when `raised` is an `Exception`.
template <typename Exception, ExceptionKind kind>
std::optional<ExceptionSpec> caughtAs(const std::exception_ptr& raised) {
    return ifCaught<Exception>(raised, [](const Exception&) { return ExceptionSpec{kind, 0, {}}; });
}

// In the order in which a caught exception is told apart: the controller's
// own types before std::runtime_error, which would take any type derived from it.
// clang-format off
const ExceptionKindRow kExceptionKinds[] = {
    {ExceptionKind::noEswInstalled, ExceptionDetail::none, "NoEswInstalledException",
     [](const ExceptionSpec&) { return raise<zel::NoEswInstalledException>(); },
     [](const ExceptionSpec&) { return named("NoEswInstalledException"); },
     caughtAs<zel::NoEswInstalledException, ExceptionKind::noEswInstalled>},
    {ExceptionKind::bootUD, ExceptionDetail::errorCode, "BootUDException",
     [](const ExceptionSpec& f) { return raise<zel::BootUDException>(f.errorCode); },
     [](const ExceptionSpec& f) { return "BootUDException(" + std::to_string(f.errorCode) + ")"; },
     [](const std::exception_ptr& raised) {
         return ifCaught<zel::BootUDException>(raised, [](const zel::BootUDException& e) {
             return ExceptionSpec{ExceptionKind::bootUD, e.errorCode(), {}};
         });
     }},
    {ExceptionKind::restartDownload, ExceptionDetail::none, "RestartDownloadException",
     [](const ExceptionSpec&) { return raise<zel::RestartDownloadException>(); },
     [](const ExceptionSpec&) { return named("RestartDownloadException"); },
     caughtAs<zel::RestartDownloadException, ExceptionKind::restartDownload>},
    {ExceptionKind::installationFailed, ExceptionDetail::none, "EswInstallationFailedException",
     [](const ExceptionSpec&) { return raise<zel::EswInstallationFailedException>(); },
     [](const ExceptionSpec&) { return named("EswInstallationFailedException"); },
     caughtAs<zel::EswInstallationFailedException, ExceptionKind::installationFailed>},
    {ExceptionKind::stdException, ExceptionDetail::none, "exception",
     [](const ExceptionSpec&) { return raise<std::exception>(); },
     [](const ExceptionSpec&) { return named("std::exception"); },
     [](const std::exception_ptr& raised) {
         // std::exception itself, not a type derived from it.
         return ifCaught<std::exception>(raised, [](const std::exception& e) {
             return typeid(e) == typeid(std::exception)
                        ? std::optional<ExceptionSpec>(ExceptionSpec{ExceptionKind::stdException, 0, {}})
                        : std::nullopt;
         });
     }},
    {ExceptionKind::runtimeError, ExceptionDetail::message, "runtime_error",
     [](const ExceptionSpec& f) { return raise<std::runtime_error>(f.message); },
     [](const ExceptionSpec& f) { return "std::runtime_error(\"" + f.message + "\")"; },
     [](const std::exception_ptr& raised) {
         return ifCaught<std::runtime_error>(raised, [](const std::runtime_error& e) {
             return ExceptionSpec{ExceptionKind::runtimeError, 0, e.what()};
         });
     }},
    {ExceptionKind::badAlloc, ExceptionDetail::none, "bad_alloc",
     [](const ExceptionSpec&) { return raise<std::bad_alloc>(); },
     [](const ExceptionSpec&) { return named("std::bad_alloc"); },
     caughtAs<std::bad_alloc, ExceptionKind::badAlloc>},
    {ExceptionKind::foreign, ExceptionDetail::none, "foreign",
     [](const ExceptionSpec&) { return Thrower([] { throw ForeignFailure{"foreign fault forced by the scenario"}; }); },
     [](const ExceptionSpec&) { return named("simulated_controller::ForeignFailure (not derived from std::exception)"); },
     caughtAs<ForeignFailure, ExceptionKind::foreign>},
};
// clang-format on

const ExceptionKindRow& rowOf(ExceptionKind kind) {
    return rowWhere(kExceptionKinds, &ExceptionKindRow::kind, kind);
}

}  // namespace

const char* exceptionKindName(ExceptionKind kind) { return rowOf(kind).name; }

const std::vector<std::string>& exceptionKindNames() {
    static const std::vector<std::string> names = namesOf(kExceptionKinds);
    return names;
}

const std::vector<ExceptionKind>& everyExceptionKind() {
    static const std::vector<ExceptionKind> kinds =
        valuesOf(kExceptionKinds, &ExceptionKindRow::kind);
    return kinds;
}

std::optional<ExceptionKind> exceptionKindNamed(const std::string& name) {
    const ExceptionKindRow* row = rowNamed(kExceptionKinds, name);
    return row != nullptr ? std::optional<ExceptionKind>(row->kind) : std::nullopt;
}

ExceptionDetail exceptionDetail(ExceptionKind kind) { return rowOf(kind).detail; }

Thrower throwerOf(const ExceptionSpec& fault) { return rowOf(fault.kind).thrower(fault); }

std::string describeException(const ExceptionSpec& fault) {
    return rowOf(fault.kind).describe(fault);
}

std::optional<ExceptionSpec> exceptionCaught(const std::exception_ptr& raised) {
    for (const ExceptionKindRow& row : kExceptionKinds) {
        if (std::optional<ExceptionSpec> fault = row.caught(raised)) {
            return fault;
        }
    }
    return std::nullopt;
}

}  // namespace simulated_controller
