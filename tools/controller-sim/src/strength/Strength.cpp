/*
 * Turns the tab-separated list of fault builds into FaultBuild records, measures how many of them
 * a set of scenarios catches, and renders the result as JUnit XML. Control runs from
 * readFaultBuilds to measureStrength, which sends the scenarios through runAgainst once for the
 * reference plug-in and once per build, and lets judgeBuild reduce each batch of outcomes to one
 * verdict. A build ends up in one of three states that the report and the overall verdict share:
 * caught, missed (not caught, empty error) or not judged (not caught, error set). Problems with
 * the list come back in its error field, which a caller must look at before using the builds.
 */
#include "strength/Strength.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "simulated_controller/Files.h"
#include "suite/ChildRuns.h"
#include "suite/JUnitXml.h"

namespace controller_sim {

using simulated_controller::OpenedFile;
using simulated_controller::openRegularFile;
using simulated_controller::readFully;

namespace {

// A list of a few hundred builds is a few dozen KiB; anything far larger is
// not a list of fault builds.
constexpr std::uint64_t kMaxListBytes = 1U << 20U;

// A build's name becomes a folder under the list's: one plain path
// component, so that no line of the list reaches outside it.
bool plainName(const std::string& name) {
    // The cast matters where char is signed: without it the bytes of a non-ASCII UTF-8 name would
    // compare as negative and be refused as control characters. Names that merely contain dots,
    // such as "a..b", pass.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Splits at each tab and keeps empty fields, so n tabs give n + 1 fields: "a\t\tb" gives "a", ""
// and "b". The caller's count of three therefore holds even when a field is blank.
std::vector<std::string> fieldsOfLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        fields.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

std::vector<ScenarioOutcome> runAgainst(const std::vector<std::string>& scenarios,
                                        const SuiteOptions& options, const std::string& plugin) {
    // A copy, so that the plug-in and the output settings change for these runs only and the
    // caller's options can serve the next build.
    RunOptions run = options.run;
    run.pluginFile = plugin;
    run.verbosity = Verbosity::quiet;
    run.coverage = false;
    std::vector<ScenarioOutcome> outcomes;
    ChildRuns children(childOptions(run), options.jobs);
    children.run(
        scenarios, [](const std::vector<std::string>&) {},
        [&](ChildOutput child) {
            ScenarioOutcome outcome = readScenarioOutcome(std::move(child), ChildEvents::read);
            // Swapping with an empty string releases the memory, which clear() need not do. Each
            // of the two can hold about 2 MiB, and the outcomes of a whole batch are held
            // together.
            std::string().swap(outcome.text);
            std::string().swap(outcome.errors);
            outcomes.push_back(std::move(outcome));
        });
    // With several jobs the children finish in no fixed order. Sorting by name keeps the order of
    // caughtBy, and the choice of the error that judgeBuild reports, the same from one measurement
    // to the next.
    std::sort(outcomes.begin(), outcomes.end(),
              [](const ScenarioOutcome& one, const ScenarioOutcome& other) {
                  return one.scenario < other.scenario;
              });
    return outcomes;
}

BuildVerdict judgeBuild(const FaultBuild& build, const std::vector<ScenarioOutcome>& outcomes) {
    BuildVerdict verdict{build, false, {}, {}};
    for (const ScenarioOutcome& outcome : outcomes) {
        if (verdictCatches(outcome.verdict)) {
            verdict.caughtBy.push_back(outcome.scenario);
        } else if (outcome.verdict != Verdict::passed && verdict.error.empty()) {
            // Only the first unjudged run is kept, which is the first by scenario name as the
            // outcomes come sorted.
            verdict.error = outcome.scenario + ": " + verdictName(outcome.verdict) +
                            (outcome.error.empty() ? "" : ": " + outcome.error);
        }
    }
    verdict.caught = !verdict.caughtBy.empty();
    // One catch settles the build, whatever the other runs did: with one scenario failed and
    // another environmentFailed, the build is caught and the error goes. Were it kept, the build
    // would carry two states at once.
    if (verdict.caught) {
        verdict.error.clear();
    }
    return verdict;
}

}  // namespace

bool verdictCatches(Verdict verdict) {
    switch (verdict) {
        // Each is the run's own verdict on what the plug-in did: an
        // expectation, a lifecycle callback, a crash, an exit before the
        // verdict, a run beyond its time limit.
        case Verdict::failed:
        case Verdict::pluginFailed:
        case Verdict::crashed:
        case Verdict::noVerdict:
        case Verdict::timedOut:
            return true;
        case Verdict::passed:
        case Verdict::usage:
        case Verdict::environmentFailed:
        case Verdict::outputFailed:
        case Verdict::callNotReached:
        case Verdict::stopped:
            return false;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new verdict that still needs sorting
    // here.
    return false;
}

FaultBuildList readFaultBuilds(const std::string& directory) {
    FaultBuildList list;
    const std::string path = directory + "/" + kFaultBuildList;
    const std::string& shown = path;
    OpenedFile opened = openRegularFile(path, kMaxListBytes);
    if (!opened.problem.empty()) {
        list.error = "the fault builds' list " + shown + " " + opened.problem +
                     "; name a folder of fault builds with --fault-builds";
        return list;
    }
    std::string text(opened.size, '\0');
    if (readFully(opened.fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        list.error = "cannot read the fault builds' list " + shown;
        return list;
    }
    std::size_t number = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        // The last line may lack its newline: find then gives npos, which min turns into the size.
        // For "a\nb" the second line ends at 3, from becomes 4 and the loop stops.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        // Counted before blank lines are skipped, so that the number in a message is the line's
        // place in the file.
        ++number;
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields = fieldsOfLine(line);
        if (fields.size() != 3 || !plainName(fields[0])) {
            list.error = shown + ":" + std::to_string(number) +
                         ": a line is NAME, AREA and FAULT separated by tabs, NAME a folder "
                         "beside the list";
            // One bad line refuses the whole list; the builds read before it are dropped rather
            // than measured as if they were complete.
            list.builds.clear();
            return list;
        }
        FaultBuild build{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), {}};
        build.file = directory + "/" + build.name + "/ZEL.ta_swdownload.so";
        list.builds.push_back(std::move(build));
    }
    // Without this, measureStrength would have nothing to judge and its verdict would stay passed.
    if (list.builds.empty()) {
        list.error = "the fault builds' list " + shown + " names no build";
    }
    return list;
}

std::string defaultFaultBuildDirectory() {
    const std::string program = ChildRuns::program();
    // Keeps the slash: "/opt/bin/sim" gives "/opt/bin/zel-faults". With no slash, npos + 1 wraps
    // to 0 and the folder is relative.
    return program.substr(0, program.rfind('/') + 1) + "zel-faults";
}

std::size_t StrengthResult::caught() const {
    return static_cast<std::size_t>(std::count_if(
        builds.begin(), builds.end(), [](const BuildVerdict& build) { return build.caught; }));
}

StrengthResult measureStrength(const std::vector<std::string>& scenarios,
                               const SuiteOptions& options, const std::vector<FaultBuild>& builds,
                               const std::function<void(const BuildVerdict&)>& judged) {
    StrengthResult result;
    for (ScenarioOutcome& outcome : runAgainst(scenarios, options, options.run.pluginFile)) {
        if (outcome.verdict != Verdict::passed) {
            result.referenceFailures.push_back(std::move(outcome));
        }
    }
    if (!result.referenceFailures.empty()) {
        // Starts from failed, then folds in each run's own verdict through graver.
        result.verdict = Verdict::failed;
        for (const ScenarioOutcome& failure : result.referenceFailures) {
            result.verdict = graver(result.verdict, failure.verdict);
        }
        result.message =
            "the suite does not pass against the plug-in itself (" + options.run.pluginFile +
            "), so what it catches of a fault build cannot be told; make it pass first";
        return result;
    }
    for (const FaultBuild& build : builds) {
        result.builds.push_back(judgeBuild(build, runAgainst(scenarios, options, build.file)));
        // The reference holds until the next push_back, so `judged` must copy what it wants to
        // keep. It is called without a check, so it must not be an empty function.
        const BuildVerdict& verdict = result.builds.back();
        judged(verdict);
        if (!verdict.caught) {
            result.verdict =
                graver(result.verdict,
                       verdict.error.empty() ? Verdict::failed : Verdict::environmentFailed);
        }
    }
    return result;
}

std::string strengthJunitXml(const StrengthResult& result, double seconds) {
    std::size_t missed = 0;
    std::size_t errors = 0;
    for (const BuildVerdict& build : result.builds) {
        if (!build.caught) {
            // The conditional picks the counter itself, not its value. Five builds with three
            // caught and one unjudged give failures="1" and errors="1".
            ++(build.error.empty() ? missed : errors);
        }
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    // The same attributes serve both the outer and the inner element, as the report holds a single
    // suite.
    const std::string counts = " tests=\"" + std::to_string(result.builds.size()) +
                               "\" failures=\"" + std::to_string(missed) + "\" errors=\"" +
                               std::to_string(errors) + "\" time=\"" + time + "\"";
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"suite "
        "strength\"" +
        counts + ">\n  <testsuite name=\"suite strength\"" + counts + ">\n";
    for (const BuildVerdict& build : result.builds) {
        xml += "    <testcase classname=\"fault builds." + xmlAttribute(build.build.area) +
               "\" name=\"" + xmlAttribute(build.build.name) + "\"";
        if (build.caught) {
            std::string by;
            for (const std::string& scenario : build.caughtBy) {
                by += (by.empty() ? "" : ", ") + scenario;
            }
            xml += ">\n      <system-out>" + xmlText("caught by " + by) +
                   "</system-out>\n    </testcase>\n";
        } else if (build.error.empty()) {
            xml +=
                ">\n      <failure type=\"missed\" message=\"" +
                xmlAttribute("missed: " + build.build.fault) + "\">" +
                xmlText("no scenario of the suite fails against this build: " + build.build.fault) +
                "</failure>\n    </testcase>\n";
        } else {
            xml += ">\n      <error type=\"not judged\" message=\"" + xmlAttribute(build.error) +
                   "\"/>\n    </testcase>\n";
        }
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace controller_sim
