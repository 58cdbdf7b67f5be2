/*
 * Turns argv into a ParsedCommandLine, which holds either a Request to carry out or no request and
 * the exit code to end with. The parser has describe() bind every option to a field of one
 * Settings, lets CLI11 fill it, picks the mode, and then refuses combinations that CLI11's checks
 * on single options do not cover. A usage error is told twice: as text on stderr, and through
 * reportEarlyExit() in the requested output format. The help is put together from the program's
 * tables of names and verdicts. The option names offered as suggestions come from running the same
 * describe() on a second, unparsed CLI::App.
 */
#include "cli/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/algorithm/string/join.hpp>

#include "cli/internal/Vocabulary.h"
#include "expect/ExpectationTally.h"
#include "process/Supervision.h"
#include "scenario/BuiltinScenarios.h"
#include "scenario/Suggest.h"
#include "simulated_controller/Files.h"
#include "suite/Collection.h"
#include "text/Escape.h"

namespace controller_sim {

using simulated_controller::ExceptionDetail;
using simulated_controller::exceptionDetail;
using simulated_controller::ExceptionKind;
using simulated_controller::exceptionKindName;
using simulated_controller::exceptionKindNamed;
using simulated_controller::exceptionKindNames;
using simulated_controller::pathExists;
using simulated_controller::writeAll;

namespace {

// The real location of this program, following its links.
std::string programDirectory() {
    // With an error_code, read_symlink() reports failure without throwing; an empty string then
    // means that the directory is not known.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

// The plug-in beside this program (the build tree, where both live in lib/),
// else the installed layout, where the program lives in
// <libdir>/zel-swdownload/ and the plug-in in <libdir>/zel/modules/. When
// neither is there, `lookedIn` names both places, for the error of the load.
std::string defaultPlugin(std::string& lookedIn) {
    const std::string directory = programDirectory();
    const std::string beside =
        std::filesystem::path(directory + "/ZEL.ta_swdownload.so").lexically_normal().string();
    // With the program in /usr/lib/zel-swdownload this becomes
    // /usr/lib/zel/modules/ZEL.ta_swdownload.so. The normalization is on the text alone, so it
    // also works for a file that does not exist.
    const std::string installed =
        std::filesystem::path(directory + "/../zel/modules/ZEL.ta_swdownload.so")
            .lexically_normal()
            .string();
    // `lookedIn` is written only when both files are missing; otherwise the caller's string stays
    // as it was.
    if (!pathExists(beside) && !pathExists(installed)) {
        lookedIn = "no plug-in beside the program (" + beside + ") nor in the module folder (" +
                   installed + "): install the plug-in package, or name the file with --plugin";
    }
    // The installed file is chosen only when it is the one that exists. With both present the one
    // beside the program wins, and with neither that same path is returned, so there is still a
    // file name to try and to report.
    return !pathExists(beside) && pathExists(installed) ? installed : beside;
}

// A plug-in is named by a path, relative to the current directory, never
// looked up on the library search path; the file shown is the one the path
// leads to, links followed.
std::string resolvedPlugin(const std::string& given) {
    // None of these steps throws. If the path cannot be made absolute, the name goes on as it was
    // given.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(given, error);
    if (error) {
        return given;
    }
    // canonical() needs the file to exist. For a missing plug-in the absolute path is tidied as
    // text instead, so an error can still name the full place.
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return (error ? path.lexically_normal() : real).string();
}

// `text` broken into lines of at most `width` characters, each after the first
// indented by `indent`.
std::string wrappedAt(const std::string& text, std::size_t width, const std::string& indent) {
    // `width` counts only the characters after the indent, since lineLength starts again from 0
    // behind it. Callers therefore subtract the indent themselves: 80 columns with an indent of 7
    // means a width of 73. Whatever the caller puts before the first line is not counted either.
    std::string result;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        // Without a further space the count is npos, which makes substr() take the rest of the
        // text as the last word.
        const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // The added 1 is the space that would join the word to the line. With a width of 10,
        // "alpha beta gamma" keeps "alpha beta" together (5 + 1 + 4 = 10) and moves "gamma" down
        // (10 + 1 + 5 = 16). Because a break needs lineLength > 0, a word longer than the width
        // stands unbroken on a line of its own instead of leaving an empty line before it.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            result += "\n" + indent;
            lineLength = 0;
        } else if (lineLength > 0) {
            result += ' ';
            ++lineLength;
        }
        result += word;
        lineLength += word.size();
    }
    return result;
}

// The exit codes, from the verdict table, and the one a closed pipe makes.
std::string exitCodesHelp() {
    // Meanings start in column 7: two spaces of margin, then five characters for the code and its
    // padding.
    const std::string indent(7, ' ');
    std::string text = "Exit codes (the result event's verdict in brackets):\n";
    for (const Verdict verdict : verdicts()) {
        std::string lead = exitCodeText(verdict);
        // A code of one character gets four spaces of padding (7 - 2 - 1), which with the margin
        // makes 7. Four characters still fit with one space after them; five would touch the
        // meaning, so they take the other branch.
        if (lead.size() + 2 < indent.size()) {
            lead.append(indent.size() - 2 - lead.size(), ' ');
        } else {
            // A code too wide for its column has its meaning on the next line.
            lead += "\n" + indent;
        }
        text += "  " + lead +
                wrappedAt(std::string(verdictMeaning(verdict)) + " [" + verdictName(verdict) + "]",
                          80 - indent.size(), indent) +
                "\n";
    }
    // This line is written by hand because no verdict stands behind it: the process ends by the
    // signal, and a shell reports that as 128 + 13.
    return text +
           "  141  stdout is a pipe that was closed: the run removes its temporary files\n"
           "       and ends quietly by SIGPIPE\n";
}

// The scenario language's vocabularies, from their tables, and where the
// language is described.
std::string scenarioHelp() {
    const std::string indent(2, ' ');
    // Continuation lines are indented by 4, so a width of 76 keeps them within 80 columns. The
    // first line has an indent of only 2.
    const auto listed = [&](const std::string& what, const std::vector<std::string>& names) {
        return indent + wrappedAt(what + ": " + boost::algorithm::join(names, ", "), 76, "    ") +
               "\n";
    };
    return "Scenarios:\n" + listed("step actions", stepKindNames()) +
           listed("package kinds", packageKindNames()) +
           listed("completions", completionStateNames()) +
           listed("fault kinds", exceptionKindNames()) +
           listed("expectations", expectationKindNames()) + indent +
           wrappedAt(
               "The scenario language, the package format, the output and the exit codes "
               "are described in full in /usr/share/doc/zel-swdownload-sim/SCENARIOS.md "
               "(docs/SCENARIOS.md in the source tree).",
               78, indent) +
           "\n";
}

// How a suite runs and ends, its order of verdicts from the verdict table.
std::string suiteHelp() {
    // Sorts a copy of the verdicts by graver(), the pairwise choice, so the order in the help
    // cannot drift from the rule in the verdict table.
    std::vector<Verdict> graveFirst = verdicts();
    // `one != other` keeps the comparison strict. Without it a verdict would come before itself,
    // which std::sort does not allow.
    std::sort(graveFirst.begin(), graveFirst.end(),
              [](Verdict one, Verdict other) { return graver(one, other) == one && one != other; });
    std::string order;
    for (const Verdict verdict : graveFirst) {
        order += (order.empty() ? "" : ", ") + exitCodeText(verdict);
    }
    return "Suites:\n  " +
           wrappedAt(
               "More than one scenario, a directory (its *.toml files, in name order), --junit "
               "or --shard make a suite: each scenario runs in a process of its own, -j at a "
               "time, and shows one line when it ends; the result follows. A suite exits 0 when "
               "every scenario passed, else with the gravest of their exit codes, in this "
               "order: " +
                   order +
                   ". With --format json each run's events carry its `scenario`. SIGINT or "
                   "SIGTERM stops every run, and each removes its files.",
               76, "  ") +
           "\n\n";
}

// The paths named here repeat what defaultPlugin() tries, and the rule for names and files is
// stated again in the help of --scenario, so a change to either has to be made in both places.
// suiteHelp() ends with its own blank line, while scenarioHelp() does not, hence the extra newline
// after it.
std::string footer() {
    return "Names and paths:\n"
           "  --scenario NAME is a built-in scenario; an argument that contains a '/'\n"
           "  or ends in .toml is a file (write ./NAME for a file in the current\n"
           "  directory). A scenario file is a regular file of at most 1 MiB, nested\n"
           "  at most 64 levels deep. Relative paths in it (swdl_directory,\n"
           "  package.file) are taken from the directory of the scenario file as\n"
           "  given, not from a symbolic link's target.\n"
           "  --plugin FILE is a path, relative to the current directory, never\n"
           "  looked up on the library search path; the output names the file that\n"
           "  was loaded. Default, from the program's real directory:\n"
           "  ZEL.ta_swdownload.so beside it (the build tree), else\n"
           "  ../zel/modules/ZEL.ta_swdownload.so (the installed layout).\n"
           "  Control characters in the text output are shown as \\xHH (\\x1b for ESC).\n"
           "\n"
           "Output:\n"
           "  --format json writes one JSON object per line: a start event with the\n"
           "  schema version first, a result event with the exit code last; the\n"
           "  schema is /usr/share/zel-swdownload/events.schema.json, installed with\n"
           "  the program. -q and -v change\n"
           "  only what the text output shows, never the verdict. A contract\n"
           "  violation is also reported on stderr by the platform, as one line\n"
           "  \"contract violation in <component> at <file>:<line> ...\".\n"
           "\n" +
           suiteHelp() + scenarioHelp() + "\n" + exitCodesHelp();
}

// Whether the command line asks for JSON, read before CLI11 has parsed it, so
// that a usage error is also reported in JSON.
OutputFormat requestedFormat(int argc, char** argv) {
    // Knows four spellings: --format=json, -fjson, --format json and -f json. A value that names
    // no format leaves the earlier choice standing, and the last valid one wins. With none at all
    // the answer is text, so the error report has a format even when the format option is itself
    // the mistake.
    auto format = OutputFormat::text;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        if (argument.rfind("--format=", 0) == 0) {
            value = argument.substr(9);
        } else if (argument.rfind("-f", 0) == 0 && argument.size() > 2) {
            // "--format" does not land here, as its second character is a dash and not an f. The
            // size check leaves a bare -f to the next branch, which reads the following argument.
            value = argument.substr(2);
        } else if ((argument == "--format" || argument == "-f") && i + 1 < argc) {
            value = argv[i + 1];
        }
        if (const std::optional<OutputFormat> named = outputFormatNamed(value)) {
            format = *named;
        }
    }
    return format;
}

