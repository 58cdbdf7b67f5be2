/*
 * Turns exceptions into text by rethrowing them and catching them by type. loaderReason uses
 * describeCurrentException for the exception nested in a loader's error.
 */
#include "run/Exceptions.h"

#include <cxxabi.h>

#include <boost/core/demangle.hpp>

#include "simulated_controller/ExceptionKind.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace controller_sim {

using simulated_controller::ForeignFailure;

std::string demangledTypeName(const std::type_info& type) {
    return boost::core::demangle(type.name());
}

std::string describeCurrentException() {
    // Taken before the rethrow because the catch-all below has no object to ask; null means that
    // the exception has no C++ type.
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string typeName = type != nullptr ? demangledTypeName(*type) : "<unknown type>";
    try {
        // With no exception being handled, this would end the program through std::terminate.
        throw;
    } catch (const vorn::quorl::zel::BootUDException& exception) {
        return "vorn::quorl::zel::BootUDException(errorCode " +
               std::to_string(exception.errorCode()) + ")";
    } catch (const std::exception& exception) {
        return typeName + ": " + exception.what();
    } catch (const ForeignFailure& fault) {
        return typeName + " (not derived from std::exception): " + fault.text;
    } catch (...) {
        return typeName + " (not derived from std::exception)";
    }
}

std::string loaderReason(const std::exception& error) {
    std::string reason = error.what();
    try {
        std::rethrow_if_nested(error);
    } catch (...) {
        const std::string nested = describeCurrentException();
        // A message that already quotes the nested text is left as it is, so nothing is said
        // twice.
        if (reason.find(nested) == std::string::npos) {
            reason += " [" + nested + "]";
        }
    }
    return reason;
}

}  // namespace controller_sim
