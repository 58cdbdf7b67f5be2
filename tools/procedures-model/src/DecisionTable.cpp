#include "procedures_model/DecisionTable.h"

#include <stdexcept>

namespace procedures_model {

namespace {

enum class Transition { zero, twoOrFive, other };
enum class Match { any, no, yes };

bool matches(Match pattern, bool value) {
    return pattern == Match::any || (pattern == Match::yes) == value;
}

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

}  // namespace

Decision decide(int transition, const Flags& flags, bool applicationStarted, bool installRequired) {
    for (const DecisionRow& row : kDecisionTable) {
        if (row.transition == classOf(transition) &&
            matches(row.restartRequired, flags.restartRequired) &&
            matches(row.actionDone, flags.actionDone) &&
            matches(row.applicationStarted, applicationStarted) &&
            matches(row.installRequired, installRequired)) {
            return row.decision;
        }
    }
    throw std::logic_error("procedures_model: the decision table covers no row for this case");
}

}  // namespace procedures_model