// Help lines stay within 80 columns: the option column is kHelpColumn wide
// and each description is broken into lines of the rest.
constexpr std::size_t kHelpColumn = 26;
// Leaves 54 columns for a description. It has to follow the column width that HelpFormatter sets,
// or the lines would run past column 80.
constexpr std::size_t kHelpWidth = 80 - kHelpColumn;

// The help's text is made only when the help is printed: a run reads its
// options and never shows them, and every run of a suite starts the program
// again, so building the footer and breaking every description into lines
// up front would be start-up work for nothing.
class HelpFormatter : public CLI::Formatter {
public:
    // The base formatter lays out the option column with this width, the same constant that
    // kHelpWidth is derived from.
    HelpFormatter() { column_width(kHelpColumn); }

    // Called by the base formatter for each option it prints. The lines get no indent here;
    // placing them in the description column is left to CLI11.
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrappedAt(option->get_description(), kHelpWidth, "");
    }
    std::string make_footer(const CLI::App* /*app*/) const override { return footer() + "\n"; }
};

// A default in --help that a shell can take back: quoted when it holds a space.
std::string typedBack(const std::string& value) {
    return value.find(' ') == std::string::npos ? value : "'" + value + "'";
}

// A value that must be one of `names`; a slip is answered with the nearest.
CLI::Validator oneOf(std::vector<std::string> names) {
    // In CLI11 a validator answers with an empty string to accept a value and with the error
    // message to refuse it. The list is moved into the lambda because the validator is kept by the
    // option and used long after this call has returned. Its own description is empty, so the help
    // shows nothing for it unless the caller sets one with description().
    return CLI::Validator(
        [names = std::move(names)](const std::string& value) -> std::string {
            if (std::find(names.begin(), names.end(), value) != names.end()) {
                return {};
            }
            return "'" + value + "' is not one of: " + boost::algorithm::join(names, ", ") +
                   didYouMean(value, names);
        },
        "");
}

