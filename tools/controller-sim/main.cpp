// controller-sim: runs the software-download plug-in the way the device
// controller does, against simulated controller servers, following a
// scenario, and prints every server call, record and completion in time order.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "BuiltinScenarios.h"
#include "Runner.h"
#include "Scenario.h"

namespace {

using controller_sim::kExitSuccess;
using controller_sim::kExitUsage;

bool isFile(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The plug-in built beside this program (bin/ and lib/ side by side), or
// the installed one in lib/zel-swdownload/.
std::string defaultPlugin() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return "ZEL.ta_swdownload.so";
    }
    const std::string exe(buffer.data(), static_cast<std::size_t>(length));
    const std::string directory = exe.substr(0, exe.rfind('/'));
    const std::string beside = directory + "/../lib/ZEL.ta_swdownload.so";
    const std::string installed = directory + "/../lib/zel-swdownload/ZEL.ta_swdownload.so";
    const std::string chosen = !isFile(beside) && isFile(installed) ? installed : beside;
    return std::filesystem::path(chosen).lexically_normal().string();
}

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  the run went as the scenario expects\n"
    "  1  an expectation did not hold, or the scenario broke a contract of the action\n"
    "  2  bad usage or a malformed scenario (file:line:column: what was expected); nothing ran\n"
    "  3  the plug-in did not load, lacks GetLumoModule or the module, or a lifecycle "
    "callback failed\n"
    "  4  the run's temporary files or the package could not be prepared, or the simulator "
    "failed\n";

int listScenarios() {
    for (const controller_sim::BuiltinScenario& builtin : controller_sim::builtinScenarios()) {
        const auto parsed = controller_sim::parseScenario(builtin.text, builtin.name);
        const auto* scenario = std::get_if<controller_sim::Scenario>(&parsed);
        std::printf("%-20s %s%s\n", builtin.name,
                    scenario != nullptr ? scenario->description.c_str() : "(does not parse)",
                    &builtin == &controller_sim::builtinScenarios().front() ? " (default)" : "");
    }
    return kExitSuccess;
}

controller_sim::ParseResult loadScenario(const std::string& nameOrFile) {
    if (const auto* builtin = controller_sim::findBuiltinScenario(nameOrFile)) {
        auto result = controller_sim::parseScenario(builtin->text, builtin->name);
        if (auto* scenario = std::get_if<controller_sim::Scenario>(&result)) {
            scenario->source = "built-in scenario " + nameOrFile;
        }
        return result;
    }
    if (!isFile(nameOrFile)) {
        return controller_sim::ScenarioError{
            nameOrFile, 0, 0,
            "no built-in scenario of this name and no such file; --list shows the built-in "
            "scenarios"};
    }
    return controller_sim::loadScenarioFile(nameOrFile);
}

int run(int argc, char** argv) {
    CLI::App app{
        "Loads the ZEL.ta_swdownload plug-in the way the device controller does and runs it\n"
        "through its lifecycle and a scenario of state transitions against simulated\n"
        "controller servers, printing every server call, record and completion in time order."};
    app.footer(kExitCodes);

    controller_sim::RunOptions options;
    options.pluginFile = defaultPlugin();
    std::string scenarioName = controller_sim::builtinScenarios().front().name;
    int traceLevel = -1;
    std::string contractChecks;
    std::string format = "text";
    bool list = false;
    int failNthCall = 0;
    std::string failKind = controller_sim::faultKindName(controller_sim::FaultKind::runtimeError);
    int failErrorCode = controller_sim::NthCallFault{}.errorCode;

    app.add_option("-p,--plugin", options.pluginFile, "the plug-in file to load")
        ->capture_default_str();
    app.add_option("-m,--module", options.moduleName, "the module to ask the plug-in for")
        ->capture_default_str();
    app.add_option("-s,--scenario", scenarioName, "a built-in scenario (see --list) or a TOML file")
        ->capture_default_str();
    app.add_option("-t,--trace-level", traceLevel,
                   "trace levels 1..N are written (0: none); default: the scenario's, else "
                   "RILK_TRACE_LEVEL, else 2")
        ->check(CLI::Range(0, 100));
    app.add_option("-c,--contract-checks", contractChecks,
                   "contract checks on or off; default: the scenario's, else "
                   "VORN_CONTRACT_CHECKS, else on")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("-f,--format", format, "output: readable text, or JSON lines")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    app.add_flag("-l,--list", list, "list the built-in scenarios and exit");
    CLI::Option* nth =
        app.add_option("--fail-nth-call", failNthCall,
                       "make the N-th call of the run raise, counting every server call, "
                       "connector access and post in order; the run says whether call N was "
                       "reached")
            ->check(CLI::PositiveNumber);
    app.add_option("--fail-kind", failKind, "what the N-th call raises")
        ->check(CLI::IsMember(controller_sim::faultKindNames()))
        ->needs(nth)
        ->capture_default_str();
    app.add_option("--fail-error-code", failErrorCode,
                   "the error code of a BootUDException raised by --fail-nth-call")
        ->needs(nth)
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "controller-sim: %s\nRun controller-sim --help for the options.\n",
                     error.what());
        return kExitUsage;
    }

    if (list) {
        return listScenarios();
    }
    if (traceLevel >= 0) {
        options.traceLevel = traceLevel;
    }
    if (!contractChecks.empty()) {
        options.contractChecks = contractChecks == "on";
    }
    options.format =
        format == "json" ? controller_sim::OutputFormat::json : controller_sim::OutputFormat::text;
    if (failNthCall > 0) {
        options.failNthCall = controller_sim::NthCallFault{
            failNthCall, *controller_sim::faultKindFromName(failKind), failErrorCode};
    }

    const controller_sim::ParseResult parsed = loadScenario(scenarioName);
    if (const auto* error = std::get_if<controller_sim::ScenarioError>(&parsed)) {
        std::fprintf(stderr, "controller-sim: %s\n", error->describe().c_str());
        return kExitUsage;
    }
    return controller_sim::runScenario(std::get<controller_sim::Scenario>(parsed), options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "controller-sim: the simulator failed: %s\n", error.what());
    } catch (...) {
        std::fputs("controller-sim: the simulator failed with an unknown exception\n", stderr);
    }
    return controller_sim::kExitEnvironment;
}
