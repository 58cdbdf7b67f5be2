#pragma once

// The kinds of exception the simulated controller can be told to raise at a
// call: one row per kind, with the name a scenario or an option gives it, how
// it is raised and how it is described. The simulator and the tests' model
// of the procedures both read this table.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simulated_controller {

/// Raises an exception when called; what a forced fault does.
using Thrower = std::function<void()>;

/// A type that derives from nothing, as a foreign library might throw.
struct ForeignFailure {
    const char* text = "foreign failure";
};

template <typename Exception, typename... Args>
Thrower raise(Args... args) {
    return [=] { throw Exception(args...); };
}

enum class ExceptionKind {
    noEswInstalled,      // vorn::quorl::zel::NoEswInstalledException
    bootUD,              // vorn::quorl::zel::BootUDException(errorCode)
    restartDownload,     // vorn::quorl::zel::RestartDownloadException
    installationFailed,  // vorn::quorl::zel::EswInstallationFailedException
    stdException,        // a plain std::exception
    runtimeError,        // std::runtime_error(message)
    badAlloc,            // std::bad_alloc, as when memory runs out
    foreign,             // ForeignFailure, a type not derived from std::exception
};

/// What a kind carries besides its type.
enum class ExceptionDetail { none, errorCode, message };

/// One fault to raise: its kind and what that kind carries.
struct ExceptionSpec {
    ExceptionKind kind = ExceptionKind::runtimeError;
    int errorCode = 0;    // ExceptionDetail::errorCode
    std::string message;  // ExceptionDetail::message
};

/// The name a scenario and --fail-kind use, e.g. "BootUDException".
const char* exceptionKindName(ExceptionKind kind);
/// Every kind's name, in the order of ExceptionKind.
const std::vector<std::string>& exceptionKindNames();
/// Every kind, in the order of ExceptionKind.
const std::vector<ExceptionKind>& everyExceptionKind();
/// The kind called `name`, or nothing.
std::optional<ExceptionKind> exceptionKindNamed(const std::string& name);
/// What the kind carries.
ExceptionDetail exceptionDetail(ExceptionKind kind);

/// A thrower that raises `fault`.
Thrower throwerOf(const ExceptionSpec& fault);
/// What `fault` raises, for a person: "BootUDException(3)",
/// "std::runtime_error(\"disk full\")".
std::string describeException(const ExceptionSpec& fault);
/// The fault of the kind whose type `raised` is, with what it carries; none
/// for an exception that no kind raises.
std::optional<ExceptionSpec> exceptionCaught(const std::exception_ptr& raised);

}  // namespace simulated_controller