// What the options are read into before they become a Request.
struct Settings {
    // describe() hands CLI11 references to these fields, so a Settings must stay where it is, and
    // alive, until parsing is over.
    Request request;
    bool version = false;
    bool list = false;
    bool quiet = false;
    bool verbose = false;
    std::string vocabulary;
    // -1 means not given, since 0 is a real level that turns the traces off.
    int traceLevel = -1;
    // 0 means not given; the option's range starts at 1, so a user cannot enter it.
    int timeout = 0;
    std::string contractChecks;
    std::string format = outputFormatName(OutputFormat::text);
    // 0 means that no call is to fail, which the option's check keeps users from typing.
    int failNthCall = 0;
    std::string failKind = exceptionKindName(ExceptionKind::runtimeError);
    int failErrorCode = NthCallFault{}.raises.errorCode;
    std::vector<std::string> scenarioOptions;
    std::vector<std::string> scenarioArguments;
    std::string shard;
    // The Option pointers belong to the CLI::App and are valid only as long as it lives. They are
    // null until describe() sets them, and are kept so that count() can tell an option that was
    // given from one left at its default.
    CLI::Option* errorCodeOption = nullptr;
    CLI::Option* vocabularyOption = nullptr;
    bool strength = false;
    bool mergeCoverage = false;
    CLI::Option* printOption = nullptr;  // given, even with an empty name, which is refused
};

