/*
 * Answers an evaluateState case by looking it up in a constant table. decisionRowOf scans the rows
 * for the first that matches the transition's class, both flags and both answers; decide returns
 * that row's decision, and decisionRowNames renders the same rows as text. Row position links the
 * two views, so an index from decisionRowOf also fits the names.
 */
#include "procedures_model/DecisionTable.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace procedures_model {

namespace {

enum class Transition { zero, twoOrFive, other };
enum class Match { any, no, yes };

// Pattern `no` with value false compares false == false and matches; `any` matches without looking
// at the value.
bool matches(Match pattern, bool value) {
    return pattern == Match::any || (pattern == Match::yes) == value;
}

// Values other than 0, 2 and 5, negative ones included, share one class.
Transition classOf(int transition) {
    if (transition == 0) {
        return Transition::zero;
    }
    return transition == 2 || transition == 5 ? Transition::twoOrFive : Transition::other;
}

struct DecisionRow {
    Transition transition;
    Match restartRequired;
    Match actionDone;
    Match applicationStarted;  // the answer, when asked
    Match installRequired;     // the answer, when asked
    // Its two asks flags must be true for an answer that the row's pattern depends on, since the
    // expected log is built from them.
    Decision decision;
};

constexpr Match any = Match::any;
constexpr Match no = Match::no;
constexpr Match yes = Match::yes;

// One row covers each case; the questions asked are those the answer needs.
// clang-format off
const DecisionRow kDecisionTable[] = {
    // transition            restart  done  started  required  {result, asks started, asks required}
    {Transition::zero,       no,      no,   no,      any,      {1, true,  false}},
    {Transition::zero,       no,      no,   yes,     any,      {0, true,  true}},
    {Transition::zero,       no,      yes,  any,     any,      {0, false, true}},
    {Transition::zero,       yes,     any,  any,     any,      {2, false, false}},
    {Transition::twoOrFive,  any,     no,   any,     yes,      {2, false, true}},
    {Transition::twoOrFive,  any,     no,   any,     no,       {0, false, true}},
    {Transition::twoOrFive,  any,     yes,  any,     any,      {0, false, true}},
    {Transition::other,      any,     any,  any,     any,      {0, false, true}},
};
// clang-format on

const char* transitionText(Transition transition) {
    switch (transition) {
        case Transition::zero:
            return "transition 0";
        case Transition::twoOrFive:
            return "transition 2 or 5";
        case Transition::other:
            return "any other transition";
    }
    // Not reached for the three enumerators; it gives the function a value on the remaining path.
    return "";
}

// Adds the column's condition to a row's name; a column that matches any
// value adds nothing.
void appendMatch(std::string& name, Match match, const char* yesText, const char* noText) {
    if (match != Match::any) {
        name += ", ";
        name += match == Match::yes ? yesText : noText;
    }
}

}  // namespace

std::size_t decisionRowOf(int transition, const Flags& flags, bool applicationStarted,
                          bool installRequired) {
    // Transition 5 with done clear and installation required skips the four rows of transition 0
    // and stops at index 4, whose result is 2.
    for (std::size_t i = 0; i < std::size(kDecisionTable); ++i) {
        const DecisionRow& row = kDecisionTable[i];
        if (row.transition == classOf(transition) &&
            matches(row.restartRequired, flags.restartRequired) &&
            matches(row.actionDone, flags.actionDone) &&
            matches(row.applicationStarted, applicationStarted) &&
            matches(row.installRequired, installRequired)) {
            return i;
        }
    }
    // The present rows cover each combination, so this is reached only after an edit to the table
    // leaves a gap.
    throw std::logic_error("procedures_model: the decision table covers no row for this case");
}

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired) {
    return kDecisionTable[decisionRowOf(transition, flags, applicationStarted, installRequired)]
        .decision;
}

const std::vector<std::string>& decisionRowNames() {
    // Built on first use, so tables initialized before main can read it. Index 4 reads "transition
    // 2 or 5, done clear, installation required -> 2", and the last row is just "any other
    // transition -> 0".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const DecisionRow& row : kDecisionTable) {
            std::string name = transitionText(row.transition);
            appendMatch(name, row.restartRequired, "restart required set",
                        "restart required clear");
            appendMatch(name, row.actionDone, "done set", "done clear");
            appendMatch(name, row.applicationStarted, "application started",
                        "application not started");
            appendMatch(name, row.installRequired, "installation required",
                        "installation not required");
            all.push_back(name + " -> " + std::to_string(row.decision.result));
        }
        return all;
    }();
    return names;
}

}  // namespace procedures_model
