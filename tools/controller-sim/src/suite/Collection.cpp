#include "suite/Collection.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "text/Escape.h"

namespace controller_sim {
namespace {

bool endsInToml(const std::string& name) {
    const std::string suffix = ".toml";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The *.toml files of `directory`, links followed, in name order.
std::vector<std::string> scenarioFiles(const std::string& directory, std::string& error) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(directory, failure);
    if (failure) {
        error = "controller-sim: cannot read the directory " + escapedControls(directory) + ": " +
                failure.message();
        return {};
    }
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".toml" && entry.is_regular_file(failure)) {
            names.push_back(path.filename().string());
        }
    }
    if (names.empty()) {
        error = "controller-sim: the directory " + escapedControls(directory) +
                " holds no scenario: a suite runs the *.toml files in it";
        return {};
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    for (std::string& name : names) {
        name.insert(0, prefix);
    }
    return names;
}

}  // namespace

bool namesAFile(const std::string& argument) {
    return argument.find('/') != std::string::npos || endsInToml(argument);
}

bool namesADirectory(const std::string& argument) {
    // A path ending in .toml names a scenario file, and is refused as one when
    // it is a directory.
    std::error_code ignored;
    return argument.find('/') != std::string::npos && !endsInToml(argument) &&
           std::filesystem::is_directory(argument, ignored);
}

Collection collectScenarios(const std::vector<std::string>& arguments) {
    Collection collection;
    std::set<std::string> seen;
    const auto add = [&](const std::string& scenario) {
        if (seen.insert(scenario).second) {
            collection.scenarios.push_back(scenario);
        }
    };
    for (const std::string& argument : arguments) {
        if (!namesADirectory(argument)) {
            add(argument);
            continue;
        }
        for (const std::string& file : scenarioFiles(argument, collection.error)) {
            add(file);
        }
        if (!collection.error.empty()) {
            return collection;
        }
    }
    return collection;
}

}  // namespace controller_sim
