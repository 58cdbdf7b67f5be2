#pragma once

// The configuration server: answers from the controller's state and changes
// it as the controller's own would.

#include "simulated_controller/SimulatedController.h"
#include "vorn/quorl/zel/IConfigServer.h"

namespace simulated_controller {

class ConfigServer final : public vorn::quorl::zel::IConfigServer {
public:
    explicit ConfigServer(SimulatedController& controller) : mController(controller) {}
    bool isEswApplicationStarted() override;
    void reportBootUDError(int code) override;
    bool isEswInstallRequired() override;
    void setEswInstallRequired(bool required) override;
    std::uint32_t getInstallArgument() override;
    void notifySwDownloadDone() override;
    bool refreshState() override;
    std::string getSwdlDirectory() override;

private:
    SimulatedController& mController;
};

}  // namespace simulated_controller
