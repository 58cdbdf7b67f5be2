// The loader against real plug-in libraries: the lifecycle it drives, the
// errors it reports for bad plug-ins and bad modules, and unloading.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LifecycleLog.h"
#include "Probe.h"
#include "standin/lumo/Control.h"
#include "standin/zel/Control.h"
#include "vorn/iface/lumo/Module.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"
#include "zel_test/CaseName.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsNull;
using ::testing::Not;
using vorn::iface::lumo::Module;
using vorn::standin::lumo::Callback;
using vorn::standin::lumo::Confirmation;
using vorn::standin::lumo::confirmationsOf;
using vorn::standin::lumo::LoaderError;
using vorn::standin::lumo::PluginLoader;
using vorn::standin::lumo::registeredModules;

const std::string kRecordingPlugin = LUMO_RECORDING_PLUGIN;
const std::string kThrowingPlugin = LUMO_THROWING_PLUGIN;
const std::string kUnconfirmedPlugin = LUMO_UNCONFIRMED_PLUGIN;
const std::string kExportlessPlugin = LUMO_EXPORTLESS_PLUGIN;
const std::string kRefusingPlugin = LUMO_REFUSING_PLUGIN;
const std::string kLendingPlugin = LUMO_LENDING_PLUGIN;

// takeEvents hands over the recorded events and empties the record, so calling it in SetUp drops
// what an earlier test left.
class PluginLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { lumo_test::takeEvents(); }
};

// What the loader raised, or "" when it raised nothing.
template <typename Action>
std::string loaderErrorOf(Action action) {
    // Only LoaderError is turned into text. Another exception type leaves this function and fails
    // the test, so a wrongly typed error cannot pass as a message.
    try {
        action();
    } catch (const LoaderError& error) {
        return error.what();
    }
    return "";
}

TEST_F(PluginLoaderTest, RunsAllFourteenCallbacksInOrderEachConfirmedWithinItsCall) {
    PluginLoader sut(kRecordingPlugin, "Recording Module");
    // Drops the events of loading, such as the module's construction, so the log starts with
    // initModule.
    lumo_test::takeEvents();
    std::vector<std::string> log;

    while (sut.nextCallback()) {
        const std::size_t sentBefore = confirmationsOf(sut.module()).size();
        sut.runNext();
        for (const std::string& event : lumo_test::takeEvents()) {
            log.push_back(event);
        }
        lumo_test::appendConfirmationsSince(log, sut.module(), sentBefore);
    }

    EXPECT_EQ(log, lumo_test::lifecycleWithConfirmations());
    EXPECT_EQ(sut.nextCallback(), std::nullopt);
    // Past the end nextCallback is empty and runNext throws std::logic_error, so a loop must test
    // nextCallback first, as the one above does.
    EXPECT_THROW(sut.runNext(), std::logic_error);
}

TEST_F(PluginLoaderTest, HandsOutTheModuleThePluginRegistered) {
    const PluginLoader sut(kRecordingPlugin, "Recording Module");

    EXPECT_EQ(&sut.module(), Module::GetModule("Recording Module"));
    EXPECT_EQ(sut.module().moduleName(), "Recording Module");
    EXPECT_EQ(sut.file(), kRecordingPlugin);
    // Loading by itself runs no callback, so the first one is still to come.
    EXPECT_EQ(sut.nextCallback(), Callback::initModule);
}

TEST_F(PluginLoaderTest, RunThroughStopsAfterTheGivenCallback) {
    PluginLoader sut(kRecordingPlugin, "Recording Module");
    lumo_test::takeEvents();

    sut.runThrough(Callback::connectModule);

    EXPECT_THAT(lumo_test::takeEvents(), ElementsAre("initModule", "infraRegisterModule",
                                                     "registerModule", "connectModule"));
    EXPECT_EQ(sut.nextCallback(), Callback::recoverInternalModule);
    // The callback given to runThrough is included in the run, and the position does not move
    // back: registerModule already lies behind, so asking for it throws.
    EXPECT_THROW(sut.runThrough(Callback::registerModule), std::logic_error);
}

