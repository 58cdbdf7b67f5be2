/*
 * Turns scenario outcomes into a suite's totals and the text it shows. One pass over the outcomes
 * gives both the counts and the overall verdict; the closing text is built from those counts and
 * names failures and errors only when there are some. Each function returns its result without
 * printing or keeping state. The progress line escapes the running names itself, while the
 * scenario line leaves that to the log.
 */
#include "suite/SuiteSummary.h"

#include <cstdio>

#include "text/Escape.h"

namespace controller_sim {

SuiteTally tally(const std::vector<ScenarioOutcome>& outcomes) {
    SuiteTally result;
    result.scenarios = outcomes.size();
    for (const ScenarioOutcome& outcome : outcomes) {
        result.verdict = graver(result.verdict, outcome.verdict);
        if (outcome.verdict == Verdict::passed) {
            ++result.passed;
        } else if (isError(outcome.verdict)) {
            ++result.errors;
        } else {
            ++result.failed;
        }
    }
    return result;
}

std::string scenarioLine(const ScenarioOutcome& outcome, std::size_t nameWidth) {
    // Padded by what the terminal shows of the name, which the log escapes.
    const std::size_t shown = shownWidth(outcome.scenario);
    // The comparison keeps the unsigned subtraction from wrapping: width 12 with 9 columns shown
    // adds 3 spaces, with 15 shown none.
    const std::string name =
        outcome.scenario + std::string(nameWidth > shown ? nameWidth - shown : 0, ' ');
    std::string verdict =
        outcome.verdict == Verdict::failed ? "FAILED" : verdictName(outcome.verdict);
    constexpr std::size_t kVerdictWidth = 18;  // "environment-failed"
    verdict.resize(std::max(verdict.size(), kVerdictWidth), ' ');
    char time[32];
    std::snprintf(time, sizeof time, "%7.2f s", outcome.seconds);
    std::string why = !outcome.failures.empty() ? outcome.failures.front() : outcome.error;
    // What went wrong in a run that passed is what its scenario expected.
    if (outcome.verdict == Verdict::passed && !why.empty()) {
        why = "note: " + why + ", as expected";
    }
    return verdict + "  " + name + "  " + time + (why.empty() ? "" : "  " + why);
}

std::string tallyText(const SuiteTally& tally, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::string text = std::to_string(tally.passed) + " of " + std::to_string(tally.scenarios) +
                       (tally.scenarios == 1 ? " scenario" : " scenarios") + " passed";
    if (tally.failed > 0) {
        text += ", " + std::to_string(tally.failed) + " failed";
    }
    if (tally.errors > 0) {
        text += ", " + std::to_string(tally.errors) + " could not be judged";
    }
    return text + ", in " + time;
}

std::string suiteProgressLine(std::size_t done, std::size_t total,
                              const std::vector<std::string>& running, int columns) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] running";
    for (std::size_t i = 0; i < running.size(); ++i) {
        line += (i == 0 ? " " : ", ") + escapedControls(running[i]);
    }
    // A `columns` of 1 or less gives 1, so no negative number becomes a huge size; 80 gives 79.
    // The limit counts bytes, so names beyond ASCII are cut earlier than their columns require.
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    if (line.size() > width) {
        // Cut before a character, not inside one.
        std::size_t cut = width;
        // line[cut] is the first byte dropped; while it continues a character, the cut moves back
        // to that character's lead byte, which is then dropped too.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0U) == 0x80U) {
            --cut;
        }
        line.resize(cut);
    }
    return line;
}

}  // namespace controller_sim
