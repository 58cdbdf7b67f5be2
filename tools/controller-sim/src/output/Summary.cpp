#include "output/Summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace controller_sim {
namespace {

const char* completionShown(const StepRecord& report) {
    return report.completion ? completionStateName(*report.completion) : "-";
}

constexpr std::size_t kColumns = 7;
using Row = std::array<std::string_view, kColumns>;

// One row of the table, filled again for each report: its numbers are
// written into room of its own, which the views of the next fill take over.
class SummaryRow {
public:
    const Row& fill(const StepRecord& report) {
        const Step& step = *report.step;
        mCells[0] = number(0, report.index);
        mCells[1] = stepKindName(step.kind);
        mCells[2] = number(1, step.transition);
        mCells[3] = report.answer ? number(2, *report.answer) : "-";
        mCells[4] = procedureName(report.procedure);
        mCells[5] =
            report.outcome.empty() ? std::string_view("-") : std::string_view(report.outcome);
        mCells[6] = completionShown(report);
        return mCells;
    }

private:
    std::string_view number(std::size_t slot, std::int64_t value) {
        char* const begin = mNumbers[slot].data();
        return std::string_view(
            begin, static_cast<std::size_t>(
                       std::to_chars(begin, begin + mNumbers[slot].size(), value).ptr - begin));
    }

    Row mCells;
    std::array<std::array<char, 16>, 3> mNumbers{};
};

// The columns' widths, widened by every row, and the lines printed at them.
class SummaryColumns {
public:
    void widen(const Row& cells) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            mWidths[column] = std::max(mWidths[column], cells[column].size());
        }
    }

    void print(EventLog& log, const Row& cells) {
        mLine.clear();
        for (std::size_t column = 0; column < kColumns; ++column) {
            mLine += cells[column];
            if (column + 1 < kColumns) {
                mLine.append(mWidths[column] + 2 - cells[column].size(), ' ');
            }
        }
        log.print(mLine);
    }

private:
    std::array<std::size_t, kColumns> mWidths{};
    std::string mLine;
};

}  // namespace

void printSummary(EventLog& log, const std::vector<StepRecord>& reports) {
    if (log.format() == OutputFormat::json) {
        for (const StepRecord& report : reports) {
            const Step& step = *report.step;
            log.emit(SummaryEvent{report.index, step.kind, step.transition, report.answer,
                                  report.procedure, report.outcome, report.completion});
        }
        return;
    }
    // The table is made a row at a time, twice (widths, then lines), so that
    // a long run does not hold it all at once.
    const Row header = {"step",      "action",  "transition", "answer",
                        "procedure", "outcome", "completion"};
    SummaryRow row;
    SummaryColumns columns;
    columns.widen(header);
    for (const StepRecord& report : reports) {
        columns.widen(row.fill(report));
    }
    log.print("");
    columns.print(log, header);
    for (const StepRecord& report : reports) {
        columns.print(log, row.fill(report));
    }
    log.print("");
}

}  // namespace controller_sim
