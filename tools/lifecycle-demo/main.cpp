// lifecycle-demo: loads ZEL.ta_swdownload the way the controller does and
// takes it through its whole lifecycle with one firmware upgrade and one
// start of the application, against simple in-process servers. Every server
// call, record and completion is printed in time order on stdout.
//
//   lifecycle-demo [PLUGIN_FILE]
//
// PLUGIN_FILE defaults to the plug-in built beside this program.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/lumo/Loader.h"
#include "standin/morv/Servers.h"
#include "standin/rilk/Control.h"
#include "standin/zel/Servers.h"

namespace {

namespace zel = vorn::quorl::zel;
namespace morv = vorn::quorl::morv;
namespace lumo = vorn::standin::lumo;

constexpr const char* kModuleName = "ZEL_TA_SWDOWNLOAD Module";

// Held for one line at a time, so lines from different threads do not mix. It is not recursive:
// code that holds it must not call say().
std::mutex gOutput;

void say(const std::string& line) {
    const std::lock_guard<std::mutex> lock(gOutput);
    std::printf("%s\n", line.c_str());
    // Flushed per line, so the output is up to date even through a pipe or if the process dies in
    // the plug-in.
    std::fflush(stdout);
}

void serverCall(const std::string& call) { say("  server   " + call); }

// Answers with fixed values except for the install flag, which the plug-in can change and read
// back, so one transition can influence the next.
class ConfigServer : public zel::IConfigServer {
public:
    // Starts as true so that the first question finds an upgrade to do; it changes only through
    // setEswInstallRequired.
    bool installRequired = true;

    bool isEswApplicationStarted() override {
        serverCall("cfg.isEswApplicationStarted() -> false");
        return false;
    }
    void reportBootUDError(int code) override {
        serverCall("cfg.reportBootUDError(" + std::to_string(code) + ")");
    }
    bool isEswInstallRequired() override {
        serverCall(std::string("cfg.isEswInstallRequired() -> ") +
                   (installRequired ? "true" : "false"));
        return installRequired;
    }
    void setEswInstallRequired(bool required) override {
        serverCall(std::string("cfg.setEswInstallRequired(") + (required ? "true" : "false") + ")");
        installRequired = required;
    }
    std::uint32_t getInstallArgument() override {
        serverCall("cfg.getInstallArgument() -> 7");
        return 7;
    }
    void notifySwDownloadDone() override { serverCall("cfg.notifySwDownloadDone()"); }
    bool refreshState() override {
        serverCall("cfg.refreshState()");
        return false;
    }
    std::string getSwdlDirectory() override {
        serverCall("cfg.getSwdlDirectory() -> /var/lib/swdl");
        return "/var/lib/swdl";
    }
};

class BootAndUDServer : public zel::IBootAndUDServer {
public:
    void startApplication() override { serverCall("bud.startApplication()"); }
    void installFile(const std::string& directory, const std::string& fileName,
                     std::uint32_t argument) override {
        serverCall("bud.installFile(" + directory + ", " + fileName + ", " +
                   std::to_string(argument) + ")");
    }
};

class SwdlServer : public morv::ISwdlServer {
public:
    void setSwDownloadActive(bool active) override {
        serverCall(std::string("swdl.setSwDownloadActive(") + (active ? "true" : "false") + ")");
    }
};

// Plays the controller's side of a transition: the plug-in registers a client here, and main then
// drives that client through runTransition and reset.
class TransitionActionServer : public zel::ITransitionActionServer {
public:
    void registerClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        serverCall("tas.registerClient()");
        mClient = std::move(client);
    }
    void unregisterClient(std::shared_ptr<zel::ITransitionActionClient> client) override {
        serverCall("tas.unregisterClient()");
        // Only the registered client can remove itself; a call with another pointer is printed but
        // changes nothing. The parameter still shares ownership, so the client is not destroyed by
        // the reset itself.
        if (client == mClient) {
            mClient.reset();
        }
    }

