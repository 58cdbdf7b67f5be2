#pragma once

// A suite's scenarios, each run by a process of its own: this program again,
// for one scenario, with its text output, its messages and its JSON events
// (written on a descriptor of their own) captured through pipes, at most
// `jobs` at a time. A termination signal is passed on to every child, and
// this process waits for them, so each removes its own files, before it ends.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace controller_sim {

/// The descriptor on which a child writes its events (--events-fd).
inline constexpr int kChildEventsFd = 3;

struct ChildOutput {
    std::string scenario;
    std::string text;    // stdout: the run's text output
    std::string errors;  // stderr: its messages
    std::string events;  // its JSON event lines
    int exitCode = -1;   // -1: it ended by `signal`
    int signal = 0;
    double seconds = 0;  // from its start to its end
};

class ChildRuns {
public:
    /// `options` are what every child takes after the program, before
    /// --scenario and its scenario. Passes the termination signals on from
    /// now until it is destroyed.
    ChildRuns(std::vector<std::string> options, int jobs);
    ~ChildRuns();
    ChildRuns(const ChildRuns&) = delete;
    ChildRuns& operator=(const ChildRuns&) = delete;
    ChildRuns(ChildRuns&&) = delete;
    ChildRuns& operator=(ChildRuns&&) = delete;

    /// The scenarios running now, in the order they started.
    using Changed = std::function<void(const std::vector<std::string>& running)>;
    using Done = std::function<void(ChildOutput output)>;

    /// Runs every scenario; calls `done` as each ends, in the order they
    /// end, and `changed` whenever the running set changes. When a child
    /// cannot be started, stops the children under way and waits for them
    /// (each removes its files), then raises std::system_error saying so.
    void run(const std::vector<std::string>& scenarios, const Changed& changed, const Done& done);

    /// The program the children run: this one, as the kernel names it.
    static std::string program();

private:
    std::vector<std::string> mOptions;
    int mJobs;
};

/// The CPUs this process may run on (at least 1).
int usableCpus();

/// `jobs`, or fewer when the descriptors this process may still open
/// (ulimit -n) or the processes and threads its user may still start
/// (ulimit -u) do not suffice for that many runs at once; then `note` says
/// so, a line for each limit.
int jobsWithinLimits(int jobs, std::string& note);

}  // namespace controller_sim
