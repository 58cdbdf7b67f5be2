// Several threads drive one connected client at once while its completion
// callbacks call back into it: the client's lock must keep its server calls
// from overlapping, every normal return of executeAction must yield exactly
// one callback, and nothing may deadlock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberAccess.h"
#include "src/swdownload_action.h"
#include "standin/lang/Control.h"
#include "standin/rilk/Control.h"
#include "vorn/quorl/zel/Exceptions.h"
#include "zel_test/ControllerFixture.h"
#include "zel_test/Environment.h"
#include "zel_test/Worker.h"

#ifndef ZEL_STRESS_OPERATIONS
#define ZEL_STRESS_OPERATIONS 2000
#endif

namespace {

namespace zel = vorn::quorl::zel;
using zel::SwDownloadActionClient;
using zel_test::Call;
using zel_test::Members;

constexpr int kThreads = 4;
constexpr int kDefaultOperationsPerThread = ZEL_STRESS_OPERATIONS;
// A run that takes longer than this has deadlocked.
constexpr std::chrono::seconds kRunTimeLimit{120};
constexpr unsigned kSeed = 20240611;

// Operations per thread: ZEL_STRESS_OPERATIONS in the environment, else the
// build's default (smaller under ThreadSanitizer).
int operationsPerThread() {
    return zel_test::positiveCountFromEnvironment("ZEL_STRESS_OPERATIONS",
                                                  kDefaultOperationsPerThread);
}

// What each execution's callback did, by execution number.
class CompletionCounter {
public:
    explicit CompletionCounter(std::size_t executions) : mRuns(executions) {}

    void ran(std::size_t execution) { mRuns[execution].fetch_add(1); }
    int runsOf(std::size_t execution) const { return mRuns[execution].load(); }

private:
    std::vector<std::atomic<int>> mRuns;
};

// Faults that the threads arm now and then: handled ones, one that passes
// out of the procedure, and one at the post. None hits a call that the
// callbacks' own evaluations make, so a callback never meets one.
void armRandomFault(zel_test::ControllerFixture& sim, std::mt19937& random) {
    switch (random() % 5U) {
        case 0:
            sim.armFault(Call::startApplication, zel_test::raise<zel::NoEswInstalledException>());
            break;
        case 1:
            sim.armFault(Call::installFile, zel_test::raise<zel::BootUDException>(3));
            break;
        case 2:
            sim.armFault(Call::startApplication, zel_test::raise<std::runtime_error>("injected"));
            break;
        case 3:
            sim.armFault(Call::installFile, zel_test::raise<zel::RestartDownloadException>());
            break;
        default:
            sim.armFault(Call::post, zel_test::raise<std::bad_alloc>());
            break;
    }
}

TEST(Stress, ConcurrentCallsAndCallbacksIntoTheClientNeverOverlapLoseOrDeadlock) {
    zel_test::ControllerFixture sim;
    // With checks on, an execution on a set flag would end in a contract
    // violation; they are off so that every execution runs its procedure and
    // the completions are counted against real work.
    vorn::standin::lang::setContractChecks(false);
    vorn::standin::rilk::setTraceThreshold(0);
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    const int operations = operationsPerThread();
    const auto executions =
        static_cast<std::size_t>(kThreads) * static_cast<std::size_t>(operations);
    CompletionCounter completions(executions);
    std::vector<std::atomic<bool>> returnedNormally(executions);
    std::atomic<int> raised{0};
    std::atomic<int> callbackFailures{0};
    SwDownloadActionClient* const client = sut.get();

    auto worker = [&](int thread) {
        std::mt19937 random(kSeed + static_cast<unsigned>(thread));
        for (int i = 0; i < operations; ++i) {
            const std::size_t execution =
                static_cast<std::size_t>(thread) * static_cast<std::size_t>(operations) +
                static_cast<std::size_t>(i);
            switch (random() % 8U) {
                case 0:
                case 1:
                    client->evaluateState(static_cast<int>(random() % 8U) - 1);
                    break;
                case 2:
                    client->resetAction(0);
                    break;
                case 3:
                    armRandomFault(sim, random);
                    break;
                default: {
                    // Half the callbacks, chosen at random, call back into the client.
                    const bool reenters = (random() % 2U) == 0U;
                    const boost::function<void()> onDone = [&, execution, reenters] {
                        completions.ran(execution);
                        if (reenters) {
                            const std::string outcome = zel_test::runToOutcomeText([&] {
                                client->evaluateState(0);
                                client->resetAction(0);
                            });
                            if (outcome != "returned") {
                                callbackFailures.fetch_add(1);
                            }
                        }
                    };
                    const std::string outcome =
                        zel_test::runToOutcomeText([&] { client->executeAction(0, onDone); });
                    if (outcome == "returned") {
                        returnedNormally[execution] = true;
                    } else {
                        raised.fetch_add(1);
                    }
                    break;
                }
            }
        }
    };

    std::vector<std::future<void>> threads;
    threads.reserve(kThreads);
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.push_back(std::async(std::launch::async, worker, thread));
    }
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
    for (std::future<void>& thread : threads) {
        if (thread.wait_until(deadline) != std::future_status::ready) {
            // A deadlocked thread cannot be joined; end the run instead of hanging.
            std::fprintf(stderr,
                         "Stress: the threads did not finish within %lld s; the client's lock "
                         "or its completion is deadlocked\n",
                         static_cast<long long>(kRunTimeLimit.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        thread.get();
    }
    ASSERT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject));

    int normalReturns = 0;
    int wrongCounts = 0;
    for (std::size_t execution = 0; execution < executions; ++execution) {
        const int expected = returnedNormally[execution] ? 1 : 0;
        normalReturns += expected;
        if (completions.runsOf(execution) != expected) {
            ++wrongCounts;
            ADD_FAILURE() << "execution " << execution << " returned "
                          << (expected != 0 ? "normally" : "by an exception")
                          << " and its callback ran " << completions.runsOf(execution) << " times";
        }
    }
    std::printf("Stress: %d threads x %d operations: %d executions returned, %d raised\n", kThreads,
                operations, normalReturns, raised.load());
    EXPECT_EQ(sim.overlappingCalls(), 0);
    EXPECT_EQ(wrongCounts, 0);
    EXPECT_EQ(callbackFailures.load(), 0);
    EXPECT_GT(normalReturns, 0);
    EXPECT_GT(raised.load(), 0);
    EXPECT_TRUE(zel_test::lockIsFree(*sut));
    sut->disconnect();
}

// A fault that a thread armed last and no execution met stays armed after the
// run; the test's own drain of the worker must not meet it, the action's next
// post still does.
TEST(Stress, AFaultLeftArmedAtThePostSparesTheTestsDrainAndHitsTheNextExecution) {
    zel_test::ControllerFixture sim;
    const auto sut = std::make_shared<SwDownloadActionClient>();
    sut->connect();
    sim.armFault(Call::post, zel_test::raise<std::bad_alloc>());

    const std::string drainOutcome = zel_test::runToOutcomeText(
        [&] { EXPECT_TRUE(zel_test::drain(*Members::service(*sut).mActiveObject)); });
    const std::string executionOutcome =
        zel_test::runToOutcomeText([&] { sut->executeAction(0, [] {}); });

    EXPECT_EQ(drainOutcome, "returned");
    EXPECT_EQ(executionOutcome, "std::bad_alloc");
    sut->disconnect();
}

}  // namespace
