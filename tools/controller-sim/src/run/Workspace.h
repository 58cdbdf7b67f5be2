#pragma once

// The directories a run works in, made with mkdtemp and removed with
// everything in them when the run ends: swdl/ (the package) and esw-slot/
// (the installed ESW image, esw.bin).

#include <string>

#include "scenario/Scenario.h"

namespace controller_sim {

class Workspace {
public:
    /// Raises std::runtime_error saying what could not be made.
    explicit Workspace(const Scenario& scenario);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    Workspace(Workspace&&) = delete;
    Workspace& operator=(Workspace&&) = delete;

    const std::string& swdlDirectory() const { return mSwdlDirectory; }
    std::string slotImage() const { return mSlotDirectory + "/esw.bin"; }
    std::string packageFile() const { return mSwdlDirectory + "/swdl.kpg"; }

private:
    void removeRoot() noexcept;

    std::string mRoot;
    std::string mSwdlDirectory;
    std::string mSlotDirectory;
};

}  // namespace controller_sim
