// zel-bench: what the plug-in costs the controller, each figure against its
// floor measured in the same run.
//
//   zel-bench [benchmark flags]   timings, allocation counts, hop and load tables
//   zel-bench --only=load|hop|package  one table alone, e.g. under a profiler
//   zel-bench --instructions=N    runs every operation and floor N times between
//                                 callgrind markers (see instructions.sh)

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>
#include <CLI/CLI.hpp>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "Floor.h"

namespace {

using zel_bench::format;
using zel_bench::MeasuredOperation;
using zel_bench::operations;

// Calls of each operation before its allocations are counted, so that the
// queues and the record library's tables have grown to their steady size.
constexpr int kAllocationWarmUpCalls = 256;

// Keeps each benchmark's time per iteration (the median when repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    mNanoseconds[name] = run.GetAdjustedRealTime();
                    mHaveMedian[name] = true;
                }
            } else if (!mHaveMedian[name]) {
                mNanoseconds[name] = run.GetAdjustedRealTime();
            }
        }
    }

    double nanoseconds(const std::string& name) const {
        const auto found = mNanoseconds.find(name);
        return found == mNanoseconds.end() ? -1.0 : found->second;
    }

private:
    std::map<std::string, double> mNanoseconds;
    std::map<std::string, bool> mHaveMedian;
};

void runOperation(benchmark::State& state, const MeasuredOperation* operation, bool floor) {
    operation->prepare();
    const auto& call = floor ? operation->floor : operation->subject;
    if (!operation->hold) {
        for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): a loop token
            call();
        }
    } else {
        // The workers are held busy, so that no post wakes one (that share is
        // measured apart); every few thousand calls they run what piled up,
        // outside the timing, so that the queues stay short.
        constexpr int kBatch = 4096;
        int inBatch = 0;
        operation->hold();
        for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): a loop token
            call();
            if (++inBatch == kBatch) {
                state.PauseTiming();
                operation->release();
                operation->drain();
                operation->hold();
                inBatch = 0;
                state.ResumeTiming();
            }
        }
        operation->release();
    }
    if (operation->drain) {
        operation->drain();
    }
}

void registerOperations() {
    for (const MeasuredOperation& operation : operations()) {
        benchmark::RegisterBenchmark(("plugin/" + operation.id).c_str(), runOperation, &operation,
                                     false)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("floor/" + operation.id).c_str(), runOperation, &operation,
                                     true)
            ->Unit(benchmark::kNanosecond);
    }
}

double allocationsPerCall(const MeasuredOperation& operation, bool floor) {
    constexpr int kCalls = 4096;
    const auto& call = floor ? operation.floor : operation.subject;
    operation.prepare();
    for (int i = 0; i < kAllocationWarmUpCalls; ++i) {
        call();
    }
    if (operation.drain) {
        operation.drain();
    }
    if (operation.hold) {
        operation.hold();
    }
    const std::uint64_t before = zel_bench::threadAllocations();
    for (int i = 0; i < kCalls; ++i) {
        call();
    }
    const std::uint64_t after = zel_bench::threadAllocations();
    if (operation.release) {
        operation.release();
    }
    if (operation.drain) {
        operation.drain();
    }
    return static_cast<double>(after - before) / kCalls;
}

void addTimeAndAllocationTables(const RecordingReporter& reporter,
                                std::vector<std::string>& report) {
    report.push_back("Time per call (ns, median of the repetitions), plug-in against floor");
    report.push_back(format("  %-62s %9s %9s %7s", "operation", "plug-in", "floor", "ratio"));
    for (const MeasuredOperation& operation : operations()) {
        const double subject = reporter.nanoseconds("plugin/" + operation.id);
        const double floor = reporter.nanoseconds("floor/" + operation.id);
        report.push_back(format("  %-62s %9.1f %9.1f %7.3f", operation.description.c_str(), subject,
                                floor, floor > 0 ? subject / floor : 0.0));
    }
    report.push_back("");
    report.push_back("Allocations per call, on the calling thread (operator new calls)");
    report.push_back(format("  %-62s %9s %9s", "operation", "plug-in", "floor"));
    for (const MeasuredOperation& operation : operations()) {
        const double subject = allocationsPerCall(operation, false);
        const double floor = allocationsPerCall(operation, true);
        report.push_back(
            format("  %-62s %9.3f %9.3f", operation.description.c_str(), subject, floor));
    }
    report.push_back("");
}

// Leaves free chunks of a completion action's size on this thread, so that
// the allocations of a measured region take the same path in malloc for the
// plug-in and its floor, whatever earlier regions left behind.
void settleHeapForCompletions(int calls) {
    constexpr std::size_t kCompletionSize = 56;  // control block and action together
    std::vector<void*> chunks(static_cast<std::size_t>(calls) + 64);
    for (void*& chunk : chunks) {
        chunk = std::malloc(kCompletionSize);
    }
    for (void* chunk : chunks) {
        std::free(chunk);
    }
}

// Takes chunks of sizes from 16 to 4 KiB and frees every other one, keeping
// the rest for the run: a heap history unlike the measurements'.
void scrambleHeap() {
    static std::vector<void*> kept;
    for (std::size_t i = 0; i < 4096; ++i) {
        void* chunk = std::malloc(16 + (i * 37) % 4096);
        if (i % 2 == 0) {
            kept.push_back(chunk);
        } else {
            std::free(chunk);
        }
    }
}

