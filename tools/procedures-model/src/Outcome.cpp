/*
 * Runs a callable and turns the way it ended into text: "returned", or a label for the exception,
 * with its code or message where the handler adds one. Handlers are tried top to bottom, so
 * derived types must stay above std::exception. An exception that matches none of them passes on
 * to the caller.
 */
#include "procedures_model/Outcome.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "simulated_controller/FaultKind.h"
#include "standin/lang/Control.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace procedures_model {

namespace zel = vorn::quorl::zel;

// An empty `act` throws std::bad_function_call inside the try, so it comes back as an "other
// exception" text.
std::string outcomeOf(const std::function<void()>& act) {
    try {
        act();
        return "returned";
    } catch (const zel::RestartDownloadException&) {
        return "RestartDownloadException";
    } catch (const zel::EswInstallationFailedException&) {
        return "EswInstallationFailedException";
    } catch (const zel::NoEswInstalledException&) {
        return "NoEswInstalledException";
    } catch (const zel::BootUDException& failure) {
        // Error code 3 gives "BootUDException(3)".
        return "BootUDException(" + std::to_string(failure.errorCode()) + ")";
    } catch (const vorn::standin::lang::ContractViolation& violation) {
        return "ContractViolation: " + violation.message;
    } catch (const std::logic_error& failure) {
        // Subclasses land here too: a std::out_of_range is reported as std::logic_error.
        return std::string("std::logic_error: ") + failure.what();
    } catch (const std::runtime_error& failure) {
        return std::string("std::runtime_error: ") + failure.what();
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc";
    } catch (const std::exception& failure) {
        // typeid of the reference gives the dynamic type, so only a plain std::exception matches;
        // derived types fall through to the text with their implementation-defined type name.
        if (typeid(failure) == typeid(std::exception)) {
            return "std::exception";
        }
        return std::string("other exception: ") + typeid(failure).name() + ": " + failure.what();
    } catch (const controller_sim::ForeignFailure&) {
        // Derives from nothing, so the std::exception handler cannot catch it.
        return "ForeignFailure";
    }
}

}  // namespace procedures_model