struct LoadFailure {
    const char* name;
    // A function and not a string, so the file of a case is worked out, and for textFile written,
    // when its test runs.
    std::string (*file)();
    const char* moduleName;
    std::vector<std::string> expectedParts;
    // A module the plug-in registers, gone again once the library is closed.
    const char* moduleOfThePlugin;
};

std::string missingFile() { return ::testing::TempDir() + "lumo_no_such_plugin.so"; }

std::string textFile() {
    std::string path = ::testing::TempDir() + "lumo_not_a_plugin.so";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path) << "this is not a shared library\n";
    return path;
}

std::string recordingPlugin() { return kRecordingPlugin; }
std::string exportlessPlugin() { return kExportlessPlugin; }
std::string refusingPlugin() { return kRefusingPlugin; }

void PrintTo(const LoadFailure& failure, std::ostream* out) { *out << failure.name; }

class PluginLoaderLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(PluginLoaderLoadFailure, RaisesAClearErrorAndClosesTheLibraryAgain) {
    const LoadFailure& failure = GetParam();
    const std::string file = failure.file();

    // A constructor that throws leaves no loader whose destructor could run, so the library has to
    // be closed before the exception gets out. If nothing is raised, error is empty and the check
    // for the file name fails.
    const std::string error =
        loaderErrorOf([&] { const PluginLoader sut(file, failure.moduleName); });