// Each operation and each floor N times with collection on, one callgrind
// dump each; an empty call gives the harness's own share. Posts find their
// worker busy, so that no count depends on when the worker went to sleep.
int countInstructions(int calls) {
    const std::function<void()> nothing = [] {};
    auto measure = [](const std::string& name, const std::function<void()>& call,
                      const MeasuredOperation* operation, int times) {
        const bool held = operation != nullptr && operation->hold;
        // A warm-up as long as the region, held alike, so that the queues
        // have already grown to what the region needs.
        if (held) {
            operation->hold();
        }
        for (int i = 0; i < times; ++i) {
            call();
        }
        if (held) {
            operation->release();
        }
        if (operation != nullptr && operation->drain) {
            operation->drain();
        }
        if (held) {
            operation->hold();
        }
        // A region that allocates completions starts with chunks of their
        // size free; any other from a heap whose free chunks are merged and
        // handed back (malloc_trim), so that what earlier regions left free
        // does not change its path through malloc.
        if (operation != nullptr && operation->settleHeap) {
            settleHeapForCompletions(times);
        } else {
            malloc_trim(0);
        }
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < times; ++i) {
            call();
        }
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(name.c_str());
        if (operation != nullptr && operation->release) {
            operation->release();
        }
        if (operation != nullptr && operation->drain) {
            operation->drain();
        }
    };
    measure("harness", nothing, nullptr, calls);
    for (const MeasuredOperation& operation : operations()) {
        operation.prepare();
        measure("plugin " + operation.id, operation.subject, &operation, calls);
        measure("floor " + operation.id, operation.floor, &operation, calls);
        std::printf("%s\t%s\n", operation.id.c_str(), operation.description.c_str());
        std::printf("breakdown\t%s\t%d\t%d\t%d\n", operation.id.c_str(), operation.extraHandles,
                    operation.locks, operation.guards);
    }
    // The parts of the plug-in's cost that its contract and the stand-ins
    // set, each alone.
    measure("part handle", zel_bench::partHandle, nullptr, calls);
    measure("part lock", zel_bench::partLock, nullptr, calls);
    measure("part guard", zel_bench::partGuard, nullptr, calls);
    // The post again, after another heap history: many chunks of many sizes
    // taken and every other one freed before it, so that its count shows
    // whether it depends on what the heap went through.
    for (const MeasuredOperation& operation : operations()) {
        if (operation.id == "ao.post") {
            scrambleHeap();
            measure("plugin ao.post.other_heap", operation.subject, &operation, calls);
            measure("floor ao.post.other_heap", operation.floor, &operation, calls);
            std::printf("ao.post.other_heap\t%s, after another heap history\n",
                        operation.description.c_str());
        }
    }
    // Loads are few: each maps and relocates a library, which callgrind
    // makes slow. The active object's worker runs on its own thread, not counted.
    constexpr int kLoads = 20;
    const std::string plugin = zel_bench::benchLibrary("ZEL.ta_swdownload.so");
    const std::string minimal = zel_bench::benchLibrary("bench_minimal.so");
    measure(
        "plugin load", [&plugin] { zel_bench::loadToConnected(plugin); }, nullptr, kLoads);
    measure(
        "floor load", [&minimal] { zel_bench::loadToConnected(minimal); }, nullptr, kLoads);
    std::printf("load\tload to connected client and unload (floor: minimal module)\t%d\n", kLoads);
    return 0;
}

int run(int argc, char** argv) {
    // libstdc++ counts shared_ptr references without atomics until a second
    // thread has existed; the controller always has several.
    std::thread([] {}).join();

    zel_bench::installServers();
    zel_bench::addEvaluateOperations();
    zel_bench::addExecuteOperations();
    zel_bench::addTraceOperations();
    zel_bench::addPostOperations();

    CLI::App app{
        "Measures what the plug-in costs the controller, each figure against its "
        "floor measured in the same run.",
        "zel-bench"};
    app.allow_extras();
    app.footer(
        "Other arguments go to Google Benchmark (--benchmark_filter, "
        "--benchmark_repetitions, ...).");
    int instructionCalls = 0;
    app.add_option("--instructions", instructionCalls,
                   "run every operation and floor N times between callgrind markers "
                   "(see instructions.sh)")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    std::string onlyTable;
    app.add_option("--only", onlyTable, "print one table alone, e.g. under a profiler")
        ->check(CLI::IsMember({"load", "hop", "package"}));
    std::string reportFile;
    app.add_option("--report", reportFile, "also write the report's tables to this file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }

    if (instructionCalls > 0) {
        return countInstructions(instructionCalls);
    }
    if (!onlyTable.empty()) {
        std::vector<std::string> report;
        if (onlyTable == "load") {
            zel_bench::runLoadMeasurements(report);
        } else if (onlyTable == "package") {
            zel_bench::runPackageMeasurements(report);
        } else {
            zel_bench::runHopMeasurements(report);
        }
        for (const std::string& line : report) {
            std::puts(line.c_str());
        }
        return 0;
    }

    std::vector<std::string> benchmarkStrings = app.remaining();
    std::vector<char*> benchmarkArguments{argv[0]};
    for (std::string& argument : benchmarkStrings) {
        benchmarkArguments.push_back(argument.data());
    }
    int benchmarkArgc = static_cast<int>(benchmarkArguments.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArguments.data());
    if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, benchmarkArguments.data())) {
        return 2;
    }

    registerOperations();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<std::string> report;
    addTimeAndAllocationTables(reporter, report);
    zel_bench::runHopMeasurements(report);
    zel_bench::runLoadMeasurements(report);
    zel_bench::runPackageMeasurements(report);

    std::string text;
    for (const std::string& line : report) {
        text += line + "\n";
    }
    std::fputs(("\n" + text).c_str(), stdout);
    if (!reportFile.empty()) {
        std::ofstream out(reportFile);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "zel-bench: cannot write the report to %s\n", reportFile.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A measurement that cannot be made (a library that does not load, a
    // worker that never answers) raises; it ends the run with its reason.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zel-bench: %s\n", error.what());
    }
    return 1;
}