// Declares every option and ties it to its field in `settings`; nothing is parsed here. Both the
// parser and optionNames() call it, so an option added here is parsed, shown in the help and
// offered as a suggestion without further work. Rules that join several options belong in
// parseCommandLine(), apart from those that excludes() and needs() can express.
void describe(CLI::App& app, Settings& settings) {
    app.description(
        "Loads the ZEL.ta_swdownload plug-in the way the device controller does and\n"
        "runs it through its lifecycle and a scenario of state transitions against\n"
        "simulated controller servers, printing every server call, record and\n"
        "completion in time order.");
    app.formatter(std::make_shared<HelpFormatter>());

    RunOptions& options = settings.request.options;
    // Set before the option is declared, so the field already holds the default when --plugin is
    // absent. The text on where the search looked is dropped again later if --plugin was given.
    options.pluginFile = defaultPlugin(options.pluginLookedIn);

    app.add_option("-p,--plugin", options.pluginFile,
                   "the plug-in file to load: a path, relative to the current directory; "
                   "default: see below")
        ->type_name("FILE");
    // default_str() only sets what the help shows; the value itself is the one moduleName already
    // holds.
    app.add_option("-m,--module", options.moduleName, "the module to ask the plug-in for")
        ->default_str(typedBack(options.moduleName));
    // expected(1) makes each --scenario take a single word. A list option would otherwise go on
    // taking the words behind it, which are meant for the positional argument below. TakeAll keeps
    // the values of every repetition instead of refusing the second.
    app.add_option("-s,--scenario", settings.scenarioOptions,
                   "a built-in scenario (see --list), a TOML file (a path with a '/' or "
                   "ending in .toml) or a directory of them; may be given again, and more "
                   "than one make a suite")
        ->type_name("SCENARIO")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->default_str(builtinScenarios().front().name);
    app.add_option("scenarios", settings.scenarioArguments,
                   "more scenarios, as --scenario takes them")
        ->type_name("SCENARIO");
    // The empty description keeps CLI11's own range text out of the help.
    app.add_option("-j,--jobs", settings.request.jobs,
                   "a suite runs N scenarios at once; default: one per CPU it may use")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
    app.add_option("--junit", settings.request.junitFile,
                   "write the suite's results to FILE as JUnit XML, for a CI server")
        ->type_name("FILE");
    // The check only decides whether the text is a valid K/N. The text is stored, and
    // parseCommandLine() turns it into a shard with the same shardNamed().
    app.add_option("--shard", settings.shard,
                   "run the K-th of N parts of the suite (from 1), sorted by name and dealt "
                   "in turn; default: TEST_SHARD_INDEX/TEST_TOTAL_SHARDS, else "
                   "GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS (from 0)")
        ->type_name("K/N")
        ->check(CLI::Validator(
            [](const std::string& value) -> std::string {
                return shardNamed(value)
                           ? std::string()
                           : "a shard is K/N with 1 <= K <= N, e.g. 2/3, not " + value;
            },
            ""));
    app.add_option("--timeout", settings.timeout,
                   "stop a run that takes longer than SECONDS (SIGALRM, then SIGKILL " +
                       std::to_string(kStopGrace.count()) +
                       " s later) and report it timed out; default: the scenario's timeout, "
                       "else " +
                       std::to_string(kDefaultTimeoutSeconds) + ", far beyond any scenario's run")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, kMaxTimeoutSeconds).description(""));
    // Only the number is checked here. Whether the descriptor is open and can be written to is
    // asked after parsing, where the message can say how to open it.
    app.add_option("--events-fd", options.eventsFd,
                   "also write the run's events as JSON lines to the open descriptor FD "
                   "(how a suite reads each scenario's run)")
        ->type_name("FD")
        ->check(CLI::Range(0, 1 << 20).description(""));
    app.add_option("-t,--trace-level", settings.traceLevel,
                   "trace levels 1..N are written (0: none); default: the scenario's, else "
                   "RILK_TRACE_LEVEL, else 2")
        ->check(CLI::Range(0, 100));
    app.add_option("-c,--contract-checks", settings.contractChecks,
                   "contract checks on or off; default: the scenario's, else "
                   "VORN_CONTRACT_CHECKS, else on")
        ->check(oneOf({"on", "off"}).description("{on,off}"));
    app.add_option("-f,--format", settings.format,
                   "output, one of: " + boost::algorithm::join(outputFormatNames(), ", ") +
                       " (readable text, JSON lines, or a PlantUML sequence diagram)")
        ->check(oneOf(outputFormatNames()))
        ->capture_default_str();
    app.add_flag("-l,--list", settings.list,
                 "list the built-in scenarios and exit (with --format json: one scenario "
                 "event each)");
    // The pointer is kept because an empty NAME leaves the string looking untouched; modeOf() asks
    // for the count instead.
    settings.printOption =
        app.add_option("--print-scenario", settings.request.printed,
                       "write the built-in scenario NAME to stdout, as a file to start from, and "
                       "exit")
            ->type_name("NAME");
    // Kept so that --verbose can name it in excludes(): giving both is a usage error, and later
    // code need not rank them.
    CLI::Option* quietFlag = app.add_flag(
        "-q,--quiet", settings.quiet,
        "text output: only the result and what failed, without the progress line of a slow "
        "install");
    app.add_flag("-v,--verbose", settings.verbose,
                 "text output: also every expectation that holds; the verdict is the same "
                 "at every verbosity")
        ->excludes(quietFlag);
    app.add_flag("--coverage", options.coverage,
                 "say which of the action's behaviours the run reached and which it did not "
                 "(a suite: all its runs together)");
    app.add_flag("--strength", settings.strength,
                 "run the scenarios against the plug-in, which must pass them, then against "
                 "each fault build, and say how many of the builds they catch");
    app.add_flag("--merge-coverage", settings.mergeCoverage,
                 "read the coverage of the JUnit or JSON reports given as arguments (runs with "
                 "--coverage, such as a suite's shards) and report their union");
    app.add_option("--fault-builds", settings.request.faultBuilds,
                   "with --strength: the folder of fault builds; default: zel-faults beside "
                   "the program")
        ->type_name("DIR");
    app.add_flag("-V,--version", settings.version,
                 "print the version, the plug-in file and its build id, and exit");
    // expected(0, 1) makes the NAME optional, so the stored text cannot tell whether the option
    // was used, and modeOf() goes by its count.
    settings.vocabularyOption =
        app.add_option("--vocabulary", settings.vocabulary,
                       "print the names of one vocabulary, one a line (" +
                           boost::algorithm::join(vocabularyNames(), ", ") +
                           "), or with no NAME all of them as one JSON object, and exit")
            ->type_name("[NAME]")
            ->expected(0, 1)
            ->check(oneOf(vocabularyNames()));
    // The pointer serves the two options below: each needs() it, so a kind or a code without a
    // call to fail is refused by CLI11.
    CLI::Option* nth =
        app.add_option("--fail-nth-call", settings.failNthCall,
                       "make the N-th call of the run raise, counting every server call, "
                       "connector access and post in order; the run says whether call N was "
                       "reached")
            ->check(CLI::Validator(
                [](const std::string& value) -> std::string {
                    // The first test allows digits only, which refuses "-1" and "1.5". The second
                    // wants at least one digit other than 0, which refuses "0", "00" and an empty
                    // value.
                    return value.find_first_not_of("0123456789") == std::string::npos &&
                                   value.find_first_not_of('0') != std::string::npos
                               ? std::string()
                               : "calls are counted from 1: give a whole number of at least 1, "
                                 "not " +
                                     value;
                },
                "N>=1"));
    app.add_option("--fail-kind", settings.failKind,
                   "what the N-th call raises, one of: " +
                       boost::algorithm::join(exceptionKindNames(), ", "))
        ->type_name("KIND")
        ->check(oneOf(exceptionKindNames()))
        ->needs(nth)
        ->capture_default_str();
    // CLI11 checks only that --fail-nth-call is there. That the kind is one that carries an error
    // code depends on another option's value, so parseCommandLine() tests it.
    settings.errorCodeOption =
        app.add_option("--fail-error-code", settings.failErrorCode,
                       "the error code of the BootUDException that --fail-nth-call raises (with "
                       "--fail-kind BootUDException only)")
            ->needs(nth)
            ->capture_default_str();
}

