#pragma once

// The strength of a suite: how many deliberately faulty builds of the plug-in
// its expectations catch. The suite runs once against the plug-in itself,
// which it must pass, then once against each fault build, every scenario in
// a process of its own as a suite runs them. A fault build is caught when a
// scenario's verdict says that the plug-in did wrong (an expectation failed,
// the plug-in or a lifecycle callback failed, it crashed, it ended the run
// before its verdict, the run outlived its time limit); a run that could not
// be judged says nothing about the build, so it is an error, never a catch.

#include <functional>
#include <string>
#include <vector>

#include "event/Verdict.h"
#include "suite/Outcome.h"
#include "suite/Suite.h"

namespace controller_sim {

/// One fault build: its name, the behaviour area it breaks, what it does
/// wrong, and its plug-in file.
struct FaultBuild {
    std::string name;
    std::string area;
    std::string fault;
    std::string file;
};

struct FaultBuildList {
    std::vector<FaultBuild> builds;
    std::string error;  // empty when the list was read
};

/// The name of the list in a folder of fault builds: a line a build, its
/// name, area and description separated by tabs; the build itself is
/// NAME/ZEL.ta_swdownload.so in the same folder.
inline constexpr const char* kFaultBuildList = "faults.tsv";

/// The fault builds of `directory`, from its list.
FaultBuildList readFaultBuilds(const std::string& directory);

/// Where the fault builds are unless --fault-builds names a folder: the
/// folder zel-faults beside the program, in the build tree as installed.
std::string defaultFaultBuildDirectory();

/// What the suite did with one fault build.
struct BuildVerdict {
    FaultBuild build;
    bool caught = false;
    std::vector<std::string> caughtBy;  // the scenarios whose verdict says so
    std::string error;                  // a run that could not be judged, if none caught it
};

struct StrengthResult {
    /// The runs against the plug-in itself that did not pass; the fault
    /// builds are measured only when there are none.
    std::vector<ScenarioOutcome> referenceFailures;
    std::vector<BuildVerdict> builds;
    Verdict verdict = Verdict::passed;  // passed: every fault build caught
    std::string message;                // why the measure could not be taken

    std::size_t caught() const;
};

/// Runs `scenarios` against the plug-in of `options`, then against each of
/// `builds`, and says which builds they catch; `judged` sees each build's
/// verdict as soon as it is known.
StrengthResult measureStrength(const std::vector<std::string>& scenarios,
                               const SuiteOptions& options, const std::vector<FaultBuild>& builds,
                               const std::function<void(const BuildVerdict&)>& judged);

/// Whether a scenario's verdict against a fault build says that the build
/// did wrong.
bool verdictCatches(Verdict verdict);

/// The strength report as JUnit XML: one test case per fault build, a
/// failure for each build the suite missed, an error for one it could not
/// judge.
std::string strengthJunitXml(const StrengthResult& result, double seconds);

}  // namespace controller_sim
