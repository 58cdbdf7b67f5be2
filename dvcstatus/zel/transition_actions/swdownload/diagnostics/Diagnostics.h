#pragma once

// Trace, service-diagnostic and contract records of the software-download
// action. The record macros are statements so that each captures the file
// and line where it stands; `function` is the qualified name of the emitting
// operation, given by the site.

#include <string>

#include "rilk/rilk.h"
#include "vorn/lang/DbC.h"

namespace vorn::quorl::zel::diagnostics {

/// Component tag of every record of this library.
inline constexpr const char* kComponent = "ZEL";

/// printf-style formatting into a bounded buffer of 8192 characters. A text
/// that does not fit (8192 characters or more) or a format that the C
/// library rejects yields a fixed fallback text instead.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The fallback text of formatMessage.
const std::string& malformedMessageText();

void writeTrace(const char* file, int line, const char* function, const std::string& text);
void writeServiceMessage(const char* file, int line, const char* function, int messageNumber,
                         const char* text);
void writeServiceEvent(const char* file, int line, const char* function, int eventNumber,
                       const char* text);

/// Reports a violated check through Assertion::fatal, which does not return.
[[noreturn]] void reportViolation(const char* prefix, const char* expression, const char* file,
                                  int line, const char* function);

inline constexpr const char* kPreconditionPrefix = "pre-condition failure: ";
inline constexpr const char* kPostconditionPrefix = "post-condition failure: ";

}  // namespace vorn::quorl::zel::diagnostics

/// Trace record at `level`: formatted and written only when the level is
/// enabled. The site's text is always the format.
#define ZEL_TRACE(level, function, ...)                                       \
    do {                                                                      \
        if (::trace_enabled(level) != 0) {                                    \
            ::vorn::quorl::zel::diagnostics::writeTrace(                      \
                __FILE__, __LINE__, function,                                 \
                ::vorn::quorl::zel::diagnostics::formatMessage(__VA_ARGS__)); \
        }                                                                     \
    } while (false)

/// Numbered service-diagnostic message; always written.
#define ZEL_SDS_MESSAGE(function, number, text) \
    ::vorn::quorl::zel::diagnostics::writeServiceMessage(__FILE__, __LINE__, function, number, text)

/// Numbered service-diagnostic event; always written.
#define ZEL_SDS_EVENT(function, number, text) \
    ::vorn::quorl::zel::diagnostics::writeServiceEvent(__FILE__, __LINE__, function, number, text)

/// One contract check with a guard of its own; the condition is evaluated
/// only while checks are on, and its text is the expression as written.
#define ZEL_CONTRACT_CHECK(prefix, function, condition)                                    \
    do {                                                                                   \
        const ::vorn::lang::DbC zelContractGuard;                                          \
        if (zelContractGuard.enabled && !(condition)) {                                    \
            ::vorn::quorl::zel::diagnostics::reportViolation(prefix, #condition, __FILE__, \
                                                             __LINE__, function);          \
        }                                                                                  \
    } while (false)

#define ZEL_PRECONDITION(function, condition) \
    ZEL_CONTRACT_CHECK(::vorn::quorl::zel::diagnostics::kPreconditionPrefix, function, condition)

#define ZEL_POSTCONDITION(function, condition) \
    ZEL_CONTRACT_CHECK(::vorn::quorl::zel::diagnostics::kPostconditionPrefix, function, condition)
