// The progress line: what it shows at each point of an install, and that it
// never takes the terminal's last column.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <ostream>
#include <string>

#include "output/ProgressLine.h"
#include "zel_test/CaseName.h"

namespace {

// Checks the text of an install's progress line. Each row gives controller_sim::progressLine byte
// counts, elapsed seconds and a terminal width, with the file name fixed. The result must equal
// the row's text and also stay shorter than the width.
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024U;

struct LineCase {
    std::string name;
    std::uint64_t done;
    std::uint64_t total;
    // Elapsed time, from which rate and time left follow: 1 MiB of 100 in 1 s gives 1.0 MiB/s, and
    // the remaining 99 MiB take 99 s, shown as 1:39. At zero seconds both are left out.
    double seconds;
    // At 40 columns the text is cut to 39 characters, even in the middle of the rate.
    int columns;
    std::string line;
};

void PrintTo(const LineCase& sample, std::ostream* out) { *out << sample.name; }

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ShowsShareTimeLeftRateAndBytesWithinTheWidth) {
    const LineCase& sample = GetParam();
    const std::string line = controller_sim::progressLine("swdl.kpg", sample.done, sample.total,
                                                          sample.seconds, sample.columns);
    EXPECT_EQ(line, sample.line);
    // The floor of 1 keeps a zero or negative width from becoming a useless bound in the unsigned
    // cast; only an empty line then passes.
    EXPECT_LT(line.size(), static_cast<std::size_t>(std::max(sample.columns, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLine,
    ::testing::Values(
        // name, done, total, seconds, columns, line
        LineCase{"start", 0, 4 * kMiB, 0.0, 80, "installing swdl.kpg  0%  0.0 of 4.0 MiB"},
        LineCase{"half_way", 2 * kMiB, 4 * kMiB, 2.0, 80,
                 "installing swdl.kpg  50%  2 s left  1.0 MiB/s  2.0 of 4.0 MiB"},
        LineCase{"slow_link", kMiB / 4, kMiB, 1.0, 80,
                 "installing swdl.kpg  25%  3 s left  256 KiB/s  0.2 of 1.0 MiB"},
        LineCase{"minutes_left", kMiB, 100 * kMiB, 1.0, 80,
                 "installing swdl.kpg  1%  1:39 min left  1.0 MiB/s  1.0 of 100.0 MiB"},
        LineCase{"done", 4 * kMiB, 4 * kMiB, 4.0, 80,
                 "installing swdl.kpg  100%  1.0 MiB/s  4.0 of 4.0 MiB"},
        LineCase{"forty_columns", 2 * kMiB, 4 * kMiB, 2.0, 40,
                 "installing swdl.kpg  50%  2 s left  1.0"},
        LineCase{"one_column", 2 * kMiB, 4 * kMiB, 2.0, 1, ""}),
    zel_test::CaseName{});

}  // namespace
