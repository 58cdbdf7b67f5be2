#pragma once

// The line that shows how far a long install has got, redrawn in place on a
// terminal: file, share done, time left, rate and bytes, cut to the
// terminal's width so that a redraw never wraps and leaves a line behind.

#include <cstdint>
#include <string>

namespace controller_sim {

/// Where the progress line is drawn: a terminal (its descriptor), or none.
struct ProgressTerminal {
    int fd = -1;        // -1: no progress line
    bool dumb = false;  // TERM=dumb: no control sequences, only carriage returns
};

/// stderr when it is a terminal, else none; TERM=dumb (or no TERM) makes it dumb.
ProgressTerminal progressTerminal();

/// The terminal's width in columns (80 when it does not say).
int terminalColumns(int fd);

/// The line for `done` of `total` bytes of `file` after `seconds`, at most
/// `columns` - 1 characters long (the last column would make the terminal
/// wrap), e.g. "installing swdl.kpg  42%  2 s left  1.0 MiB/s  1.3 of 3.0 MiB".
std::string progressLine(const std::string& file, std::uint64_t done, std::uint64_t total,
                         double seconds, int columns);

}  // namespace controller_sim
