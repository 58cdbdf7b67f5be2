/*
 * Builds a suite's JUnit XML report as one string and puts it on disk by way of a temporary file
 * and a rename. All outcome and coverage text passes through a single escaping routine, so that
 * arbitrary child output still gives well-formed XML. The destination is resolved and checked by
 * the same function before a stale report is removed and before a new one is written, so links and
 * non-regular files are treated alike in both. On failure the caller gets false or an empty path,
 * and a message in `error`.
 */
#include "suite/JUnitXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "process/Termination.h"
#include "simulated_controller/Files.h"
#include "text/Escape.h"
#include "text/Utf8.h"

namespace controller_sim {

using simulated_controller::writeAll;

namespace {

// Upper case, padded with zeros to at least `digits`: hex(10, 2) gives 0A.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string escaped(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Character character = utf8CharacterAt(text, at);
        const std::uint32_t codePoint = character.codePoint;
        const std::size_t length = character.length;
        // Only one byte is consumed, so decoding resumes at the very next one and valid characters
        // after a bad byte survive. A stray byte 0xFF comes out as the four characters \xFF.
        if (character.problem != nullptr) {
            out += "\\x" + hex(static_cast<unsigned char>(text[at]), 2);
            ++at;
            continue;
        }
        switch (codePoint) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            case '\t':
                // An XML parser turns a literal tab or newline in an attribute into a space; a
                // character reference keeps it. Element text needs no such care.
                out += attribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            // Escaped in element text too, since parsers normalise a literal carriage return to a
            // newline.
            case '\r':
                out += "&#13;";
                break;
            default:
                // XML 1.0 forbids these characters even as references, so an escape character,
                // 0x1B, is written as the text \x1B.
                if (codePoint < 0x20) {
                    out += "\\x" + hex(codePoint, 2);
                } else if (codePoint == 0xFFFE || codePoint == 0xFFFF) {
                    out += "\\u" + hex(codePoint, 4);
                } else {
                    out.append(text, at, length);
                }
        }
        at += length;
    }
    return out;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Starts with a space so that it can follow an element name directly. The outer and inner suite
// elements carry the same counts, as there is just one suite.
std::string counts(const SuiteTally& tally, double time) {
    return " tests=\"" + std::to_string(tally.scenarios) + "\" failures=\"" +
           std::to_string(tally.failed) + "\" errors=\"" + std::to_string(tally.errors) +
           "\" skipped=\"0\" time=\"" + seconds(time) + "\"";
}

// An error verdict gives one error element; otherwise there is one failure element for each
// recorded failure. With no failures neither appears, which JUnit readers take as a pass.
std::string testcase(const ScenarioOutcome& outcome) {
    std::string xml = "    <testcase name=\"" + xmlAttribute(outcome.scenario) +
                      "\" classname=\"controller-sim\" time=\"" + seconds(outcome.seconds) +
                      "\">\n";
    if (isError(outcome.verdict)) {
        xml += "      <error type=\"" + std::string(verdictName(outcome.verdict)) +
               "\" message=\"" + xmlAttribute(outcome.error) + "\">" +
               xmlText(outcome.source + ": " + outcome.error) + "</error>\n";
    } else {
        for (const std::string& failure : outcome.failures) {
            xml += "      <failure type=\"" + std::string(verdictName(outcome.verdict)) +
                   "\" message=\"" + xmlAttribute(failure) + "\">" +
                   xmlText(outcome.source + ": " + failure) + "</failure>\n";
        }
    }
    xml += "      <system-out>" + xmlText(outcome.text) + "</system-out>\n";
    if (!outcome.errors.empty()) {
        xml += "      <system-err>" + xmlText(outcome.errors) + "</system-err>\n";
    }
    return xml + "    </testcase>\n";
}

std::string property(const std::string& name, const std::string& value) {
    return "      <property name=\"" + xmlAttribute(name) + "\" value=\"" + xmlAttribute(value) +
           "\"/>\n";
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : "; ") + name;
    }
    return text;
}

// The suite's coverage: the count, the lists, each area's count, and how to
// reach each behaviour not reached.
std::string properties(const CoverageReport& coverage) {
    const std::size_t total = coverage.reached.size() + coverage.notReached.size();
    std::string xml = "    <properties>\n" +
                      property("coverage.reached", std::to_string(coverage.reached.size()) +
                                                       " of " + std::to_string(total)) +
                      property("coverage.behaviours_reached", joined(coverage.reached)) +
                      property("coverage.behaviours_not_reached", joined(coverage.notReached));
    // rfind with position 0 tests only the start of the name, so area "a" counts "a: x" but not
    // "b: a: x".
    const auto inArea = [](const std::vector<std::string>& names, const std::string& area) {
        std::size_t count = 0;
        for (const std::string& name : names) {
            count += name.rfind(area + ": ", 0) == 0 ? 1U : 0U;
        }
        return count;
    };
    for (const std::string& area : coverageEvent(coverage).areas) {
        const auto reached = inArea(coverage.reached, area);
        xml += property("coverage.area." + area,
                        std::to_string(reached) + " of " +
                            std::to_string(reached + inArea(coverage.notReached, area)));
    }
    // The two lists are paired by index; the double bound keeps the loop inside the shorter one.
    for (std::size_t i = 0; i < coverage.notReached.size() && i < coverage.howToReach.size(); ++i) {
        xml += property("coverage.how_to_reach." + coverage.notReached[i], coverage.howToReach[i]);
    }
    return xml + "    </properties>\n";
}

}  // namespace

