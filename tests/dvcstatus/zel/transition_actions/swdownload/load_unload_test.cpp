// The built plug-in loaded, driven through its whole lifecycle with
// transitions, and unloaded, again and again, with completions still queued
// each time the module terminates: those run before the unload returns, and
// afterwards the library is no longer mapped and the process has as many
// threads, descriptors and (outside the sanitizers and the emulator) resident
// memory as before. Under AddressSanitizer, LeakSanitizer checks at exit that
// no cycle leaked.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadedPlugin.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Worker.h"

// Cycles of the long run; the build sets fewer under emulation, where a
// cycle is slow.
#ifndef ZEL_LOAD_UNLOAD_CYCLES
#define ZEL_LOAD_UNLOAD_CYCLES 1000
#endif

// Resident memory is compared only where the process's own allocations
// decide it: a sanitizer's quarantine and shadow, and an emulator's
// translation cache, grow by themselves.
#ifndef ZEL_CHECK_RESIDENT_MEMORY
#define ZEL_CHECK_RESIDENT_MEMORY 1
#endif

namespace {

using vorn::standin::lumo::Callback;
using vorn::standin::lumo::PluginLoader;
using zel_test::Call;
using zel_test::executeAndWait;
using zel_test::kModuleName;
using zel_test::pluginFile;

constexpr int kCycles = ZEL_LOAD_UNLOAD_CYCLES;
constexpr int kQueuedCompletions = 3;
// Cycles run before the figures are taken, so that what the runtime and the
// allocator set up once per process is not counted as left behind.
constexpr int kWarmUpCycles = 10;
// Growth of resident memory over the whole run that is still taken as none:
// the allocator keeps some freed memory. A cycle that leaks its library's
// mappings or its thread's stack exceeds it many times over.
constexpr std::size_t kResidentSlackBytes = std::size_t{2} << 20U;

// The plug-in's file name without its folder, as /proc/self/maps shows it.
std::string pluginBaseName() {
    const std::string file = pluginFile();
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::size_t entriesIn(const char* directory) {
    std::size_t count = 0;
    DIR* const dir = opendir(directory);
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list " << directory;
        return 0;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        count += name != "." && name != ".." ? 1U : 0U;
    }
    closedir(dir);
    return count;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t totalPages = 0;
    std::size_t residentPages = 0;
    if (!(statm >> totalPages >> residentPages)) {
        ADD_FAILURE() << "cannot read /proc/self/statm";
    }
    return residentPages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Threads, open descriptors (the listing's own included, the same every
// time) and resident memory of the process.
struct Resources {
    std::size_t threads;
    std::size_t descriptors;
    std::size_t resident;
};

Resources resourcesNow() {
    return {entriesIn("/proc/self/task"), entriesIn("/proc/self/fd"), residentBytes()};
}

// The threads of the process once the joined ones have left the listing, at
// most `limit`: a join can return just before its thread is gone, and under
// qemu user emulation the host thread behind a joined one lingers a little
// longer. No one notifies that, so it is polled, within the time limit.
std::size_t threadsWithin(std::size_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + zel_test::kWorkerTimeLimit;
    std::size_t threads = entriesIn("/proc/self/task");
    while (threads > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        threads = entriesIn("/proc/self/task");
    }
    return threads;
}

// Lines of /proc/self/maps that name the plug-in.
std::vector<std::string> pluginMappings() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    const std::string name = pluginBaseName();
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Completions that queue up on the client's worker until the module
// terminates: the first holds the worker until the client's destruction has
// begun (its destructor's trace), the others wait behind it. Lives longer
// than the loader, so that nothing a completion uses is gone before it runs.
class CompletionsHeldUntilTerminate {
public:
    CompletionsHeldUntilTerminate()
        : mOpened(mDestroying.get_future().share()),
          mSink(vorn::standin::rilk::addSink([this](const vorn::standin::rilk::Record& record) {
              if (record.text == "SwDownloadActionClient destructor" && !mOpener.exchange(true)) {
                  mDestroying.set_value();
              }
          })) {}
    ~CompletionsHeldUntilTerminate() { vorn::standin::rilk::removeSink(mSink); }

    CompletionsHeldUntilTerminate(const CompletionsHeldUntilTerminate&) = delete;
    CompletionsHeldUntilTerminate& operator=(const CompletionsHeldUntilTerminate&) = delete;
    CompletionsHeldUntilTerminate(CompletionsHeldUntilTerminate&&) = delete;
    CompletionsHeldUntilTerminate& operator=(CompletionsHeldUntilTerminate&&) = delete;

    // Queues kQueuedCompletions executions of the start of the application,
    // each after a reset.
    void queueOn(vorn::quorl::zel::ITransitionActionClient& client) {
        client.executeAction(0, [this] {
            mHeldInTime = mOpened.wait_for(zel_test::kWorkerTimeLimit) == std::future_status::ready;
            mRan.fetch_add(1);
        });
        for (int i = 1; i < kQueuedCompletions; ++i) {
            client.resetAction(0);
            client.executeAction(0, [this] { mRan.fetch_add(1); });
        }
    }

    int ran() const { return mRan.load(); }
    bool heldInTime() const { return mHeldInTime.load(); }

private:
    std::promise<void> mDestroying;
    std::shared_future<void> mOpened;
    std::atomic<bool> mOpener{false};
    std::atomic<int> mRan{0};
    std::atomic<bool> mHeldInTime{false};
    vorn::standin::rilk::SinkId mSink;
};

// The whole lifecycle, with a transition of each kind and a handled fault,
// ending with completions queued at terminate.
void runOneCycle() {
    zel_test::ControllerFixture sim;
    // Level 3 carries the destructor's trace, which lets the held completion go.
    vorn::standin::rilk::setTraceThreshold(3);
    CompletionsHeldUntilTerminate queued;
    PluginLoader sut(pluginFile(), kModuleName);
    ASSERT_FALSE(pluginMappings().empty()) << "the plug-in is loaded but not in /proc/self/maps";
    sut.runThrough(Callback::connectModule);
    ASSERT_EQ(sim.registeredClients().size(), 1U) << "connectModule registered no client";
    std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client = sim.registeredClients()[0];
    sim.state.installRequired = true;
    EXPECT_EQ(client->evaluateState(2), 2);
    sim.armFault(Call::installFile, zel_test::raise<vorn::quorl::zel::BootUDException>(3));
    EXPECT_TRUE(executeAndWait(*client, 2));
    client->resetAction(0);
    EXPECT_EQ(client->evaluateState(5), 2);
    EXPECT_TRUE(executeAndWait(*client, 5));
    client->resetAction(0);
    EXPECT_EQ(client->evaluateState(0), 1);
    queued.queueOn(*client);
    client.reset();
    sut.runThrough(Callback::disconnectModule);
    const int ranBeforeTerminate = queued.ran();

    sut.runToEnd();
    sut.unload();

    EXPECT_EQ(ranBeforeTerminate, 0) << "a queued completion ran before terminate";
    EXPECT_TRUE(queued.heldInTime()) << "the first completion was not held until terminate";
    EXPECT_EQ(queued.ran(), kQueuedCompletions) << "unload returned before the queue ran";
    EXPECT_EQ(pluginMappings(), std::vector<std::string>{})
        << "the plug-in is still mapped after unload";
}

TEST(LoadUnload, CompletionsQueuedAtTerminateRunBeforeUnloadReturns) {
    ASSERT_EQ(pluginMappings(), std::vector<std::string>{}) << "loaded before the test";

    runOneCycle();
}

TEST(LoadUnload, RepeatedCyclesLeaveNoMappingThreadDescriptorOrMemoryBehind) {
    ASSERT_EQ(pluginMappings(), std::vector<std::string>{}) << "loaded before the test";
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) {
        runOneCycle();
        ASSERT_FALSE(HasFailure()) << "warm-up cycle " << cycle;
    }
    const Resources before = resourcesNow();

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        runOneCycle();
        ASSERT_FALSE(HasFailure()) << "cycle " << cycle;
        ASSERT_LE(threadsWithin(before.threads), before.threads)
            << "a thread outlived the unload of cycle " << cycle;
        ASSERT_EQ(entriesIn("/proc/self/fd"), before.descriptors)
            << "a descriptor outlived the unload of cycle " << cycle;
    }

    const Resources after = resourcesNow();
    if (ZEL_CHECK_RESIDENT_MEMORY != 0) {
        EXPECT_LE(after.resident, before.resident + kResidentSlackBytes)
            << "resident memory grew from " << before.resident << " to " << after.resident
            << " bytes over " << kCycles << " cycles";
    }
    std::printf(
        "LoadUnload: %d cycles; threads %zu -> %zu, descriptors %zu -> %zu, resident %zu -> %zu "
        "KiB\n",
        kCycles, before.threads, after.threads, before.descriptors, after.descriptors,
        before.resident >> 10U, after.resident >> 10U);
}

}  // namespace
