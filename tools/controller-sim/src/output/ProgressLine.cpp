/*
 * Finds out whether and how a progress line can be drawn, and builds its text from byte counts and
 * elapsed time. Nothing is drawn or remembered here: the caller passes the current figures and
 * width for each redraw.
 */
#include "output/ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace controller_sim {
namespace {

constexpr int kDefaultColumns = 80;

std::string mebibytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
    return text;
}

std::string rate(double bytesPerSecond) {
    char text[32];
    // The unit changes at 1 MiB/s: 1572864 bytes a second gives "1.5 MiB/s", 524288 gives "512
    // KiB/s".
    if (bytesPerSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

std::string duration(double seconds) {
    // Rounded up before the unit is chosen, so a remaining fraction never shows as 0 s; 59.2
    // becomes 60 and prints "1:00 min".
    const auto whole = static_cast<long>(std::ceil(seconds));
    char text[32];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%ld s", whole);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld min", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

ProgressTerminal progressTerminal() {
    ProgressTerminal terminal;
    if (::isatty(STDERR_FILENO) != 1) {
        return terminal;
    }
    terminal.fd = STDERR_FILENO;
    const char* term = std::getenv("TERM");
    terminal.dumb = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
    return terminal;
}

int terminalColumns(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

std::string progressLine(const std::string& file, std::uint64_t done, std::uint64_t total,
                         double seconds, int columns) {
    std::string line = "installing " + file;
    // Skips the share for an empty total, which would divide by zero. The division rounds down, so
    // 199 of 200 bytes shows 99%.
    if (total > 0) {
        line += "  " + std::to_string(done * 100 / total) + "%";
    }
    // What matters most comes first, so that a narrow terminal keeps it.
    if (seconds > 0 && done > 0) {
        // The average since the start, not the current speed. Both operands are above zero here,
        // so the time left can be divided by it.
        const double bytesPerSecond = static_cast<double>(done) / seconds;
        if (done < total) {
            line += "  " + duration(static_cast<double>(total - done) / bytesPerSecond) + " left";
        }
        line += "  " + rate(bytesPerSecond);
    }
    line += "  " + mebibytes(static_cast<double>(done)) + " of " +
            mebibytes(static_cast<double>(total)) + " MiB";
    // 80 columns leave room for 79 characters; a width of 1 or less gives an empty line.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0U;
    if (line.size() > room) {
        line.resize(room);
    }
    return line;
}

}  // namespace controller_sim
