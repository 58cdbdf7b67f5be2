// controller-sim: runs the software-download plug-in the way the device
// controller does, against simulated controller servers, following a
// scenario, and prints every server call, record and completion in time order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/algorithm/string/join.hpp>
#include <nlohmann/json.hpp>

#include "output/EventLog.h"
#include "run/ElfFile.h"
#include "run/Runner.h"
#include "run/Termination.h"
#include "scenario/BuiltinScenarios.h"
#include "scenario/Scenario.h"

namespace {

using controller_sim::kExitOutput;
using controller_sim::kExitSuccess;
using controller_sim::kExitUsage;

// What the module framework looks up in a plug-in.
constexpr const char* kEntryPoint = "GetLumoModule";

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The real location of this program, following its links.
std::string programDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

// The plug-in beside this program (the build tree, where both live in lib/),
// else the installed layout, where the program lives in
// <libdir>/zel-swdownload/ and the plug-in in <libdir>/zel/modules/.
std::string defaultPlugin() {
    const std::string directory = programDirectory();
    const std::string beside = directory + "/ZEL.ta_swdownload.so";
    const std::string installed = directory + "/../zel/modules/ZEL.ta_swdownload.so";
    const std::string chosen = !exists(beside) && exists(installed) ? installed : beside;
    return std::filesystem::path(chosen).lexically_normal().string();
}

// A plug-in is named by a path, relative to the current directory, never
// looked up on the library search path; the file shown is the one the path
// leads to, links followed.
std::string resolvedPlugin(const std::string& given) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(given, error);
    if (error) {
        return given;
    }
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return (error ? path.lexically_normal() : real).string();
}

constexpr const char* kFooter =
    "Names and paths:\n"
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
    "  schema is share/zel-swdownload/events.schema.json. -q and -v change\n"
    "  only what the text output shows, never the verdict. A contract\n"
    "  violation is also reported on stderr by the platform, as one line\n"
    "  \"contract violation in <component> at <file>:<line> ...\".\n"
    "\n"
    "Exit codes:\n"
    "  0    the run went as the scenario expects\n"
    "  1    an expectation did not hold, or an unexpected contract violation\n"
    "  2    bad usage or a malformed scenario (file:line:column: what was\n"
    "       expected); nothing ran\n"
    "  3    the plug-in did not load, lacks GetLumoModule or the module, or a\n"
    "       lifecycle callback failed\n"
    "  4    the run's temporary files or the package could not be prepared, or\n"
    "       the simulator failed\n"
    "  5    the output could not be written (a full disk, a closed stdout)\n"
    "  6    --fail-nth-call N: the run passed, and made fewer than N calls, so\n"
    "       nothing was forced\n"
    "  128+n  stopped by signal n (SIGHUP 129, SIGINT 130, SIGQUIT 131,\n"
    "       SIGTERM 143), after removing the run's temporary files; a closed\n"
    "       pipe on stdout ends the run the same way, quietly, by SIGPIPE (141)\n";

int listScenarios(controller_sim::OutputFormat format) {
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        const auto parsed = controller_sim::parseScenario(builtin.text, builtin.name);
        const auto* scenario = std::get_if<controller_sim::Scenario>(&parsed);
        const bool isDefault = &builtin == &controller_sim::builtinScenarios().front();
        if (format == controller_sim::OutputFormat::json) {
            const nlohmann::json line = {
                {"type", "scenario"},
                {"name", builtin.name},
                {"description",
                 scenario != nullptr ? nlohmann::json(scenario->description) : nlohmann::json()},
                {"parses", scenario != nullptr},
                {"default", isDefault}};
            std::printf(
                "%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            continue;
        }
        std::printf("%-20s %s%s\n", builtin.name,
                    scenario != nullptr
                        ? controller_sim::escapedControls(scenario->description).c_str()
                        : "(does not parse)",
                    isDefault ? " (default)" : "");
    }
    return kExitSuccess;
}

