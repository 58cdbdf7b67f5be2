// The package check: the boot-and-update server's install of the largest
// package (read, checksum, write into the slot, rename) against `cp` of the
// same file, round by round in one run; and the checksum alone on bytes in
// memory, zlib's crc32 against Boost's byte-at-a-time CRC.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "simulated_controller/BootAndUDServer.h"
#include "simulated_controller/Checksum.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/Package.h"
#include "simulated_controller/SimulatedController.h"

extern char** environ;

namespace zel_bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A directory of its own under TMPDIR, removed with everything in it.
struct ScratchDirectory {
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/zel-bench-package.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory from " + pattern +
                                     "; set TMPDIR to a writable directory");
        }
        path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ScratchDirectory(ScratchDirectory&&) = delete;
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;

    std::string path;
};

double timeCp(const std::string& from, const std::string& to) {
    std::vector<std::string> words = {"cp", from, to};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start cp for the package comparison");
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("cp " + from + " " + to + " failed");
    }
    return seconds;
}

// The bytes per second of `checksum` over `bytes`, the best of a few passes.
template <typename Checksum>
double checksumRate(const std::vector<unsigned char>& bytes, Checksum checksum) {
    constexpr int kPasses = 3;
    double best = 1e9;
    for (int i = 0; i < kPasses; ++i) {
        const auto start = Clock::now();
        checksum(bytes);
        best = std::min(best, secondsSince(start));
    }
    return static_cast<double>(bytes.size()) / best;
}

}  // namespace

void runPackageMeasurements(std::vector<std::string>& report) {
    constexpr int kRounds = 5;
    constexpr double kMiB = 1024.0 * 1024.0;
    const ScratchDirectory scratch;
    const std::string package = scratch.path + "/swdl.kpg";
    const std::string copy = scratch.path + "/copy.kpg";
    const std::string image = scratch.path + "/esw.bin";
    {
        const controller_sim::UniqueFd out(
            ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0 ||
            !controller_sim::writePackage(out.get(), controller_sim::kMaxPayloadBytes, false)) {
            throw std::runtime_error("cannot write the package " + package +
                                     "; set TMPDIR to a directory with 300 MiB free");
        }
    }
    controller_sim::Observer observer;
    controller_sim::SimulatedController controller(observer, {}, controller_sim::EswSlot{image, 0});
    controller_sim::BootAndUDServer server(controller);

    std::vector<double> cp;
    std::vector<double> install;
    timeCp(package, copy);  // both read a file in the page cache from here on
    fs::remove(copy);
    for (int round = 0; round < kRounds; ++round) {
        cp.push_back(timeCp(package, copy));
        fs::remove(copy);
        const auto start = Clock::now();
        server.installFile(scratch.path, "swdl.kpg", 0);
        install.push_back(secondsSince(start));
        fs::remove(image);
    }
    const double bytes = static_cast<double>(fs::file_size(package));
    const double cpSeconds = median(cp);
    const double installSeconds = median(install);

    std::vector<unsigned char> inMemory(std::size_t{64} << 20U);
    for (std::size_t i = 0; i < inMemory.size(); ++i) {
        inMemory[i] = static_cast<unsigned char>((i * 2654435761U) >> 24U);
    }
    const double zlibRate = checksumRate(inMemory, [](const std::vector<unsigned char>& b) {
        controller_sim::PayloadChecksum checksum;
        checksum.add(b.data(), b.size());
        benchmark::DoNotOptimize(checksum.value());
    });
    const double boostRate = checksumRate(inMemory, [](const std::vector<unsigned char>& b) {
        boost::crc_32_type checksum;
        checksum.process_bytes(b.data(), b.size());
        benchmark::DoNotOptimize(checksum.checksum());
    });

    report.push_back(
        format("Package check of a %.0f MiB package (median of %d rounds, files in the "
               "page cache)",
               bytes / kMiB, kRounds));
    report.push_back(format("  %-52s %10s %10s %7s", "", "s", "MiB/s", "vs cp"));
    report.push_back(format("  %-52s %10.3f %10.0f %7.2f",
                            "installFile: read, CRC-32, write, rename", installSeconds,
                            bytes / kMiB / installSeconds, installSeconds / cpSeconds));
    report.push_back(format("  %-52s %10.3f %10.0f %7.2f", "cp of the same file", cpSeconds,
                            bytes / kMiB / cpSeconds, 1.0));
    report.push_back(format("  %-52s %10s %10.0f", "CRC-32 alone, 64 MiB in memory: zlib crc32", "",
                            zlibRate / kMiB));
    report.push_back(format("  %-52s %10s %10.0f", "CRC-32 alone, 64 MiB in memory: Boost.CRC", "",
                            boostRate / kMiB));
    report.push_back("");
}

}  // namespace zel_bench
