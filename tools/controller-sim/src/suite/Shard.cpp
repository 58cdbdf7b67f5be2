/*
 * Works out which scenarios of a suite one parallel job runs. The shard comes from a "K/N" text or
 * from environment variables; both ways share one number parser and yield an index from 0 that is
 * below a count of at least 1. The selection relies on that range without checking it again. A
 * refused environment or status file comes back with a message, a refused "K/N" only as an empty
 * optional.
 */
#include "suite/Shard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace controller_sim {
namespace {

std::optional<int> wholeNumber(const std::string& text) {
    // At most six digits, so std::stoi gets no more than 999999 and cannot throw; signs and spaces
    // are refused too.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(text);
}

struct ShardVariables {
    const char* index;
    const char* total;
};

// Order matters: the first pair with either variable set decides, even when it ends in an error.
constexpr ShardVariables kShardVariables[] = {
    {"TEST_SHARD_INDEX", "TEST_TOTAL_SHARDS"},
    {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"},
};

}  // namespace

std::optional<Shard> shardNamed(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<int> part = wholeNumber(text.substr(0, slash));
    const std::optional<int> count = wholeNumber(text.substr(slash + 1));
    // "3/3" gives index 2 of 3, while "0/3" and "4/3" are refused. A count of 0 fails too, as no
    // part from 1 fits below it.
    if (!part || !count || *part < 1 || *part > *count) {
        return std::nullopt;
    }
    return Shard{*part - 1, *count};
}

EnvironmentShard shardFromEnvironment() {
    for (const ShardVariables& names : kShardVariables) {
        const char* index = std::getenv(names.index);
        const char* total = std::getenv(names.total);
        if (index == nullptr && total == nullptr) {
            continue;
        }
        // An unset variable is read as empty text, which the parser refuses, so half a pair is an
        // error.
        const std::optional<int> at = wholeNumber(index != nullptr ? index : "");
        const std::optional<int> count = wholeNumber(total != nullptr ? total : "");
        if (!at || !count || *count < 1 || *at >= *count) {
            return {std::nullopt,
                    std::string("the environment asks for shard ") + names.index + "=" +
                        (index != nullptr ? index : "(unset)") + " of " + names.total + "=" +
                        (total != nullptr ? total : "(unset)") +
                        "; it needs both, a total of at least 1 and an index below it, from 0"};
        }
        return {Shard{*at, *count}, {}};
    }
    return {};
}

bool touchShardStatusFile(std::string& error) {
    const char* file = std::getenv("TEST_SHARD_STATUS_FILE");
    if (file == nullptr || *file == '\0') {
        return true;
    }
    // Non-blocking, so that a FIFO (which would wait for a reader) is refused
    // rather than waited on; only a regular file is touched.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat info {};
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        // ENXIO is what open gives for a FIFO without a reader; one that has a reader opens and is
        // caught by the fstat check.
        const int failure = fd < 0 ? errno : 0;
        error = "cannot touch TEST_SHARD_STATUS_FILE " + std::string(file) + ": " +
                (failure == ENXIO || fd >= 0 ? std::string("not a regular file")
                                             : std::string(std::strerror(failure))) +
                "; point it at a file the test runner reads";
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    return true;
}

std::vector<std::string> scenariosOfShard(const std::vector<std::string>& scenarios, Shard shard) {
    std::vector<std::string> sorted = scenarios;
    std::sort(sorted.begin(), sorted.end());
    std::set<std::string> taken;
    // Of a, b, c, d, e with count 2, index 0 takes a, c, e and index 1 takes b, d. An index past
    // the end takes nothing; a count of 0 would never leave the loop.
    for (std::size_t i = static_cast<std::size_t>(shard.index); i < sorted.size();
         i += static_cast<std::size_t>(shard.count)) {
        taken.insert(sorted[i]);
    }
    std::vector<std::string> part;
    std::copy_if(scenarios.begin(), scenarios.end(), std::back_inserter(part),
                 [&](const std::string& scenario) { return taken.count(scenario) > 0; });
    return part;
}

}  // namespace controller_sim