int printScenario(const std::string& name) {
    const controller_sim::BuiltinScenario* builtin = controller_sim::findBuiltinScenario(name);
    if (builtin == nullptr) {
        std::fprintf(stderr,
                     "controller-sim: --print-scenario: no built-in scenario is called '%s'; "
                     "--list shows them\n",
                     controller_sim::escapedControls(name).c_str());
        return kExitUsage;
    }
    std::fputs(builtin->text, stdout);
    return kExitSuccess;
}

bool namesAFile(const std::string& argument) {
    const std::string suffix = ".toml";
    return argument.find('/') != std::string::npos ||
           (argument.size() >= suffix.size() &&
            argument.compare(argument.size() - suffix.size(), suffix.size(), suffix) == 0);
}

controller_sim::ParseResult loadScenario(const std::string& nameOrFile) {
    if (namesAFile(nameOrFile)) {
        return controller_sim::loadScenarioFile(nameOrFile);
    }
    const auto* builtin = controller_sim::findBuiltinScenario(nameOrFile);
    if (builtin == nullptr) {
        return controller_sim::ScenarioError{
            controller_sim::escapedControls(nameOrFile), 0, 0,
            exists(nameOrFile)
                ? "no built-in scenario of this name; a file of this name is in the current "
                  "directory: give ./" +
                      controller_sim::escapedControls(nameOrFile) + " to run it"
                : "no built-in scenario of this name (--list shows them); a scenario file is "
                  "named by a path that contains a '/' or ends in .toml"};
    }
    if (exists(nameOrFile)) {
        std::fprintf(stderr,
                     "controller-sim: note: '%s' is the built-in scenario; to run the file of "
                     "this name in the current directory, give ./%s\n",
                     nameOrFile.c_str(), nameOrFile.c_str());
    }
    auto result = controller_sim::parseScenario(builtin->text, builtin->name);
    if (auto* scenario = std::get_if<controller_sim::Scenario>(&result)) {
        scenario->source = "built-in scenario " + nameOrFile;
    }
    return result;
}

int printVersion(const std::string& pluginFile) {
    std::printf("controller-sim %s\n", CONTROLLER_SIM_VERSION);
    const controller_sim::ElfInspection plugin =
        controller_sim::inspectPlugin(pluginFile, kEntryPoint);
    if (plugin.problem) {
        std::printf("plug-in: %s (cannot be loaded: the file %s)\n", pluginFile.c_str(),
                    plugin.problem->c_str());
    } else {
        std::printf("plug-in: %s\nplug-in build id: %s\n", pluginFile.c_str(),
                    plugin.buildId.empty() ? "none" : plugin.buildId.c_str());
    }
    return kExitSuccess;
}

// Flushes stdout and says whether all of it was written; a closed pipe ends
// the program quietly.
int finishOutput(int exitCode) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        if (error == EPIPE) {
            controller_sim::endOnClosedPipe();
        }
        std::fprintf(stderr, "controller-sim: cannot write the output to stdout: %s\n",
                     std::strerror(error));
        return kExitOutput;
    }
    return exitCode;
}

// A closed standard descriptor would be taken by the next file opened, and
// the output would go into that file (a package, the ESW image).
bool standardDescriptorsOpen() {
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fputs(
            "controller-sim: stdout is closed, so nothing can be written; run it with its "
            "output on a terminal, a file or a pipe\n",
            stderr);
        return false;
    }
    return true;
}

// Whether the command line asks for JSON, read before CLI11 has parsed it, so
// that a usage error is also reported in JSON.
controller_sim::OutputFormat requestedFormat(int argc, char** argv) {
    auto format = controller_sim::OutputFormat::text;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool json = argument == "--format=json" || argument == "-fjson" ||
                          ((argument == "--format" || argument == "-f") && i + 1 < argc &&
                           std::string(argv[i + 1]) == "json");
        const bool text = argument == "--format=text" || argument == "-ftext" ||
                          ((argument == "--format" || argument == "-f") && i + 1 < argc &&
                           std::string(argv[i + 1]) == "text");
        if (json || text) {
            format = json ? controller_sim::OutputFormat::json : controller_sim::OutputFormat::text;
        }
    }
    return format;
}

