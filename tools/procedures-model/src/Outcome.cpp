/*
 * Maps exceptions to Outcome values and those to text. Predicted faults and the ones runToOutcome
 * catches both go through `escaped`, so equal faults have equal fields and operator== can compare
 * them directly.
 */
#include "procedures_model/Outcome.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "standin/lang/Control.h"

namespace procedures_model {

using simulated_controller::ExceptionKind;

namespace {

Outcome faultOf(ExceptionKind kind, int code = 0, std::string detail = {}) {
    return {OutcomeKind::fault, kind, code, std::move(detail)};
}

}  // namespace

bool operator==(const Outcome& a, const Outcome& b) {
    return a.kind == b.kind && a.fault == b.fault && a.code == b.code && a.detail == b.detail;
}

bool operator!=(const Outcome& a, const Outcome& b) { return !(a == b); }

// Keeps only what the kind carries. A bootUD spec with code 5 and the message "injected" becomes
// code 5 with an empty detail; otherwise an unused message would make equal faults differ.
Outcome escaped(const simulated_controller::ExceptionSpec& fault) {
    switch (simulated_controller::exceptionDetail(fault.kind)) {
        case simulated_controller::ExceptionDetail::errorCode:
            return faultOf(fault.kind, fault.errorCode);
        case simulated_controller::ExceptionDetail::message:
            return faultOf(fault.kind, 0, fault.message);
        case simulated_controller::ExceptionDetail::none:
            break;
    }
    return faultOf(fault.kind);
}

std::string outcomeText(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::returned:
            return "returned";
        case OutcomeKind::fault:
            // An outcome of kind fault must have `fault` set, since it is dereferenced here
            // without a test.
            return simulated_controller::describeException(
                {*outcome.fault, outcome.code, outcome.detail});
        case OutcomeKind::contractViolation:
            return "ContractViolation: " + outcome.detail;
        case OutcomeKind::logicError:
            return "std::logic_error" + (outcome.detail.empty() ? "" : ": " + outcome.detail);
        case OutcomeKind::otherException:
            break;
    }
    return "other exception: " + outcome.detail;
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcomeText(outcome);
}

Outcome runToOutcome(const std::function<void()>& act) {
    try {
        act();
        return {};
    } catch (const vorn::standin::lang::ContractViolation& violation) {
        // This clause stands before the general one, so a contract violation is never looked up
        // among the fault kinds.
        return {OutcomeKind::contractViolation, std::nullopt, 0, violation.message};
    } catch (...) {
        // A fault of the simulated controller's kinds, told apart by its table.
        if (const std::optional<simulated_controller::ExceptionSpec> fault =
                simulated_controller::exceptionCaught(std::current_exception())) {
            return escaped(*fault);
        }
        // Rethrows the current exception so that typed clauses can sort it. std::logic_error has
        // to come before its base std::exception, or it would end as otherException.
        try {
            throw;
        } catch (const std::logic_error& failure) {
            return {OutcomeKind::logicError, std::nullopt, 0, failure.what()};
        } catch (const std::exception& failure) {
            // The type's name is put in front because what() alone may not tell types apart; its
            // spelling depends on the compiler.
            return {OutcomeKind::otherException, std::nullopt, 0,
                    std::string(typeid(failure).name()) + ": " + failure.what()};
        } catch (...) {
            return {OutcomeKind::otherException, std::nullopt, 0, "of a type unknown here"};
        }
    }
}

}  // namespace procedures_model