// The order of the tests is the precedence when several modes are asked for: --version with --list
// prints the version. It reads settings.request, so it must run after the scenarios have been
// gathered and before the request is moved away.
Mode modeOf(const Settings& settings) {
    if (settings.version) {
        return Mode::version;
    }
    if (settings.list) {
        return Mode::list;
    }
    if (settings.vocabularyOption->count() > 0) {
        return Mode::vocabulary;
    }
    if (settings.printOption->count() > 0) {
        return Mode::printScenario;
    }
    if (settings.strength) {
        return Mode::strength;
    }
    if (settings.mergeCoverage) {
        return Mode::mergeCoverage;
    }
    const std::vector<std::string>& scenarios = settings.request.scenarios;
    // One built-in name alone is a run; the same name with --shard 1/1 or --junit, two names, or
    // one directory make a suite. Only the --shard option counts here, not a shard set through the
    // environment.
    const bool suite = scenarios.size() > 1 ||
                       std::any_of(scenarios.begin(), scenarios.end(), namesADirectory) ||
                       !settings.request.junitFile.empty() || !settings.shard.empty();
    return suite ? Mode::suite : Mode::run;
}

// Says `message` on stderr after the program's name and, as it is, in the
// output's error event.
ParsedCommandLine usageError(OutputFormat format, const std::string& message) {
    // The message may quote what the user typed, so control characters are escaped before they
    // reach the terminal.
    std::fprintf(stderr, "controller-sim: %s\n", escapedControls(message).c_str());
    // The exit code is taken from the verdict that reportEarlyExit() hands back, not from
    // Verdict::usage directly, so its answer is the one that counts.
    return {std::nullopt, exitCodeOf(reportEarlyExit(format, message, Verdict::usage))};
}

