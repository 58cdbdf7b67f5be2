#include "output/Summary.h"

#include <algorithm>
#include <array>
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
                      {"procedure", std::string(procedureName(report.procedure))},
                      {"outcome", report.outcome},
                      {"completion", completionShown(report)}});
        }
        return;
    }
    // The table is made a row at a time, twice (widths, then lines), so that
    // a long run does not hold it all at once.
    constexpr std::size_t kColumns = 7;
    using Row = std::array<std::string, kColumns>;
    const Row header = {"step",      "action",  "transition", "answer",
                        "procedure", "outcome", "completion"};
    auto rowOf = [](const StepReport& report) {
        const Step& step = *report.step;
        return Row{
            std::to_string(report.index),    stepKindName(step.kind),
            std::to_string(step.transition), report.answer ? std::to_string(*report.answer) : "-",
            procedureName(report.procedure), report.outcome.empty() ? "-" : report.outcome,
            completionShown(report)};
    };
    std::array<std::size_t, kColumns> widths{};
    auto widen = [&widths](const Row& row) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    };
    widen(header);
    for (const StepReport& report : reports) {
        widen(rowOf(report));
    }
    std::string line;
    auto printRow = [&](const Row& row) {
        line.clear();
        for (std::size_t column = 0; column < kColumns; ++column) {
            line += column + 1 == kColumns ? row[column] : padded(row[column], widths[column] + 2);
        }
        log.print(line);
    };
    log.print("");
    printRow(header);
    for (const StepReport& report : reports) {
        printRow(rowOf(report));
    }
    log.print("");
}

}  // namespace controller_sim
