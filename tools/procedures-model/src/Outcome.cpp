#include "procedures_model/Outcome.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "standin/lang/Control.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace procedures_model {

namespace zel = vorn::quorl::zel;
using controller_sim::FaultKind;

namespace {

Outcome faultOf(FaultKind kind, int code = 0, std::string detail = {}) {
    return {OutcomeKind::fault, kind, code, std::move(detail)};
}

}  // namespace

bool operator==(const Outcome& a, const Outcome& b) {
    return a.kind == b.kind && a.fault == b.fault && a.code == b.code && a.detail == b.detail;
}

bool operator!=(const Outcome& a, const Outcome& b) { return !(a == b); }

Outcome escaped(const controller_sim::FaultSpec& fault) {
    switch (controller_sim::faultDetail(fault.kind)) {
        case controller_sim::FaultDetail::errorCode:
            return faultOf(fault.kind, fault.errorCode);
        case controller_sim::FaultDetail::message:
            return faultOf(fault.kind, 0, fault.message);
        case controller_sim::FaultDetail::none:
            break;
    }
    return faultOf(fault.kind);
}

std::string outcomeText(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::returned:
            return "returned";
        case OutcomeKind::contractViolation:
            return "ContractViolation: " + outcome.detail;
        case OutcomeKind::logicError:
            return "std::logic_error" + (outcome.detail.empty() ? "" : ": " + outcome.detail);
        case OutcomeKind::otherException:
            return "other exception: " + outcome.detail;
        case OutcomeKind::fault:
            break;
    }
    switch (outcome.fault.value_or(FaultKind::foreign)) {
        case FaultKind::bootUD:
            return "BootUDException(" + std::to_string(outcome.code) + ")";
        case FaultKind::runtimeError:
            return "std::runtime_error: " + outcome.detail;
        case FaultKind::foreign:
            return "ForeignFailure";
        case FaultKind::noEswInstalled:
        case FaultKind::restartDownload:
        case FaultKind::installationFailed:
        case FaultKind::stdException:
        case FaultKind::badAlloc:
            break;
    }
    return controller_sim::describeFault({*outcome.fault, 0, {}});
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcomeText(outcome);
}

Outcome outcomeOf(const std::function<void()>& act) {
    try {
        act();
        return {};
    } catch (const zel::RestartDownloadException&) {
        return faultOf(FaultKind::restartDownload);
    } catch (const zel::EswInstallationFailedException&) {
        return faultOf(FaultKind::installationFailed);
    } catch (const zel::NoEswInstalledException&) {
        return faultOf(FaultKind::noEswInstalled);
    } catch (const zel::BootUDException& failure) {
        return faultOf(FaultKind::bootUD, failure.errorCode());
    } catch (const vorn::standin::lang::ContractViolation& violation) {
        return {OutcomeKind::contractViolation, std::nullopt, 0, violation.message};
    } catch (const std::logic_error& failure) {
        return {OutcomeKind::logicError, std::nullopt, 0, failure.what()};
    } catch (const std::runtime_error& failure) {
        return faultOf(FaultKind::runtimeError, 0, failure.what());
    } catch (const std::bad_alloc&) {
        return faultOf(FaultKind::badAlloc);
    } catch (const std::exception& failure) {
        if (typeid(failure) == typeid(std::exception)) {
            return faultOf(FaultKind::stdException);
        }
        return {OutcomeKind::otherException, std::nullopt, 0,
                std::string(typeid(failure).name()) + ": " + failure.what()};
    } catch (const controller_sim::ForeignFailure&) {
        return faultOf(FaultKind::foreign);
    }
}

}  // namespace procedures_model