// What is wrong with the first argument that no option took: an option
// that does not exist, with the nearest one, or a word that is no option's
// value.
std::string extraArgumentProblem(const std::vector<std::string>& extras) {
    // The first argument that looks like an option is reported even when a plain word stands
    // before it. A lone "-" counts as a word.
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra.front() == '-') {
            // Cuts off an attached value, so that "--formt=json" is compared with the option names
            // as "--formt".
            const std::string name = extra.substr(0, extra.find('='));
            return "there is no option " + name + didYouMean(name, optionNames()) +
                   "; controller-sim --help lists the options";
        }
    }
    // Needs at least one extra, which the caller has checked.
    return "'" + extras.front() + "' is not understood; controller-sim --help lists the options";
}

// --help, written past stdio, so that a failure is told with its own reason.
int printHelp(const CLI::App& app) {
    // The whole text is made before the first byte is written, so building it cannot leave half a
    // help on stdout.
    const std::string help = app.help();
    // errno has to be read straight after the failed write; another call in between could replace
    // the reason that is printed.
    if (!writeAll(STDOUT_FILENO, help.data(), help.size())) {
        std::fprintf(stderr, "controller-sim: cannot write the help to stdout: %s\n",
                     std::strerror(errno));
        return exitCodeOf(Verdict::outputFailed);
    }
    return exitCodeOf(Verdict::passed);
}

}  // namespace

