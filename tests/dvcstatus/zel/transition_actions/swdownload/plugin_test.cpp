// The built plug-in, loaded the way the controller loads it: dlopen through
// the framework stand-in's loader, the module found by name, the callbacks
// driven in framework order, and transitions run against fake servers in
// another library, whose exceptions the plug-in must catch by type.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <boost/function.hpp>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "standin/lumo/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/iface/lumo/EntryPoint.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/ControllerFixture.h"

namespace {

using vorn::standin::lumo::Callback;
using vorn::standin::lumo::Confirmation;
using vorn::standin::lumo::PluginLoader;
using zel_test::Call;

using zel_test::executeAndWait;
using zel_test::kModuleName;
using zel_test::pluginFile;

TEST(Plugin, ExportsAModuleFinderThatPassesEveryNameOn) {
    // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not at a
    // later call. RTLD_LOCAL keeps the plug-in's symbols out of the global scope, which is why the
    // finder is fetched with dlsym.
    void* handle = dlopen(pluginFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto find = reinterpret_cast<vorn::iface::lumo::EntryPoint>(
        dlsym(handle, vorn::iface::lumo::kEntryPointName));
    ASSERT_NE(find, nullptr) << dlerror();

    vorn::iface::lumo::IModule* module = find(kModuleName);

    ASSERT_NE(module, nullptr);
    // The finder and the framework's own lookup must give the same object, which shows that
    // plug-in and test share one registry.
    EXPECT_EQ(module, vorn::iface::lumo::Module::GetModule(kModuleName));
    EXPECT_EQ(module->moduleName(), kModuleName);
    // Names have to match exactly; an unknown one yields null, not a default module.
    EXPECT_EQ(find("ZEL_TA_SWDOWNLOAD"), nullptr);
    EXPECT_EQ(find(""), nullptr);
    EXPECT_EQ(dlclose(handle), 0);
    // Unloading destroys the module and takes its name out of the registry. The pointers module
    // and find dangle from here on, so the check goes through the lookup.
    EXPECT_EQ(vorn::iface::lumo::Module::GetModule(kModuleName), nullptr);
}

TEST(Plugin, GoesThroughTheWholeLifecycleWithATransitionOfEachKind) {
    zel_test::ControllerFixture sim;
    // Declared after the simulation, so the plug-in is unloaded while the simulation still exists.
    PluginLoader sut(pluginFile(), kModuleName);

    sut.runThrough(Callback::connectModule);
    ASSERT_EQ(sim.registeredClients().size(), 1U);
    // This copy shares ownership until the test ends, which is why the expected events hold no
    // destructor line. Being declared after the loader, it is released before the loader is
    // destroyed.
    const auto client = sim.registeredClients()[0];
    sim.state.installRequired = true;
    EXPECT_EQ(client->evaluateState(2), 2);
    ASSERT_TRUE(executeAndWait(*client, 2));
    // The answer for target 0 changes as the test proceeds: still 2 right after the install, 1
    // once resetAction(0) has been called, and 0 after the transition to 0 has run.
    EXPECT_EQ(client->evaluateState(0), 2);
    client->resetAction(0);
    EXPECT_EQ(client->evaluateState(0), 1);
    ASSERT_TRUE(executeAndWait(*client, 0));
    EXPECT_EQ(client->evaluateState(0), 0);
    sut.runToEnd();

    EXPECT_EQ(
        vorn::standin::lumo::confirmationsOf(sut.module()),
        (std::vector<Confirmation>{Confirmation::registerModule, Confirmation::connectModule,
                                   Confirmation::disconnectModule, Confirmation::terminateModule}));
    // The download flag is set before installFile and cleared after it, so it brackets the
    // installation. In each of the two transitions an ActiveObject.post follows the server calls.
    EXPECT_EQ(
        sim.eventsStartingWith({"TransitionActionServer.", "BootAndUDServer.", "SwdlServer.",
                                "sds-", "trace/3", "ActiveObject.post"}),
        (std::vector<std::string>{
            "trace/3 SwDownloadActionClient constructor",
            "TransitionActionServer.registerClient(client)", "SwdlServer.setSwDownloadActive(true)",
            "BootAndUDServer.installFile(\"/var/swdl\", \"swdl.kpg\", 42)", "sds-event/5 ",
            "SwdlServer.setSwDownloadActive(false)", "ActiveObject.post",
            "BootAndUDServer.startApplication()", "ActiveObject.post",
            "TransitionActionServer.unregisterClient(client)"}));
}

TEST(Plugin, CatchesTheServersExceptionsByTypeAcrossLibraries) {
    zel_test::ControllerFixture sim;
    PluginLoader sut(pluginFile(), kModuleName);
    sut.runThrough(Callback::connectModule);
    const auto client = sim.registeredClients()[0];
    sim.state.installRequired = true;
    sim.armFault(Call::installFile, zel_test::raise<vorn::quorl::zel::BootUDException>(3));

    ASSERT_TRUE(executeAndWait(*client, 2));

    EXPECT_EQ(sim.eventsStartingWith({"ConfigServer.reportBootUDError(", "trace/2 esw"}),
              (std::vector<std::string>{"ConfigServer.reportBootUDError(3)",
                                        "trace/2 esw firmware upgrade failed"}));
    sut.runToEnd();
}

TEST(Plugin, UnloadDestroysAClientTheModuleStillHolds) {
    zel_test::ControllerFixture sim;
    PluginLoader sut(pluginFile(), kModuleName);
    // Stops one step before terminateModule, so the client is unregistered but the module still
    // owns it.
    sut.runThrough(Callback::disconnectModule);
    // Drops the events of construction and registration, so the exact comparison below sees only
    // what the unload causes.
    sim.clearEvents();

    sut.unload();

    EXPECT_EQ(sim.events(), std::vector<std::string>{"trace/3 SwDownloadActionClient destructor"});
    EXPECT_EQ(vorn::iface::lumo::Module::GetModule(kModuleName), nullptr);
}

TEST(Plugin, CompletionsQueuedAtTerminateRunWhileTheClientIsDestroyed) {
    zel_test::ControllerFixture sim;
    PluginLoader sut(pluginFile(), kModuleName);
    sut.runThrough(Callback::connectModule);
    auto client = sim.registeredClients()[0];
    // The worker is held in the first completion until the client's
    // destruction has begun.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The sink opens the gate when the destructor's trace line is logged. A promise accepts one
    // value only, which is enough because this test has a single client.
    const auto sink = vorn::standin::rilk::addSink([&gate](const vorn::standin::rilk::Record& r) {
        if (r.text == "SwDownloadActionClient destructor") {
            gate.set_value();
        }
    });
    client->executeAction(0, [opened, &sim] {
        // The wait is bounded, so if destruction never begins the test fails with the longer text
        // instead of hanging.
        const bool destructionBegan =
            opened.wait_for(zel_test::kWorkerTimeLimit) == std::future_status::ready;
        sim.note(destructionBegan
                     ? "first completion"
                     : "first completion, held in vain: the client's destruction did not begin "
                       "within the time limit");
    });
    client->resetAction(0);
    // Queued behind the first completion, which is still blocked, so it is pending when the client
    // is destroyed.
    client->executeAction(0, [&sim] { sim.note("second completion"); });
    // Gives up the test's share so that terminateModule releases the last owner. Otherwise no
    // destructor would run during runToEnd and the gate would stay shut until the time limit.
    client.reset();

    sut.runToEnd();

    // The sink refers to the local promise, so it has to go before that promise does.
    vorn::standin::rilk::removeSink(sink);
    // Both completions come after the destructor's first line, so destruction runs the queued work
    // instead of discarding it. The prefix "first" also matches the timeout text, which would make
    // the comparison fail.
    EXPECT_EQ(
        sim.eventsStartingWith({"trace/3 SwDownloadActionClient destructor", "first", "second"}),
        (std::vector<std::string>{"trace/3 SwDownloadActionClient destructor", "first completion",
                                  "second completion"}));
}

TEST(Plugin, LoadsAgainAfterUnload) {
    zel_test::ControllerFixture sim;
    for (int round = 0; round < 2; ++round) {
        // The loader lives for one round, so the plug-in is unloaded before the next round loads
        // it again.
        PluginLoader sut(pluginFile(), kModuleName);
        sut.runToEnd();
    }

    // Each round logs one constructor and one destructor line, and the simulation outlives both
    // rounds: 2 x 2 = 4.
    EXPECT_EQ(sim.eventsStartingWith({"trace/3"}).size(), 4U);
}

}  // namespace
