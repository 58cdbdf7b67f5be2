/*
 * Cuts the runs of step tables out of a scenario's text in one forward pass over the header lines.
 * Text between runs is copied to the remainder, and each step leaves only its line breaks there.
 * The steps themselves are views into the caller's text, which must outlive the result.
 */
#include "scenario/StepTexts.h"

#include <algorithm>

namespace controller_sim::scenario_reading {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether the header on the line at `at` is `[[step]]`, followed by nothing
// but blanks, a comment or the line's end.
bool isStepHeader(std::string_view text, std::size_t at) {
    auto skipBlanks = [&] {
        while (at < text.size() && blank(text[at])) {
            ++at;
        }
    };
    // Moves past the part only when it matches in full, so `[[steps]]` fails at the closing
    // brackets: after "step" comes "s".
    auto take = [&](std::string_view part) {
        if (text.compare(at, part.size(), part) != 0) {
            return false;
        }
        at += part.size();
        return true;
    };
    skipBlanks();
    if (!take("[[")) {
        return false;
    }
    skipBlanks();
    if (!take("step")) {
        return false;
    }
    skipBlanks();
    if (!take("]]")) {
        return false;
    }
    skipBlanks();
    return at == text.size() || text[at] == '#' || text[at] == '\n' || text[at] == '\r';
}

}  // namespace

// The header lines must ascend, or the unsigned difference from the start of one to the text
// already handled would wrap.
StepTexts cutSteps(std::string_view text, const std::vector<std::size_t>& headerLines) {
    StepTexts cut;
    std::size_t copied = 0;  // the text before this is in `rest` or a step
    int line = 1;            // at `copied`
    for (std::size_t i = 0; i < headerLines.size(); ++i) {
        const std::size_t start = headerLines[i];
        if (!isStepHeader(text, start)) {
            continue;
        }
        // Any next header ends the step, even `[step.x]`, which then stays in the remainder.
        const std::size_t end = i + 1 < headerLines.size() ? headerLines[i + 1] : text.size();
        cut.rest.append(text, copied, start - copied);
        line +=
            static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(copied),
                                        text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        const std::string_view step = text.substr(start, end - start);
        const auto breaks = static_cast<int>(std::count(step.begin(), step.end(), '\n'));
        StepText* last = cut.steps.empty() ? nullptr : &cut.steps.back();
        // Nothing lies between this step and the last one, so one view can cover both: with steps
        // at 0 to 10 and 10 to 25, the view grows from 10 to 25 characters.
        if (last != nullptr && start == copied && last->steps < kStepsParsedAtOnce) {
            last->text = text.substr(start - last->text.size(), last->text.size() + step.size());
            ++last->steps;
        } else {
            cut.steps.push_back({step, line, 1});
        }
        cut.rest.append(static_cast<std::size_t>(breaks), '\n');
        line += breaks;
        copied = end;
    }
    cut.rest.append(text, copied, std::string_view::npos);
    return cut;
}

}  // namespace controller_sim::scenario_reading
