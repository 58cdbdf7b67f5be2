#pragma once

// Opening a FIFO for writing blocks until a reader comes; these helpers let a
// test see such a block as a failure instead of a hang.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace vorn::standin::rilk::testing {

inline constexpr std::chrono::seconds kOpenTimeLimit{5};

/// Runs `call`, which opens `fifo` for writing, on a thread of its own and
/// returns what it returns. Should it block beyond the time limit, the test
/// fails and a reader is opened, so that the call returns and the test ends.
template <typename Call>
auto withoutBlockingOn(const std::string& fifo, Call&& call) {
    auto result = std::async(std::launch::async, std::forward<Call>(call));
    if (result.wait_for(kOpenTimeLimit) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << fifo << " blocked for more than " << kOpenTimeLimit.count()
                      << " s";
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        result.wait();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    return result.get();
}

}  // namespace vorn::standin::rilk::testing
