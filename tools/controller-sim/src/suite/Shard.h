#pragma once

// A suite split into parts that a CI system's parallel jobs run: the
// scenarios sorted by name and dealt round-robin, so the K-th of N parts is
// the same set whatever order the arguments come in, and the N parts
// together run every scenario once.

#include <optional>
#include <string>
#include <vector>

namespace controller_sim {

struct Shard {
    int index = 0;  // from 0
    int count = 1;
};

/// "K/N" as --shard takes it, K counted from 1; none when it is not that.
std::optional<Shard> shardNamed(const std::string& text);

/// The shard the environment asks for: TEST_SHARD_INDEX and
/// TEST_TOTAL_SHARDS (ctest, Bazel), else GTEST_SHARD_INDEX and
/// GTEST_TOTAL_SHARDS, the index counted from 0.
struct EnvironmentShard {
    std::optional<Shard> shard;  // none: no shard asked for, or `error`
    std::string error;
};
EnvironmentShard shardFromEnvironment();

/// Tells a runner that sets TEST_SHARD_STATUS_FILE that the shard was taken
/// (Bazel's protocol: the file is touched). Returns false with `error`
/// filled in when the file could not be written; true when none is named.
bool touchShardStatusFile(std::string& error);

/// The scenarios of `shard`, in the order they were given.
std::vector<std::string> scenariosOfShard(const std::vector<std::string>& scenarios, Shard shard);

}  // namespace controller_sim
