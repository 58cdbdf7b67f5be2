// Load time: from dlopen of the plug-in to a connected client through the
// module loader, against dlopen of a library with one export.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "standin/lumo/Control.h"
#include "vorn/quorl/zel/SwDownloadModule.h"

namespace zel_bench {

namespace {

using Clock = std::chrono::steady_clock;
using vorn::standin::lumo::Callback;
using vorn::standin::lumo::PluginLoader;

// Libraries sit in lib/ next to the program's bin/, in the build tree as
// when installed.
std::string libraryDirectory() {
    std::vector<char> path(4096);
    // readlink writes no terminating zero and reports only how many bytes it stored, so the string
    // below has to be built from that length.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        throw std::runtime_error("zel-bench: cannot read /proc/self/exe to find the libraries");
    }
    std::string exe(path.data(), static_cast<std::size_t>(length));
    // Everything from the last slash on is dropped, so /opt/zel/bin/zel-bench gives
    // /opt/zel/bin/../lib/. The closing slash lets callers append a bare file name.
    return exe.substr(0, exe.rfind('/')) + "/../lib/";
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes its values by copy, so sorting leaves the caller's rounds in the order they were measured.
// For an even count it returns the upper of the two middle values: 200 rounds give index 100, the
// 101st smallest. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool stillMapped(const std::string& file) {
    // RTLD_NOLOAD loads nothing: it yields a handle only if the library is still resident. That
    // handle counts as one more reference, so it has to be closed again, or the probe itself would
    // keep the library mapped.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
        return true;
    }
    return false;
}

}  // namespace

// Returns the microseconds from before the loader is built until connectModule has been run. The
// callgrind run uses this function too, but counts the whole call, so its figure includes the
// unload that the returned time leaves out.
double loadToConnected(const std::string& file) {
    const auto start = Clock::now();
    PluginLoader loader(file, vorn::quorl::zel::kSwDownloadModuleName);
    loader.runThrough(Callback::connectModule);
    const double connected = microseconds(Clock::now() - start);
    // The clock has already been read, so the remaining callbacks and the loader's destruction
    // stay out of the result.
    loader.runToEnd();
    return connected;
}

std::string benchLibrary(const std::string& name) { return libraryDirectory() + name; }