// When the result holds no request, the caller ends with its exitCode. The steps depend on their
// order: parse, refuse leftovers, gather the scenarios, choose the mode, move the request out,
// test the combinations that need the mode, and last copy the values that were given.
ParsedCommandLine parseCommandLine(int argc, char** argv) {
    CLI::App app;
    Settings settings;
    describe(app, settings);
    // Without this CLI11 would raise its own error for an unknown argument. Collected in
    // remaining() instead, it gets a message that names the nearest option.
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a kind of ParseError, so its handler has to come first, or --help
        // would be reported as a usage error.
        return {std::nullopt, printHelp(app)};
    } catch (const CLI::ParseError& error) {
        const std::string message = error.what();
        std::fprintf(stderr, "controller-sim: %s\nRun controller-sim --help for the options.\n",
                     escapedControls(message).c_str());
        // settings.format cannot be relied on here, because parsing stopped before it was
        // complete. The format is read from the raw arguments instead.
        return {std::nullopt,
                exitCodeOf(reportEarlyExit(requestedFormat(argc, argv), message, Verdict::usage))};
    }
    if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
        const std::string message = extraArgumentProblem(extras);
        std::fprintf(stderr, "controller-sim: %s\n", escapedControls(message).c_str());
        return {std::nullopt,
                exitCodeOf(reportEarlyExit(requestedFormat(argc, argv), message, Verdict::usage))};
    }
    std::vector<std::string>& scenarios = settings.request.scenarios;
    // Options come before positional arguments whatever their order on the command line: "-s a b
    // -s c" gives a, c, b.
    scenarios = settings.scenarioOptions;
    scenarios.insert(scenarios.end(), settings.scenarioArguments.begin(),
                     settings.scenarioArguments.end());
    // The first built-in scenario is also the default that the help of --scenario shows. From here
    // on the list is never empty, so it no longer tells whether the user named a scenario.
    if (scenarios.empty()) {
        scenarios.emplace_back(builtinScenarios().front().name);
    }
    settings.request.shard = shardNamed(settings.shard);
    // modeOf() takes an empty file name to mean that --junit was not given, so without this test
    // an empty one would be ignored in silence.
    if (app.count("--junit") > 0 && settings.request.junitFile.empty()) {
        return usageError(*outputFormatNamed(settings.format),
                          "--junit needs a file name, e.g. --junit report.xml");
    }
    // Must come before the move below, since modeOf() looks at the scenarios and the report file
    // inside settings.request.
    const Mode mode = modeOf(settings);
    // From here on read `request`, not settings.request, whose contents have been moved out. The
    // other fields of `settings` are still valid.
    Request request = std::move(settings.request);
    request.mode = mode;
    request.vocabulary = settings.vocabulary;
    RunOptions& options = request.options;
    // The optional can be read without a test: the text is either the default, made from a format,
    // or a value that the option's check found among the format names.
    options.format = *outputFormatNamed(settings.format);
    options.pluginFile = resolvedPlugin(options.pluginFile);
    // The text on where the search looked is about the default places only. With a file named by
    // the user it would explain the wrong thing when the load fails.
    if (app.count("--plugin") > 0) {
        options.pluginLookedIn.clear();
    }
    const ExceptionKind failKind = *exceptionKindNamed(settings.failKind);
    // Goes by whether the option was given, because the code has a default and its value alone
    // would not show that.
    if (settings.errorCodeOption->count() > 0 &&
        exceptionDetail(failKind) != ExceptionDetail::errorCode) {
        return usageError(options.format,
                          "--fail-error-code is the code of a BootUDException; "
                          "it needs --fail-kind BootUDException, not " +
                              settings.failKind);
    }
    // eventsFd is negative when the option is absent. F_GETFD fails for a number that is not open,
    // such as 3 when the shell was not told 3>FILE; found here, it is a usage error and not a
    // failed write in the middle of a run.
    if (options.eventsFd >= 0 && ::fcntl(options.eventsFd, F_GETFD) < 0) {
        return usageError(options.format, "--events-fd " + std::to_string(options.eventsFd) +
                                              ": no descriptor of this number is open; open it "
                                              "for writing when starting the program (3>FILE)");
    }
    // O_ACCMODE picks the access mode out of the flags, so write-only and read-write both pass. It
    // relies on the test above: for a closed descriptor F_GETFL gives -1, whose masked bits would
    // not equal O_RDONLY.
    if (options.eventsFd >= 0 && (::fcntl(options.eventsFd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        return usageError(options.format, "--events-fd " + std::to_string(options.eventsFd) +
                                              ": the descriptor is open for reading only; open it "
                                              "for writing (3>FILE)");
    }
    if (!request.faultBuilds.empty() && mode != Mode::strength) {
        return usageError(options.format,
                          "--fault-builds names the fault builds that "
                          "--strength measures a suite against; give --strength too");
    }
    // Tests the flag as well as the mode, because modeOf() ranks other modes higher: --strength
    // with --merge-coverage gives Mode::strength, and is refused here instead of dropping the
    // merge.
    if (settings.mergeCoverage &&
        (mode != Mode::mergeCoverage || !request.junitFile.empty() || request.shard)) {
        return usageError(options.format,
                          "--merge-coverage only reads reports and writes their "
                          "coverage; run the suite (--junit, --shard, --strength) apart");
    }
    // Looks at the two lists as they were typed, since request.scenarios already holds the default
    // scenario when none was given, and that name is not a report to read.
    if (mode == Mode::mergeCoverage &&
        (options.format == OutputFormat::plantuml ||
         (settings.scenarioOptions.empty() && settings.scenarioArguments.empty()))) {
        return usageError(options.format,
                          "--merge-coverage reads the JUnit or JSON reports "
                          "given as arguments and writes text or json; give at least one");
    }
    if ((mode == Mode::suite || mode == Mode::strength) &&
        options.format == OutputFormat::plantuml) {
        return usageError(options.format,
                          "--format plantuml draws one scenario's run; a suite "
                          "writes text or json");
    }
    // A value that was not given leaves the option untouched, so the sources that rank lower, such
    // as the scenario, can still decide. The same holds for the timeout and the contract checks
    // below.
    if (settings.traceLevel >= 0) {
        options.traceLevel = settings.traceLevel;
    }
    if (settings.timeout > 0) {
        options.timeoutSeconds = settings.timeout;
    }
    if (!settings.contractChecks.empty()) {
        options.contractChecks = settings.contractChecks == "on";
    }
    // At most one of the two flags can be set, because --verbose excludes --quiet.
    options.verbosity = settings.quiet     ? Verbosity::quiet
                        : settings.verbose ? Verbosity::verbose
                                           : Verbosity::normal;
    // The kind and the code always have values, so the number of the call alone decides whether
    // there is a fault at all.
    if (settings.failNthCall > 0) {
        NthCallFault fault;
        fault.call = settings.failNthCall;
        fault.raises.kind = failKind;
        fault.raises.errorCode = settings.failErrorCode;
        options.failNthCall = fault;
    }
    return {std::move(request), exitCodeOf(Verdict::passed)};
}

// Describes a CLI::App that is never parsed, only to read the names back. This costs a full setup,
// with the search for the default plug-in included.
std::vector<std::string> optionNames() {
    CLI::App app;
    Settings settings;
    describe(app, settings);
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        // CLI11 keeps names without their dashes, so they are put back to match what a user types.
        // The positional argument has neither a long nor a short name and adds nothing.
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

}  // namespace controller_sim