// Help lines stay within 80 columns: the option column is kHelpColumn wide
// and each description is broken into lines of the rest.
constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kHelpWidth = 80 - kHelpColumn;

std::string wrapped(const std::string& text) {
    std::string result;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        if (lineLength > 0 && lineLength + 1 + word.size() > kHelpWidth) {
            result += '\n';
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

// A default in --help that a shell can take back: quoted when it holds a space.
std::string typedBack(const std::string& value) {
    return value.find(' ') == std::string::npos ? value : "'" + value + "'";
}

int run(int argc, char** argv) {
    CLI::App app{
        "Loads the ZEL.ta_swdownload plug-in the way the device controller does and\n"
        "runs it through its lifecycle and a scenario of state transitions against\n"
        "simulated controller servers, printing every server call, record and\n"
        "completion in time order."};
    app.footer(kFooter);
    app.get_formatter()->column_width(kHelpColumn);

    controller_sim::RunOptions options;
    options.pluginFile = defaultPlugin();
    bool version = false;
    std::string scenarioName = controller_sim::builtinScenarios().front().name;
    int traceLevel = -1;
    std::string contractChecks;
    std::string format = "text";
    bool list = false;
    int failNthCall = 0;
    std::string failKind = controller_sim::faultKindName(controller_sim::FaultKind::runtimeError);
    int failErrorCode = controller_sim::NthCallFault{}.raises.errorCode;

    app.add_option("-p,--plugin", options.pluginFile,
                   "the plug-in file to load: a path, relative to the current directory; "
                   "default: see below")
        ->type_name("FILE");
    app.add_option("-m,--module", options.moduleName, "the module to ask the plug-in for")
        ->default_str(typedBack(options.moduleName));
    app.add_option("-s,--scenario", scenarioName,
                   "a built-in scenario (see --list), or a TOML file: a path with a '/' or "
                   "ending in .toml")
        ->capture_default_str();
    app.add_option("-t,--trace-level", traceLevel,
                   "trace levels 1..N are written (0: none); default: the scenario's, else "
                   "RILK_TRACE_LEVEL, else 2")
        ->check(CLI::Range(0, 100));
    app.add_option("-c,--contract-checks", contractChecks,
                   "contract checks on or off; default: the scenario's, else "
                   "VORN_CONTRACT_CHECKS, else on")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("-f,--format", format,
                   "output: readable text, JSON lines, or a PlantUML sequence diagram")
        ->check(CLI::IsMember({"text", "json", "plantuml"}))
        ->capture_default_str();
    app.add_flag("-l,--list", list,
                 "list the built-in scenarios and exit (with --format json: one JSON object "
                 "each)");
    std::string printed;
    app.add_option("--print-scenario", printed,
                   "write the built-in scenario NAME to stdout, as a file to start from, and "
                   "exit")
        ->type_name("NAME");
    bool quiet = false;
    bool verbose = false;
    CLI::Option* quietFlag =
        app.add_flag("-q,--quiet", quiet, "text output: only the result and what failed");
    app.add_flag("-v,--verbose", verbose,
                 "text output: also every expectation that holds; the verdict is the same "
                 "at every verbosity")
        ->excludes(quietFlag);
    app.add_flag("-V,--version", version,
                 "print the version, the plug-in file and its build id, and exit");
    CLI::Option* nth =
        app.add_option("--fail-nth-call", failNthCall,
                       "make the N-th call of the run raise, counting every server call, "
                       "connector access and post in order; the run says whether call N was "
                       "reached")
            ->check(CLI::Validator(
                [](const std::string& value) -> std::string {
                    return value.find_first_not_of("0123456789") == std::string::npos &&
                                   value.find_first_not_of('0') != std::string::npos
                               ? std::string()
                               : "calls are counted from 1: give a whole number of at least 1, "
                                 "not " +
                                     controller_sim::escapedControls(value);
                },
                "N>=1"));
    app.add_option("--fail-kind", failKind,
                   "what the N-th call raises, one of: " +
                       boost::algorithm::join(controller_sim::faultKindNames(), ", "))
        ->type_name("KIND")
        ->check(CLI::IsMember(controller_sim::faultKindNames()).description(""))
        ->needs(nth)
        ->capture_default_str();
    CLI::Option* errorCode =
        app.add_option("--fail-error-code", failErrorCode,
                       "the error code of the BootUDException that --fail-nth-call raises (with "
                       "--fail-kind BootUDException only)")
            ->needs(nth)
            ->capture_default_str();

    for (CLI::Option* option : app.get_options()) {
        option->description(wrapped(option->get_description()));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return finishOutput(kExitSuccess);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "controller-sim: %s\nRun controller-sim --help for the options.\n",
                     error.what());
        return controller_sim::reportEarlyExit(requestedFormat(argc, argv),
                                               std::string("controller-sim: ") + error.what(),
                                               kExitUsage);
    }
    const auto outputFormat = format == "json"       ? controller_sim::OutputFormat::json
                              : format == "plantuml" ? controller_sim::OutputFormat::plantuml
                                                     : controller_sim::OutputFormat::text;

    options.pluginFile = resolvedPlugin(options.pluginFile);
    if (version) {
        return finishOutput(printVersion(options.pluginFile));
    }
    if (list) {
        return finishOutput(listScenarios(outputFormat));
    }
    if (!printed.empty()) {
        return finishOutput(printScenario(printed));
    }
    if (errorCode->count() > 0 && controller_sim::faultDetail(*controller_sim::faultKindNamed(
                                      failKind)) != controller_sim::FaultDetail::errorCode) {
        const std::string message =
            "controller-sim: --fail-error-code is the code of a BootUDException; it needs "
            "--fail-kind BootUDException, not " +
            failKind;
        std::fprintf(stderr, "%s\n", message.c_str());
        return controller_sim::reportEarlyExit(outputFormat, message, kExitUsage);
    }
    if (traceLevel >= 0) {
        options.traceLevel = traceLevel;
    }
    if (!contractChecks.empty()) {
        options.contractChecks = contractChecks == "on";
    }
    options.format = outputFormat;
    options.verbosity = quiet     ? controller_sim::Verbosity::quiet
                        : verbose ? controller_sim::Verbosity::verbose
                                  : controller_sim::Verbosity::normal;
    if (failNthCall > 0) {
        controller_sim::NthCallFault fault;
        fault.call = failNthCall;
        fault.raises.kind = *controller_sim::faultKindNamed(failKind);
        fault.raises.errorCode = failErrorCode;
        options.failNthCall = fault;
    }

    const controller_sim::ParseResult parsed = loadScenario(scenarioName);
    if (const auto* error = std::get_if<controller_sim::ScenarioError>(&parsed)) {
        const std::string message =
            "controller-sim: " + controller_sim::escapedControls(error->describe());
        std::fprintf(stderr, "%s\n", message.c_str());
        return controller_sim::reportEarlyExit(outputFormat, message, kExitUsage);
    }
    return controller_sim::runScenario(std::get<controller_sim::Scenario>(parsed), options);
}

}  // namespace

int main(int argc, char** argv) {
    if (!standardDescriptorsOpen()) {
        return kExitOutput;
    }
    try {
        controller_sim::watchTerminationSignals();
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "controller-sim: the simulator failed: %s\n", error.what());
    } catch (...) {
        std::fputs("controller-sim: the simulator failed with an unknown exception\n", stderr);
    }
    return controller_sim::kExitEnvironment;
}
