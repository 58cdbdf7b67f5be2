#pragma once

// The run as a PlantUML sequence diagram: the controller (its
// transition-action server), the plug-in, the action's worker and the
// configuration, boot-and-update and software-download servers as
// participants; each call an arrow with its arguments, its result a dashed
// arrow back; records as notes; each step a group. A raised exception, a
// contract violation, an error, a late completion and whatever failed are
// drawn in red and marked with a bold cross (a crossed arrow head or a
// hexagonal note), so that they stand out in greyscale too. Every text is
// drawn as written (plantUmlLabel). Written as the events come, so that a
// long run takes no more memory than a short one.

#include <string>

namespace controller_sim {

struct Event;

class PlantUmlOutput {
public:
    /// @startuml and the participants.
    static std::string begin();
    /// The lines that draw `event` (none for an event the diagram leaves out).
    std::string lines(const Event& event);
    /// Closes an open group; @enduml.
    std::string end();

private:
    std::string closeGroup();

    int mGroup = 0;  // the step whose group is open (0: none)
};

}  // namespace controller_sim
