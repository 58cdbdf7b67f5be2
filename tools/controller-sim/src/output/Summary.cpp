#include "output/Summary.h"

#include <algorithm>
#include <array>
#include <string>

namespace controller_sim {
namespace {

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
    // One row, reused from report to report, so that its texts keep their room.
    Row row;
    auto fill = [&row](const StepReport& report) -> const Row& {
        const Step& step = *report.step;
        row[0] = std::to_string(report.index);
        row[1] = stepKindName(step.kind);
        row[2] = std::to_string(step.transition);
        row[3] = report.answer ? std::to_string(*report.answer) : "-";
        row[4] = procedureName(report.procedure);
        row[5] = report.outcome.empty() ? "-" : report.outcome;
        row[6] = report.completion ? completionStateName(*report.completion) : "-";
        return row;
    };
    std::array<std::size_t, kColumns> widths{};
    auto widen = [&widths](const Row& cells) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], cells[column].size());
        }
    };
    widen(header);
    for (const StepReport& report : reports) {
        widen(fill(report));
    }
    std::string line;
    auto printRow = [&](const Row& cells) {
        line.clear();
        for (std::size_t column = 0; column < kColumns; ++column) {
            line += cells[column];
            if (column + 1 < kColumns) {
                line.append(widths[column] + 2 - cells[column].size(), ' ');
            }
        }
        log.print(line);
    };
    log.print("");
    printRow(header);
    for (const StepReport& report : reports) {
        printRow(fill(report));
    }
    log.print("");
}

}  // namespace controller_sim
