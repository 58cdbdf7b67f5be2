#pragma once

// The software-download server: told when a download is under way.

#include "simulated_controller/SimulatedController.h"
#include "vorn/quorl/morv/ISwdlServer.h"

namespace simulated_controller {

class SwdlServer final : public vorn::quorl::morv::ISwdlServer {
public:
    explicit SwdlServer(SimulatedController& controller) : mController(controller) {}
    void setSwDownloadActive(bool active) override;

private:
    SimulatedController& mController;
};

}  // namespace simulated_controller
