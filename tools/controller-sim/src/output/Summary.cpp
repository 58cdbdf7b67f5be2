#include "output/Summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace controller_sim {
namespace {

const char* completionShown(const StepReport& report) {
    return report.completion ? completionStateName(*report.completion) : "-";
}

}  // namespace

void printSummary(EventLog& log, const std::vector<StepReport>& reports) {
    if (log.format() == OutputFormat::json) {
        for (const StepReport& report : reports) {
            const Step& step = *report.step;
            log.emit(SummaryEvent{report.index, step.kind, step.transition, report.answer,
                                  report.procedure, report.outcome, report.completion});
        }
        return;
    }
    // The table is made a row at a time, twice (widths, then lines), so that
    // a long run does not hold it all at once.
    constexpr std::size_t kColumns = 7;
    using Row = std::array<std::string_view, kColumns>;
    const Row header = {"step",      "action",  "transition", "answer",
                        "procedure", "outcome", "completion"};
    // One row, filled again for each report: its numbers are written into
    // room of its own, which the views of the next fill take over.
    Row row;
    std::array<std::array<char, 16>, 3> numbers{};
    auto number = [&numbers](std::size_t slot, std::int64_t value) {
        char* const begin = numbers[slot].data();
        return std::string_view(
            begin, static_cast<std::size_t>(
                       std::to_chars(begin, begin + numbers[slot].size(), value).ptr - begin));
    };
    auto fill = [&](const StepReport& report) -> const Row& {
        const Step& step = *report.step;
        row[0] = number(0, report.index);
        row[1] = stepKindName(step.kind);
        row[2] = number(1, step.transition);
        row[3] = report.answer ? number(2, *report.answer) : "-";
        row[4] = procedureName(report.procedure);
        row[5] = report.outcome.empty() ? std::string_view("-") : std::string_view(report.outcome);
        row[6] = completionShown(report);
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
