#include "output/Summary.h"

#include <algorithm>
#include <string>

namespace controller_sim {
namespace {

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string completionShown(const StepReport& report) {
    return report.completion ? completionStateName(*report.completion) : "-";
}

}  // namespace

void printSummary(EventLog& log, const std::vector<StepReport>& reports) {
    if (log.format() == OutputFormat::json) {
        for (const StepReport& report : reports) {
            const Step& step = *report.step;
            log.emit(EventType::summary, "step " + std::to_string(report.index),
                     {{"of_step", integer(report.index)},
                      {"action", std::string(stepKindName(step.kind))},
                      {"transition", integer(step.transition)},
                      {"answer", orNull(report.answer)},
                      {"procedure", report.procedure},
                      {"outcome", report.outcome},
                      {"completion", completionShown(report)}});
        }
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {"step", "action", "transition", "answer", "procedure", "outcome", "completion"}};
    for (const StepReport& report : reports) {
        const Step& step = *report.step;
        rows.push_back({std::to_string(report.index), stepKindName(step.kind),
                        std::to_string(step.transition),
                        report.answer ? std::to_string(*report.answer) : "-", report.procedure,
                        report.outcome.empty() ? "-" : report.outcome, completionShown(report)});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    log.print("");
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line +=
                column + 1 == row.size() ? row[column] : padded(row[column], widths[column] + 2);
        }
        log.print(line);
    }
    log.print("");
}

}  // namespace controller_sim
