/*
 * Makes the package files that an install reads, either copied from a file that a scenario names
 * or generated with a repeatable payload, and decodes their header. A package is a header with
 * magic, length and checksum, followed by the payload. placePackage builds the file under a second
 * name and renames it, so the target never holds a half-written package. Reader and writer share
 * the header's offsets and little-endian numbers and must change together.
 */
#include "simulated_controller/Package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <boost/endian/conversion.hpp>

#include "simulated_controller/Checksum.h"
#include "simulated_controller/Files.h"

namespace controller_sim {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} * 1024U;

// Copies the package file a scenario names into the run's directory, as a
// stream; what is not a regular file of at most `maxBytes` is refused. The
// bound holds for the bytes copied, not only for the size at open: the file
// may grow while it is read, or say nothing of its size (as /proc's do).
void copyPackageFile(const PackageSource& package, const std::string& namedIn,
                     const std::string& target, std::uint64_t maxBytes) {
    const std::string& source = package.file;
    const std::string named = "the package file '" + source + "' named in " + namedIn;
    OpenedFile in = openRegularFile(source, maxBytes);
    if (!in.problem.empty()) {
        throw std::runtime_error("controller-sim: " + named + " " + in.problem +
                                 "; name a package file there");
    }
    // O_EXCL refuses whatever already has this name, a symbolic link included, so placePackage
    // removes leftovers first.
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("controller-sim: cannot make '" + target +
                                 "': " + std::strerror(errno));
    }
    std::vector<unsigned char> chunk(kChunkBytes);
    std::uint64_t copied = 0;
    for (;;) {
        // One byte past the bound is enough to tell a file that is too long.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), maxBytes - copied + 1));
        // At this point copied is at most maxBytes, so the subtraction above cannot wrap. With a
        // bound of 100 and 100 bytes copied, one byte is asked for: getting 0 means the file fits,
        // getting 1 means it is too long.
        const ssize_t got = readFully(in.fd.get(), chunk.data(), want);
        if (got < 0) {
            throw std::runtime_error("controller-sim: cannot read " + named + ": " +
                                     std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        copied += static_cast<std::uint64_t>(got);
        if (copied > maxBytes) {
            throw std::runtime_error(
                "controller-sim: " + named + " grew past the " + sizeText(maxBytes) +
                " this program reads while it was copied (it had " + std::to_string(in.size) +
                " bytes when opened); name a package file that stays as it is");
        }
        if (!writeAll(out.get(), chunk.data(), static_cast<std::size_t>(got))) {
            std::string message = "controller-sim: cannot copy " + named;
            message += " to '" + target + "': ";
            message += std::strerror(errno);
            message += "; set TMPDIR to a directory with room for it";
            throw std::runtime_error(message);
        }
    }
}

void makeGeneratedPackage(const PackageSource& package, const std::string& target) {
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("controller-sim: cannot make '" + target +
                                 "': " + std::strerror(errno));
    }
    // Only the corrupt kind asks for a wrong checksum; the other kinds that come here get one that
    // matches.
    if (!writePackage(out.get(), package.payloadSize, package.kind == PackageKind::corrupt)) {
        throw std::runtime_error("controller-sim: cannot write the package '" + target + "' (" +
                                 mebibytes(kPackageHeaderSize + package.payloadSize) +
                                 "): " + std::strerror(errno) +
                                 "; set TMPDIR to a writable directory with room for the package");
    }
}

}  // namespace

// The caller must supply kPackageHeaderSize bytes. Length and checksum are decoded whatever the
// magic is, so they mean something only once magic has been found true.
PackageHeader readPackageHeader(const unsigned char* bytes) {
    PackageHeader header;
    header.magic = std::memcmp(bytes, kPackageMagic, kPackageMagicSize) == 0;
    header.length = boost::endian::load_little_u32(bytes + kPackageLengthOffset);
    header.crc = boost::endian::load_little_u32(bytes + kPackageCrcOffset);
    return header;
}

bool writePackage(int fd, std::uint32_t payloadSize, bool corrupt) {
    // The header's checksum is known only after the payload: a placeholder
    // goes first and is overwritten at the end.
    unsigned char header[kPackageHeaderSize] = {};
    std::memcpy(header, kPackageMagic, kPackageMagicSize);
    if (!writeAll(fd, header, sizeof header)) {
        return false;
    }
    PayloadChecksum crc;
    std::vector<unsigned char> chunk(kChunkBytes);
    std::uint32_t state = 0x2545F491U;  // xorshift32: the same payload on every run
    std::uint32_t written = 0;
    while (written < payloadSize) {
        // The last chunk may be short: a payload of 100000 bytes is written as 65536 and then
        // 34464.
        const std::size_t size = std::min<std::size_t>(chunk.size(), payloadSize - written);
        for (std::size_t i = 0; i < size; ++i) {
            // The state carries over from chunk to chunk, so the payload does not depend on the
            // chunk size. It must not start at zero, since xorshift would then yield only zeros.
            state ^= state << 13U;
            state ^= state >> 17U;
            state ^= state << 5U;
            chunk[i] = static_cast<unsigned char>(state & 0xFFU);
        }
        // The checksum is taken before the flip below, which is what makes a corrupt package fail
        // its check.
        crc.add(chunk.data(), size);
        const std::uint32_t middle = payloadSize / 2;
        // Just one chunk holds the middle byte. For 200000 bytes the middle is 100000, in the
        // second chunk, at index 100000 - 65536 = 34464.
        if (corrupt && middle >= written && middle < written + size) {
            chunk[middle - written] ^= 0x5AU;
        }
        if (!writeAll(fd, chunk.data(), size)) {
            return false;
        }
        written += static_cast<std::uint32_t>(size);
    }
    const std::uint32_t checksum = crc.value();
    boost::endian::store_little_u32(header + kPackageLengthOffset, payloadSize);
    // An empty payload has no byte to flip: its checksum is wrong instead.
    boost::endian::store_little_u32(header + kPackageCrcOffset,
                                    corrupt && payloadSize == 0 ? ~checksum : checksum);
    // Writes over the placeholder at offset 0, so the descriptor must be seekable and the package
    // must start at the beginning of the file. A short write sets no errno, hence the EIO when it
    // is still 0.
    if (::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        if (errno == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

void placePackage(const PackageSource& package, const std::string& target,
                  const std::string& namedIn, std::uint64_t maxFileBytes) {
    // A package placed earlier has to go for these kinds; remove does not fail when there is none.
    // For noDirectory too, only the file is removed here.
    if (package.kind == PackageKind::absent || package.kind == PackageKind::noDirectory) {
        std::filesystem::remove(target);
        return;
    }
    const std::string fresh = target + ".new";
    // A leftover of an interrupted run would make the O_EXCL open fail.
    std::filesystem::remove(fresh);
    try {
        if (package.kind == PackageKind::file) {
            copyPackageFile(package, namedIn, fresh, maxFileBytes);
        } else {
            makeGeneratedPackage(package, fresh);
        }
        // Both names are in one directory, so the rename replaces an older package in a single
        // step.
        std::filesystem::rename(fresh, target);
    } catch (...) {
        // With an error_code, a failed removal cannot throw and take the place of the exception
        // passed on below.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw;
    }
}

}  // namespace controller_sim