    // One transition as the controller runs it: evaluate, execute when there
    // is something to do, wait for the completion.
    void runTransition(int transition) {
        say("transition " + std::to_string(transition));
        if (!mClient) {
            say("  no client registered");
            return;
        }
        const int answer = mClient->evaluateState(transition);
        say("  evaluateState(" + std::to_string(transition) + ") -> " + std::to_string(answer));
        // An answer of 0 means there is nothing to do, so no action is started and no completion
        // awaited.
        if (answer == 0) {
            return;
        }
        // The promise lets the completion come on this thread during executeAction or later from
        // another one; the wait below handles both.
        std::promise<void> done;
        mClient->executeAction(transition, [&done] {
            say("  completion reported");
            done.set_value();
        });
        // The limit turns a completion that never comes into an exception, which main reports with
        // exit status 1, instead of a hang.
        if (done.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            throw std::runtime_error("the completion of transition " + std::to_string(transition) +
                                     " never came");
        }
    }

    void reset(int transition) {
        say("reset " + std::to_string(transition));
        if (mClient) {
            mClient->resetAction(transition);
        }
    }

private:
    // Shared ownership keeps the client alive while it is registered; empty before registerClient
    // and after a matching unregisterClient.
    std::shared_ptr<zel::ITransitionActionClient> mClient;
};

// For a program at /opt/demo/bin/lifecycle-demo this gives
// /opt/demo/bin/../lib/ZEL.ta_swdownload.so, whatever the working directory is. If the link cannot
// be read, the bare file name is used.
std::string pluginBesideThisProgram() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return "ZEL.ta_swdownload.so";
    }
    // readlink adds no terminating null, so the string is built from the returned length.
    std::string exe(path.data(), static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/')) + "/../lib/ZEL.ta_swdownload.so";
}

// Runs the pending callbacks up to and including `last`. The earlier ones run without a line of
// their own, while `last` is announced before it runs, so the server calls it causes appear below
// its heading.
void step(lumo::PluginLoader& loader, lumo::Callback last) {
    while (loader.nextCallback() && *loader.nextCallback() != last) {
        loader.runNext();
    }
    say(std::string("framework ") + lumo::callbackName(last));
    loader.runNext();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string plugin = argc > 1 ? argv[1] : pluginBesideThisProgram();
    vorn::standin::rilk::setStderrSink(false);
    vorn::standin::rilk::setTraceThreshold(3);
    // Records go through say() like the server calls, which puts both into one sequence on stdout.
    vorn::standin::rilk::addSink([](const vorn::standin::rilk::Record& record) {
        say("  record   " + vorn::standin::rilk::formatLine(record));
    });

    auto config = std::make_shared<ConfigServer>();
    // Kept here as well as installed, because main drives the transitions on the same object the
    // plug-in registers with.
    auto transitions = std::make_shared<TransitionActionServer>();
    // The servers are installed before the loader exists, so they are in place when the first
    // callbacks run.
    vorn::standin::zel::installConfigServer(config);
    vorn::standin::zel::installBootAndUDServer(std::make_shared<BootAndUDServer>());
    vorn::standin::zel::installTransitionActionServer(transitions);
    vorn::standin::morv::installSwdlServer(std::make_shared<SwdlServer>());

    try {
        say("loading " + plugin);
        lumo::PluginLoader loader(plugin, kModuleName);
        step(loader, lumo::Callback::registerModule);
        // Both steps must come before the first transition: without a registered client
        // runTransition only says so and returns.
        step(loader, lumo::Callback::connectModule);

        transitions->runTransition(2);  // firmware upgrade
        transitions->reset(0);          // the controller restarts after the upgrade
        transitions->runTransition(0);  // start of the application
        transitions->runTransition(0);  // nothing more to do

        // The callbacks that take the module down run while its code is still loaded; unload() has
        // to come after them.
        step(loader, lumo::Callback::disconnectModule);
        step(loader, lumo::Callback::terminateModule);
        loader.unload();
        say("unloaded");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "lifecycle-demo: %s\n", failure.what());
        return 1;
    }
    // The loader's scope has ended by now, so the servers are taken away only after the plug-in is
    // done with them.
    vorn::standin::zel::uninstallAll();
    vorn::standin::morv::installSwdlServer(nullptr);
    return 0;
}