    EXPECT_THAT(error, HasSubstr("'" + file + "'"));
    for (const std::string& part : failure.expectedParts) {
        EXPECT_THAT(error, HasSubstr(part));
    }
    // Null where no library gets loaded. Otherwise the module's absence from the registry shows
    // that the library was closed: in UnknownModuleName the loader is asked for Missing Module,
    // and Recording Module must be gone afterwards.
    if (failure.moduleOfThePlugin != nullptr) {
        EXPECT_THAT(registeredModules(), Not(Contains(failure.moduleOfThePlugin)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginLoaderLoadFailure,
    ::testing::Values(LoadFailure{"MissingFile",
                                  missingFile,
                                  "Recording Module",
                                  {"cannot load plug-in", "No such file"},
                                  nullptr},
                      LoadFailure{"FileIsNotALibrary",
                                  textFile,
                                  "Recording Module",
                                  {"cannot load plug-in", "lumo_not_a_plugin.so:"},
                                  nullptr},
                      LoadFailure{"LibraryWithoutTheExport",
                                  exportlessPlugin,
                                  "Exportless Module",
                                  {"has no export 'GetLumoModule'"},
                                  "Exportless Module"},
                      // Raised as a LoaderError: the plug-in's own exception
                      // type is gone once the library is closed.
                      LoadFailure{"EntryPointRaises",
                                  refusingPlugin,
                                  "Refusing Module",
                                  {"GetLumoModule raised", "module store is locked"},
                                  "Refusing Module"},
                      LoadFailure{"UnknownModuleName",
                                  recordingPlugin,
                                  "Missing Module",
                                  {"has no module named 'Missing Module'",
                                   "registered modules: 'Recording Module'"},
                                  "Recording Module"}),
    zel_test::CaseName());

struct CallbackFailure {
    const char* name;
    std::string file;
    const char* moduleName;
    Callback failingCallback;
    std::string expectedError;
};

void PrintTo(const CallbackFailure& failure, std::ostream* out) { *out << failure.name; }

class PluginLoaderCallbackFailure : public ::testing::TestWithParam<CallbackFailure> {};

TEST_P(PluginLoaderCallbackFailure, NamesModuleAndCallbackAndKeepsTheCallbackNext) {
    const CallbackFailure& failure = GetParam();
    PluginLoader sut(failure.file, failure.moduleName);

    // runToEnd stops at the first failure, so nextCallback still names the callback that failed.
    // With Odd Throwing Module, connectModule passes and startModule is where it stops.
    const std::string error = loaderErrorOf([&] { sut.runToEnd(); });

    EXPECT_EQ(error, failure.expectedError);
    EXPECT_EQ(sut.nextCallback(), failure.failingCallback);
}

// A callback that returns normally can still fail. In the last two cases registerModule sends no
// confirmation or one that belongs to another callback, and the loader words the error the same
// way for both.
INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginLoaderCallbackFailure,
    ::testing::Values(
        CallbackFailure{"StdExceptionFromConnect", kThrowingPlugin, "Throwing Module",
                        Callback::connectModule,
                        "lumo: module 'Throwing Module': connectModule failed: connector "
                        "unreachable"},
        CallbackFailure{"NonStdExceptionFromStart", kThrowingPlugin, "Odd Throwing Module",
                        Callback::startModule,
                        "lumo: module 'Odd Throwing Module': startModule failed: unknown "
                        "exception"},
        CallbackFailure{"RegisterWithoutConfirmation", kUnconfirmedPlugin, "Unconfirmed Module",
                        Callback::registerModule,
                        "lumo: module 'Unconfirmed Module': registerModule did not confirm "
                        "(expected confirmRegisterModule as its last step)"},
        CallbackFailure{"RegisterWithAnotherCallbacksConfirmation", kUnconfirmedPlugin,
                        "Wrongly Confirming Module", Callback::registerModule,
                        "lumo: module 'Wrongly Confirming Module': registerModule did not "
                        "confirm (expected confirmRegisterModule as its last step)"}),
    zel_test::CaseName());

TEST_F(PluginLoaderTest, FailedCallbackRunsAgainOnTheNextCall) {
    PluginLoader sut(kThrowingPlugin, "Throwing Module");
    sut.runThrough(Callback::registerModule);
    // connectModule throws on its first run and leaves the position unchanged, so the next runNext
    // calls it again. This time it succeeds, and the single connectModule confirmation shows that
    // the failed attempt left none.
    EXPECT_THROW(sut.runNext(), LoaderError);

    sut.runNext();

    EXPECT_EQ(sut.nextCallback(), Callback::recoverInternalModule);
    EXPECT_THAT(confirmationsOf(sut.module()),
                ElementsAre(Confirmation::registerModule, Confirmation::connectModule));
}

TEST_F(PluginLoaderTest, KeepsTheCallbacksOwnExceptionNested) {
    // The loader is declared outside the try block, so the library stays loaded while the handlers
    // use an exception raised by its code.
    PluginLoader sut(kThrowingPlugin, "Throwing Module");
    sut.runThrough(Callback::registerModule);
    std::string original;

    try {
        sut.runNext();
    } catch (const LoaderError& error) {
        try {
            // Throws the nested exception if there is one and otherwise does nothing, which leaves
            // original empty and fails the check at the end.
            std::rethrow_if_nested(error);
        } catch (const std::runtime_error& nested) {
            original = nested.what();
        }
    }

    EXPECT_EQ(original, "connector unreachable");
}

TEST_F(PluginLoaderTest, UnloadDestroysTheModuleAndUnregistersIt) {
    PluginLoader sut(kRecordingPlugin, "Recording Module");
    lumo_test::takeEvents();

    sut.unload();

    EXPECT_FALSE(sut.loaded());
    EXPECT_THAT(lumo_test::takeEvents(), ElementsAre("Recording Module destroyed"));
    EXPECT_THAT(Module::GetModule("Recording Module"), IsNull());
    // The module died with the library, so the loader throws here and hands out no dangling
    // reference.
    EXPECT_THROW(sut.module(), std::logic_error);
    sut.unload();  // a second unload does nothing
}

TEST_F(PluginLoaderTest, DestroyingTheLoaderUnloadsThePlugin) {
    {
        const PluginLoader sut(kRecordingPlugin, "Recording Module");
        // Without this check the test could not tell an unregistered module from one that was not
        // registered in the first place.
        ASSERT_THAT(registeredModules(), Contains("Recording Module"));
    }

    EXPECT_THAT(registeredModules(), Not(Contains("Recording Module")));
    // Events were not taken inside the block, so construction and destruction are both still in
    // the record.
    EXPECT_THAT(lumo_test::takeEvents(), AllOf(Contains("Recording Module constructed"),
                                               Contains("Recording Module destroyed")));
}

TEST_F(PluginLoaderTest, LoadsAndUnloadsTwiceWithAFreshModuleEachTime) {
    constexpr int kRounds = 2;
    std::vector<std::string> log;

    for (int round = 0; round < kRounds; ++round) {
        // dlopen does not rerun the static initialisers of a library that is still loaded, so a
        // module built by them is constructed a second time only after a real unload.
        PluginLoader sut(kRecordingPlugin, "Recording Module");
        sut.runToEnd();
        sut.unload();
        const auto events = lumo_test::takeEvents();
        log.push_back(events.front());
        log.push_back(events.back());
        log.push_back(std::to_string(registeredModules().size()) + " registered");
    }

    EXPECT_THAT(log, ElementsAre("Recording Module constructed", "Recording Module destroyed",
                                 "0 registered", "Recording Module constructed",
                                 "Recording Module destroyed", "0 registered"));
}

// A host's transition-action server that keeps the clients registered with
// it until they are unregistered.
struct KeepingServer final : vorn::quorl::zel::ITransitionActionServer {
    void registerClient(
        std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> newClient) override {
        // Shares ownership, so the client can outlive the module's own pointer until it is
        // unregistered or reset. A second registration replaces the first.
        client = std::move(newClient);
    }
    void unregisterClient(
        std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> /*old*/) override {
        client.reset();
    }
    std::shared_ptr<vorn::quorl::zel::ITransitionActionClient> client;
};

class PluginLoaderLendingTest : public PluginLoaderTest {
protected:
    void SetUp() override {
        // The override hides the base SetUp, so it is called by hand to clear old events. The
        // server must be in place before connectModule, where the plug-in fetches it through the
        // Connector.
        PluginLoaderTest::SetUp();
        vorn::standin::zel::installTransitionActionServer(server);
    }
    void TearDown() override { vorn::standin::zel::uninstallAll(); }

    std::shared_ptr<KeepingServer> server = std::make_shared<KeepingServer>();
};

TEST_F(PluginLoaderLendingTest, UnloadNamesTheClientTheHostStillHoldsAndKeepsThePluginLoaded) {
    PluginLoader sut(kLendingPlugin, "Lending Module");
    // Stops after LendingModule has registered its client and before disconnectModule would take
    // it back.
    sut.runThrough(Callback::connectModule);
    ASSERT_TRUE(server->client);

    ::testing::internal::CaptureStderr();
    sut.unload();
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(report, AllOf(HasSubstr("module 'Lending Module'"), HasSubstr(kLendingPlugin),
                              HasSubstr("LendingClient (a client registered with the "
                                        "transition-action server)")));
    // loaded() is false although the library is still in memory: the loader has let go of the
    // plug-in, but closing it would pull the code from under the client.
    EXPECT_FALSE(sut.loaded());
    // The client's code is still there: the host can use it and release it.
    EXPECT_EQ(server->client->evaluateState(0), 1);
    // Must come before the library is closed, because the client's destructor is code in that
    // library.
    server->client.reset();
    // With the client released, the library may go: once for this dlopen,
    // once for the loader's, which it left open.
    void* const handle = dlopen(kLendingPlugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library already in memory, so a non-null one proves
    // that unload left it open. It also adds a reference, making two: the first dlclose leaves
    // one, the second none.
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
    dlclose(handle);
    EXPECT_THAT(registeredModules(), Not(Contains("Lending Module")));
}

TEST_F(PluginLoaderLendingTest, HoldsNothingOnceTheModuleUnregisteredItsClient) {
    PluginLoader sut(kLendingPlugin, "Lending Module");
    sut.runThrough(Callback::connectModule);
    ASSERT_THAT(sut.heldObjects(), ElementsAre(HasSubstr("LendingClient")));

    // disconnectModule makes the server drop its pointer and terminateModule resets the module's
    // own, so the client is destroyed while its code is still loaded.
    sut.runToEnd();
    ::testing::internal::CaptureStderr();
    sut.unload();

    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_THAT(lumo_test::takeEvents(), Contains("Lending Module destroyed"));
}

}  // namespace