// Every round takes one sample of each kind, so a slow spell of the machine touches all the series
// and not just one. The medians and ratios are worked out only after the last round.
void runLoadMeasurements(std::vector<std::string>& report) {
    constexpr int kRounds = 200;
    const std::string directory = libraryDirectory();
    const std::string plugin = directory + "ZEL.ta_swdownload.so";
    const std::string empty = directory + "bench_empty.so";
    const std::string emptyWithDependencies = directory + "bench_empty_deps.so";
    const std::string minimal = directory + "bench_minimal.so";

    std::vector<double> pluginConnected;
    std::vector<double> pluginOpened;
    std::vector<double> pluginRegistered;
    std::vector<double> emptyOpened;
    std::vector<double> emptyWithDependenciesOpened;
    std::vector<double> threadStarted;
    std::vector<double> minimalConnected;
    // Once a round finds the plug-in still mapped this stays false, and the && below then skips
    // the probe in later rounds.
    bool unloaded = true;
    for (int round = 0; round < kRounds; ++round) {
        {
            // The block ends the loader's life before stillMapped runs; with the loader still
            // alive the check would say nothing about unloading.
            const auto start = Clock::now();
            PluginLoader loader(plugin, vorn::quorl::zel::kSwDownloadModuleName);
            const auto opened = Clock::now();
            loader.runThrough(Callback::registerModule);
            const auto registered = Clock::now();
            loader.runThrough(Callback::connectModule);
            const auto connected = Clock::now();
            // The samples are stored after the last clock reading, so a growing vector never adds
            // to a measured step. The connected time runs from start and therefore contains the
            // two steps before it: 300 us to open, 50 to register and 30 to connect are stored as
            // 300, 50 and 380.
            pluginOpened.push_back(microseconds(opened - start));
            pluginRegistered.push_back(microseconds(registered - opened));
            pluginConnected.push_back(microseconds(connected - start));
            loader.runToEnd();
        }
        unloaded = unloaded && !stillMapped(plugin);
        minimalConnected.push_back(loadToConnected(minimal));
        {
            const auto start = Clock::now();
            void* handle = dlopen(empty.c_str(), RTLD_NOW | RTLD_LOCAL);
            // The lookup is part of the timed step. A null handle ends the test before dlsym is
            // reached, so dlerror describes whichever of the two calls failed.
            if (handle == nullptr || dlsym(handle, "zelBenchEmptyExport") == nullptr) {
                throw std::runtime_error("zel-bench: cannot load " + empty + ": " + dlerror());
            }
            const auto opened = Clock::now();
            emptyOpened.push_back(microseconds(opened - start));
            dlclose(handle);
        }
        {
            const auto start = Clock::now();
            void* handle = dlopen(emptyWithDependencies.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                throw std::runtime_error("zel-bench: cannot load " + emptyWithDependencies + ": " +
                                         dlerror());
            }
            // No symbol is looked up here, so this figure is dlopen alone, unlike the one for the
            // empty library.
            emptyWithDependenciesOpened.push_back(microseconds(Clock::now() - start));
            dlclose(handle);
        }
        {
            // What the active object's worker costs to start, for comparison.
            const auto start = Clock::now();
            // The second reading is taken as soon as the constructor returns, so this is the
            // starting thread's cost; the new thread may not have run yet. The join is outside the
            // timing.
            std::thread worker([] {});
            const auto started = Clock::now();
            worker.join();
            threadStarted.push_back(microseconds(started - start));
        }
    }
    // The divisor of the ratio column, except in the two "against" rows, which name their own.
    const double base = median(emptyOpened);
    report.push_back("Load, median of " + std::to_string(kRounds) + " rounds (us)");
    report.push_back(format("  %-52s %10s %8s", "step", "us", "ratio"));
    report.push_back(format("  %-52s %10.1f %8.2f", "empty library: dlopen + dlsym", base, 1.0));
    report.push_back(format("  %-52s %10.1f %8.2f", "empty library needing the plug-in's libraries",
                            median(emptyWithDependenciesOpened),
                            median(emptyWithDependenciesOpened) / base));
    report.push_back(format("  %-52s %10.1f %8.2f", "plug-in: dlopen + GetLumoModule",
                            median(pluginOpened), median(pluginOpened) / base));
    report.push_back(format("  %-52s %10.1f %8.2f", "plug-in: initModule to registerModule",
                            median(pluginRegistered), median(pluginRegistered) / base));
    report.push_back(format("  %-52s %10.1f %8.2f", "one std::thread start (for comparison)",
                            median(threadStarted), median(threadStarted) / base));
    report.push_back(format("  %-52s %10.1f %8.2f", "plug-in: dlopen to connected client",
                            median(pluginConnected), median(pluginConnected) / base));
    // What connecting has to cost at the least: mapping a library that needs
    // the same libraries, and starting the active object's worker.
    const double required = median(emptyWithDependenciesOpened) + median(threadStarted);
    // The time shown is the sum of two medians, while the ratio is the plug-in's connected time
    // over that sum. With 280 us for the dependencies, 20 for the thread and 450 for the plug-in,
    // the row reads 300.0 and 1.50.
    report.push_back(format("  %-52s %10.1f %8.2f",
                            "  against: empty with dependencies + thread start", required,
                            median(pluginConnected) / required));
    report.push_back(format("  %-52s %10.1f %8.2f",
                            "minimal module of the same shape, to connected",
                            median(minimalConnected), median(minimalConnected) / base));
    report.push_back(format("  %-52s %10s %8.2f", "  plug-in against the minimal module", "",
                            median(pluginConnected) / median(minimalConnected)));
    // One round that left the library mapped is enough for "no".
    report.push_back(format("  plug-in unmapped after each unload: %s", unloaded ? "yes" : "no"));
    report.push_back("");
}

}  // namespace zel_bench