std::string xmlText(const std::string& text) { return escaped(text, false); }
std::string xmlAttribute(const std::string& text) { return escaped(text, true); }

std::string junitXml(const std::vector<ScenarioOutcome>& outcomes, const SuiteTally& tally,
                     double time, const std::optional<CoverageReport>& coverage) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"controller-sim\"" +
        counts(tally, time) + ">\n  <testsuite name=\"controller-sim\"" + counts(tally, time) +
        ">\n";
    if (coverage) {
        xml += properties(*coverage);
    }
    for (const ScenarioOutcome& outcome : outcomes) {
        xml += testcase(outcome);
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

// Returns the path a report would really be written to, or an empty string with `error` set. It
// creates nothing, so it can be called ahead of the write, and writeReport calls it again because
// the file system may have changed.
std::string reportTarget(const std::string& file, std::string& error) {
    namespace fs = std::filesystem;
    const auto refuse = [&](const std::string& why) {
        error = "--junit " + escapedControls(file) + ": " + why;
        return std::string();
    };
    if (file.empty()) {
        return refuse("no file named; give the report's path, e.g. --junit report.xml");
    }
    std::string target = file;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The user named the link: the report goes where it points.
        std::error_code failure;
        const fs::path resolved = fs::weakly_canonical(fs::path(file), failure);
        if (failure) {
            return refuse("cannot follow the symbolic link: " + failure.message());
        }
        target = resolved.string();
    }
    // ENOENT is the one failure let through: the report simply does not exist yet.
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            const char* what = S_ISDIR(info.st_mode)    ? "a directory"
                               : S_ISFIFO(info.st_mode) ? "a FIFO"
                               : S_ISSOCK(info.st_mode) ? "a socket"
                                                        : "a device";
            return refuse(std::string("is ") + what +
                          ", not a regular file; a report replaces only a regular file: name a "
                          "file in a directory you can write");
        }
    } else if (errno != ENOENT) {
        return refuse(std::string("cannot be checked: ") + std::strerror(errno));
    }
    const fs::path path(target);
    // A bare name such as report.xml has no parent path, so the current directory is meant.
    const std::string directory =
        path.has_parent_path() ? path.parent_path().string() : std::string(".");
    // Creating and renaming an entry needs write and search permission on the directory, not on
    // the old report.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        return refuse("cannot write in the directory " + escapedControls(directory) + ": " +
                      std::strerror(errno));
    }
    return target;
}

// Removes an earlier report so that it cannot be mistaken for this run's. A refused target is left
// alone and its message dropped; for a link, the file it points to goes and the link stays.
void removeStaleReport(const std::string& file) {
    std::string ignored;
    const std::string target = reportTarget(file, ignored);
    struct stat info {};
    if (!target.empty() && ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::unlink(target.c_str());
    }
}

// The XML goes to a temporary file that is renamed over the target only once complete, so a reader
// sees the old report or the new one, never half of one.
bool writeReport(const std::string& file, const std::string& xml, std::string& error) {
    const std::string target = reportTarget(file, error);
    if (target.empty()) {
        return false;
    }
    const std::filesystem::path path(target);
    const std::string directory =
        path.has_parent_path() ? path.parent_path().string() : std::string(".");
    // Kept in the target's own directory because rename cannot cross file systems. For report.xml
    // the pattern is ./.report.xml.XXXXXX.
    std::string pattern = directory + "/." + path.filename().string() + ".XXXXXX";
    // Takes the error code as a parameter because later calls, such as the removal of the old
    // report, may change errno.
    const auto fail = [&](const std::string& what, int code) {
        error = "--junit " + escapedControls(file) + ": cannot " + what + ": " +
                std::strerror(code) + "; no report was left there";
        removeStaleReport(file);
        return false;
    };
    // Registered, so that a stop while it is written removes it.
    const int fd = makeTemporaryFile(pattern);
    if (fd < 0) {
        return fail("make a file in " + escapedControls(directory), errno);
    }
    const auto remove = [&] {
        ::unlink(pattern.c_str());
        forgetTemporaryFile(pattern);
    };
    // A report is for others to read, unlike the private file mkostemp makes.
    ::fchmod(fd, 0644);
    const bool written = writeAll(fd, xml.data(), xml.size());
    const int writeError = errno;
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. It can also report a write error of its own, hence the choice between the two codes.
    if (::close(fd) != 0 || !written) {
        const int code = written ? errno : writeError;
        remove();
        return fail("write it", code);
    }
    // Checked again: what took the report's place meanwhile is not replaced.
    struct stat now {};
    // rename would silently replace a link or FIFO. A target that does not exist passes this
    // check.
    if (::lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
        remove();
        error = "--junit " + escapedControls(file) +
                ": became something other than a regular file while the suite ran; no report "
                "was written";
        return false;
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        const int code = errno;
        remove();
        return fail("put it in place", code);
    }
    // Only after the rename: until then a stop must still find the temporary file registered in
    // order to remove it.
    forgetTemporaryFile(pattern);
    return true;
}

}  // namespace controller_sim
