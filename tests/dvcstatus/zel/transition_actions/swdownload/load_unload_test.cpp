// The built plug-in loaded, driven through its whole lifecycle with
// transitions, and unloaded, again and again: afterwards the library is no
// longer mapped, and the process has as many threads and descriptors as
// before. Completions still queued when the module terminates run before the
// library goes. Under AddressSanitizer, LeakSanitizer checks at exit that no
// cycle leaked.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/SimulatedController.h"
#include "zel_test/Worker.h"

namespace {

using vorn::standin::lumo::Callback;
using vorn::standin::lumo::PluginLoader;
using zel_test::Call;

constexpr const char* kModuleName = "ZEL_TA_SWDOWNLOAD Module";
constexpr int kCycles = 50;
constexpr int kQueuedCompletions = 3;

std::string pluginFile() {
    const char* file = std::getenv("ZEL_PLUGIN_FILE");
    return file != nullptr ? file : "ZEL.ta_swdownload.so";
}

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

// Threads and open descriptors of the process (the listing's own included,
// the same every time).
struct Resources {
    std::size_t threads;
    std::size_t descriptors;
};

Resources resourcesNow() { return {entriesIn("/proc/self/task"), entriesIn("/proc/self/fd")}; }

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

// One execution on `client`, waited for through its completion.
bool executeAndWait(vorn::quorl::zel::ITransitionActionClient& client) {
    const auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    client.executeAction(0, [done] { done->set_value(); });
    return ran.wait_for(zel_test::kWorkerTimeLimit) == std::future_status::ready;
}

// The whole lifecycle, with a transition of each kind and a handled fault.
void runOneCycle(zel_test::SimulatedController& sim) {
    PluginLoader sut(pluginFile(), kModuleName);
    ASSERT_FALSE(pluginMappings().empty()) << "the plug-in is loaded but not in /proc/self/maps";
    sut.runThrough(Callback::connectModule);
    ASSERT_EQ(sim.registeredClients().size(), 1U) << "connectModule registered no client";
    std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client = sim.registeredClients()[0];
    sim.state.installRequired = true;
    EXPECT_EQ(client->evaluateState(2), 2);
    sim.failAt(Call::installFile, zel_test::raise<vorn::quorl::zel::BootUDException>(3));
    EXPECT_TRUE(executeAndWait(*client));
    client->resetAction(0);
    EXPECT_EQ(client->evaluateState(5), 2);
    EXPECT_TRUE(executeAndWait(*client));
    client->resetAction(0);
    EXPECT_EQ(client->evaluateState(0), 1);
    EXPECT_TRUE(executeAndWait(*client));
    client.reset();
    sut.runToEnd();

    sut.unload();

    EXPECT_EQ(pluginMappings(), std::vector<std::string>{})
        << "the plug-in is still mapped after unload";
}

TEST(LoadUnload, RepeatedCyclesLeaveNoMappingThreadOrDescriptorBehind) {
    zel_test::SimulatedController sim;
    vorn::standin::rilk::setTraceThreshold(0);
    ASSERT_EQ(pluginMappings(), std::vector<std::string>{}) << "loaded before the test";
    // A first cycle lets the runtime start what it starts once per process
    // (ThreadSanitizer's background thread, for one), so that only what a
    // cycle leaves behind is counted.
    runOneCycle(sim);
    ASSERT_FALSE(HasFatalFailure());
    const Resources before = resourcesNow();

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        runOneCycle(sim);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_LE(threadsWithin(before.threads), before.threads) << "a thread outlived the unload";
        const Resources after = resourcesNow();
        ASSERT_EQ(after.descriptors, before.descriptors) << "a descriptor outlived the unload";
    }
    std::printf("LoadUnload: %d cycles, %zu threads and %zu descriptors before and after\n",
                kCycles, before.threads, before.descriptors);
}

TEST(LoadUnload, CompletionsQueuedAtTerminateRunBeforeUnloadReturns) {
    zel_test::SimulatedController sim;
    vorn::standin::rilk::setTraceThreshold(3);
    PluginLoader sut(pluginFile(), kModuleName);
    sut.runThrough(Callback::connectModule);
    ASSERT_EQ(sim.registeredClients().size(), 1U) << "connectModule registered no client";
    std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client = sim.registeredClients()[0];
    // The first completion holds the worker until the client is being
    // destroyed; the others queue up behind it.
    std::promise<void> destroying;
    std::shared_future<void> opened = destroying.get_future().share();
    std::atomic<bool> opener{false};
    const auto sink = vorn::standin::rilk::addSink([&](const vorn::standin::rilk::Record& r) {
        if (r.text == "SwDownloadActionClient destructor" && !opener.exchange(true)) {
            destroying.set_value();
        }
    });
    std::atomic<int> ran{0};
    std::atomic<bool> heldInTime{true};
    client->executeAction(0, [opened, &ran, &heldInTime] {
        heldInTime = opened.wait_for(zel_test::kWorkerTimeLimit) == std::future_status::ready;
        ran.fetch_add(1);
    });
    for (int i = 1; i < kQueuedCompletions; ++i) {
        client->resetAction(0);
        client->executeAction(0, [&ran] { ran.fetch_add(1); });
    }
    client.reset();
    sut.runThrough(Callback::disconnectModule);
    const int ranBeforeTerminate = ran.load();

    sut.runToEnd();
    sut.unload();
    const int ranBeforeUnloadReturned = ran.load();

    vorn::standin::rilk::removeSink(sink);
    EXPECT_EQ(ranBeforeTerminate, 0);
    EXPECT_TRUE(heldInTime.load()) << "the first completion was not held until terminate";
    EXPECT_EQ(ranBeforeUnloadReturned, kQueuedCompletions);
    EXPECT_EQ(pluginMappings(), std::vector<std::string>{});
}

}  // namespace
