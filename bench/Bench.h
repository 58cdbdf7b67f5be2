#pragma once

// Shared parts of the benchmark program: allocation counters, the
// simulated controller's servers, and the table of measured operations, each paired with its floor:
// the same lock, server calls and post written by hand, without the plug-in.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel_bench {

// ---------------------------------------------------------------------------
// Allocations, counted by the program's own global operator new.

/// operator new calls made on the calling thread so far.
std::uint64_t threadAllocations() noexcept;
/// operator new calls made on any thread so far.
std::uint64_t processAllocations() noexcept;

// ---------------------------------------------------------------------------
// The simulated controller's servers, with nothing observing them.

/// What the servers answer from now on; outside every measurement. The
/// answers stay as set: a setter's change is undone, so that every
/// iteration takes the same path.
void setServerAnswers(bool applicationStarted, bool installRequired);
/// Installs the servers with the connector stand-ins; once.
void installServers();

/// Trace threshold 2 (on) or 0 (off); records go to no sink either way.
void setTrace(bool on);

// ---------------------------------------------------------------------------
// Measured operations.

struct MeasuredOperation {
    std::string id;                 // short, for benchmark and callgrind names
    std::string description;        // for the tables
    std::function<void()> prepare;  // servers, flags, trace: outside every measurement
    std::function<void()> subject;  // one call of the plug-in (with its reset, if any)
    std::function<void()> floor;    // the same required work by hand
    std::function<void()> drain;    // waits for posted completions; may be empty
    // Keep the active objects' workers busy (hold) until release, so that a
    // post never has to wake a sleeping worker; may be empty.
    std::function<void()> hold;
    std::function<void()> release;
    // What the plug-in's call takes beyond its floor's by its contract and
    // the stand-ins: configuration-server handles, recursive locks, contract
    // guards; instructions.sh prices each with its part measured alone.
    int extraHandles;
    int locks;
    int guards;
    // Run the region from a heap settled for the completion action's chunks.
    bool settleHeap;
};

std::vector<MeasuredOperation>& operations();

void addEvaluateOperations();
void addExecuteOperations();
void addTraceOperations();
void addPostOperations();

// ---------------------------------------------------------------------------
// Measurements that are not subject/floor pairs; each appends its own table
// to `report`.

void runHopMeasurements(std::vector<std::string>& report);
void runLoadMeasurements(std::vector<std::string>& report);
void runPackageMeasurements(std::vector<std::string>& report);

/// Microseconds from dlopen of the module library `file` to its client
/// connected, through the module loader; unloaded again before returning.
double loadToConnected(const std::string& file);
/// The path of a library of the build, e.g. "bench_minimal.so".
std::string benchLibrary(const std::string& name);

/// Waits until `done()` holds, for at most ten seconds; raises otherwise.
void waitFor(const std::function<bool()>& done, const char* what);

/// printf into a string of at most 511 characters, for the report's lines.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zel_bench
