/*
 * Turns a suite's command-line arguments into the list of scenarios to run. An argument that is an
 * existing directory is expanded into its *.toml entries in name order; any other goes through as
 * typed, with no check here that it exists. Entries with the suffix that are not regular files are
 * set aside with a reason, while a directory that is unreadable or has no such entries ends the
 * collection at once.
 */
#include "suite/Collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace controller_sim {
namespace {

bool endsInToml(const std::string& name) {
    const std::string suffix = ".toml";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Why an entry named *.toml is no scenario file ("": it is a regular file,
// links followed).
std::string notAScenarioFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved now, because the lstat below may overwrite errno.
        const int failure = errno;
        struct stat link {};
        if (failure == ELOOP) {
            return "a loop of symbolic links";
        }
        // stat follows links, so a dangling link fails with ENOENT just as a vanished entry does;
        // lstat looks at the entry itself and tells the two apart.
        if (failure == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return "a symbolic link to nothing";
        }
        return std::string("cannot be read: ") + std::strerror(failure);
    }
    if (S_ISREG(info.st_mode)) {
        return "";
    }
    return S_ISDIR(info.st_mode)    ? "a directory, not a scenario file"
           : S_ISFIFO(info.st_mode) ? "a FIFO, not a scenario file"
           : S_ISSOCK(info.st_mode) ? "a socket, not a scenario file"
                                    : "a device, not a scenario file";
}

// The *.toml files of `directory`, links followed, in name order; the
// entries named so that are no files go to `refused`.
std::vector<std::string> scenarioFiles(const std::string& directory, std::vector<Refused>& refused,
                                       std::string& error) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(directory, failure);
    if (failure) {
        error = "cannot read the directory " + directory + ": " + failure.message();
        return {};
    }
    std::vector<std::string> names;
    std::vector<Refused> found;
    // back() needs a non-empty string, which holds because namesADirectory accepts only arguments
    // containing '/'. Both "runs/" and "./runs" join to a.toml with a single slash.
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".toml") {
            continue;
        }
        if (const std::string why = notAScenarioFile(path); !why.empty()) {
            found.push_back({prefix + path.filename().string(), why});
        } else {
            names.push_back(path.filename().string());
        }
    }
    // Directory iteration has no specified order, so both lists are sorted to give the same result
    // each time.
    std::sort(found.begin(), found.end(),
              [](const Refused& one, const Refused& other) { return one.entry < other.entry; });
    refused.insert(refused.end(), found.begin(), found.end());
    // A directory whose *.toml entries were all refused is no error; the caller learns of them
    // through `refused`.
    if (names.empty() && found.empty()) {
        error = "the directory " + directory +
                " holds no scenario: a suite runs the *.toml files in it";
        return {};
    }
    std::sort(names.begin(), names.end());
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
    // The error_code overload gives false on failure instead of throwing, so a missing path is
    // later added as a scenario.
    return argument.find('/') != std::string::npos && !endsInToml(argument) &&
           std::filesystem::is_directory(argument, ignored);
}

Collection collectScenarios(const std::vector<std::string>& arguments) {
    Collection collection;
    std::set<std::string> seen;
    const auto add = [&](const std::string& scenario) {
        // A repeat keeps its first place. Spellings are compared, not files: d/a.toml and
        // ./d/a.toml are two scenarios.
        if (seen.insert(scenario).second) {
            collection.scenarios.push_back(scenario);
        }
    };
    for (const std::string& argument : arguments) {
        if (!namesADirectory(argument)) {
            add(argument);
            continue;
        }
        for (const std::string& file :
             scenarioFiles(argument, collection.refused, collection.error)) {
            add(file);
        }
        // What earlier arguments gave stays in the collection beside the error.
        if (!collection.error.empty()) {
            return collection;
        }
    }
    return collection;
}

}  // namespace controller_sim
