// The package check: the boot-and-update server's install of the largest
// package (read, checksum, write into the slot, rename) against `cp` of the
// same file, the two alternating in one run, the package in the page cache
// for both; and the checksum alone on bytes in memory, zlib's crc32 against
// Boost's byte-at-a-time CRC.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The rounds of the comparison: install and cp alternate, so that a change
// in the machine's load falls on both alike, and each round's ratio compares
// two copies made one after the other.
constexpr int kPackageRounds = 9;

// Each round's seconds, and the least share of the package's pages that was
// in the page cache before a copy.
struct PackageRounds {
    std::vector<double> install;
    std::vector<double> cp;
    double leastCached = 1.0;
};

// The share of `path`'s pages in the page cache.
double cachedShare(const std::string& path) {
    const simulated_controller::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_size == 0) {
        throw std::runtime_error("cannot look at the package " + path);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
        throw std::runtime_error("cannot map the package " + path);
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool looked = ::mincore(map, size, resident.data()) == 0;
    ::munmap(map, size);
    if (!looked) {
        throw std::runtime_error("cannot tell which pages of " + path + " are in the page cache");
    }
    const auto cached = std::count_if(resident.begin(), resident.end(),
                                      [](unsigned char flags) { return (flags & 1U) != 0; });
    return static_cast<double>(cached) / static_cast<double>(resident.size());
}

template <typename Install, typename Cp>
PackageRounds runRounds(const std::string& package, Install install, Cp cp) {
    PackageRounds rounds;
    for (int round = 0; round < kPackageRounds; ++round) {
        rounds.leastCached = std::min(rounds.leastCached, cachedShare(package));
        rounds.install.push_back(install());
        rounds.leastCached = std::min(rounds.leastCached, cachedShare(package));
        rounds.cp.push_back(cp());
    }
    return rounds;
}

// The largest package, written and flushed: its pages stay in the page cache
// clean, so that no writeback of them falls into a round.
void writeCleanPackage(const std::string& path) {
    const simulated_controller::UniqueFd out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0 ||
        !simulated_controller::writePackage(out.get(), simulated_controller::kMaxPayloadBytes,
                                            false) ||
        ::fsync(out.get()) != 0) {
        throw std::runtime_error("cannot write the package " + path +
                                 "; set TMPDIR to a directory with 600 MiB free");
    }
}

// The first three fields of /proc/loadavg, or "unknown".
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    if (!(in >> one >> five >> fifteen)) {
        return "unknown";
    }
    return one + " " + five + " " + fifteen;
}

struct ChecksumRates {
    double zlib = 0;
    double boost = 0;
};

ChecksumRates checksumRates() {
    std::vector<unsigned char> inMemory(std::size_t{64} << 20U);
    for (std::size_t i = 0; i < inMemory.size(); ++i) {
        inMemory[i] = static_cast<unsigned char>((i * 2654435761U) >> 24U);
    }
    ChecksumRates rates;
    rates.zlib = checksumRate(inMemory, [](const std::vector<unsigned char>& b) {
        simulated_controller::PayloadChecksum checksum;
        checksum.add(b.data(), b.size());
        benchmark::DoNotOptimize(checksum.value());
    });
    rates.boost = checksumRate(inMemory, [](const std::vector<unsigned char>& b) {
        boost::crc_32_type checksum;
        checksum.process_bytes(b.data(), b.size());
        benchmark::DoNotOptimize(checksum.checksum());
    });
    return rates;
}

}  // namespace

void runPackageMeasurements(std::vector<std::string>& report) {
    constexpr double kMiB = 1024.0 * 1024.0;
    const std::string load = loadAverage();
    const ScratchDirectory scratch;
    const std::string package = scratch.path + "/swdl.kpg";
    const std::string copy = scratch.path + "/copy.kpg";
    const std::string image = scratch.path + "/esw.bin";
    writeCleanPackage(package);
    simulated_controller::Observer observer;
    simulated_controller::SimulatedController controller(observer, {},
                                                         simulated_controller::EswSlot{image, 0});
    simulated_controller::BootAndUDServer server(controller);
    const auto timeInstall = [&server, &scratch] {
        const auto start = Clock::now();
        server.installFile(scratch.path, "swdl.kpg", 0);
        return secondsSince(start);
    };

    // One of each untimed, so that the first timed one finds what the others
    // find: the package's pages cached and mapped once, cp's binary loaded.
    timeInstall();
    fs::remove(image);
    timeCp(package, copy);
    fs::remove(copy);
    const PackageRounds rounds = runRounds(
        package,
        [&] {
            const double seconds = timeInstall();
            fs::remove(image);
            return seconds;
        },
        [&] {
            const double seconds = timeCp(package, copy);
            fs::remove(copy);
            return seconds;
        });
    const double bytes = static_cast<double>(fs::file_size(package));
    const double installSeconds = median(rounds.install);
    const double cpSeconds = median(rounds.cp);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < rounds.install.size(); ++i) {
        ratios.push_back(rounds.install[i] / rounds.cp[i]);
    }
    const auto [fewest, most] = std::minmax_element(ratios.begin(), ratios.end());

    const ChecksumRates rates = checksumRates();
    report.push_back(
        format("Package check of a %.0f MiB package: median of %d rounds, install and "
               "cp alternating",
               bytes / kMiB, kPackageRounds));
    report.push_back(
        format("  (package %.0f%% in the page cache before each copy at the least; "
               "load average %s)",
               rounds.leastCached * 100.0, load.c_str()));
    report.push_back(format("  %-52s %10s %10s %7s", "", "s", "MiB/s", "vs cp"));
    report.push_back(format("  %-52s %10.3f %10.0f %7.2f",
                            "installFile: read, CRC-32, write, rename", installSeconds,
                            bytes / kMiB / installSeconds, median(ratios)));
    report.push_back(format("  %-52s %10.3f %10.0f %7.2f", "cp of the same file", cpSeconds,
                            bytes / kMiB / cpSeconds, 1.0));
    report.push_back(format("  %-52s %10s %10s %4.2f to %4.2f",
                            "installFile against cp, round by round", "", "", *fewest, *most));
    report.push_back(format("  %-52s %10s %10.0f", "CRC-32 alone, 64 MiB in memory: zlib crc32", "",
                            rates.zlib / kMiB));
    report.push_back(format("  %-52s %10s %10.0f", "CRC-32 alone, 64 MiB in memory: Boost.CRC", "",
                            rates.boost / kMiB));
    report.push_back("");
}

}  // namespace zel_bench
