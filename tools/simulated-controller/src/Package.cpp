#include "simulated_controller/Package.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

namespace simulated_controller {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} * 1024U;

// What a named package file's errors say it is.
std::string namedFile(const PackageSource& package, const std::string& namedIn) {
    return "the package file '" + package.file + "' named in " + namedIn;
}

[[noreturn]] void grewPastBound(const std::string& named, std::uint64_t maxBytes,
                                std::uint64_t sizeAtOpen) {
    throw std::runtime_error(named + " grew past the " + sizeText(maxBytes) +
                             " this program reads while it was copied (it had " +
                             std::to_string(sizeAtOpen) +
                             " bytes when opened); name a package file that stays as it is");
}

// The file's size now, through its descriptor.
std::uint64_t sizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Shares the source's extents with `out` copy-on-write (btrfs, XFS, ...):
// `out` is a file of its own, so nothing the run does to it reaches the
// source, and no byte is copied. False where the file system cannot.
bool cloneInto(int in, int out) { return ::ioctl(out, FICLONE, in) == 0; }

// Gives the opened source a second name, `target`, on the same file system:
// no byte is copied. Sound because nothing in a run writes into the package
// file: the install only reads it, and a step replaces it by renaming a new
// file over the name, which leaves the source as it is. Linked through the
// descriptor, so the name is the file that was opened and checked, not
// whatever the path names by now. False where no link can be made (another
// file system, a file of another user under protected_hardlinks, no /proc).
bool linkTo(int in, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(in);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Copies as a stream until the end of the file or one byte past the bound.
// The bound holds for the bytes copied, not only for the size at open: the
// file may grow while it is read, or say nothing of its size (as /proc's do).
void copyBytes(const OpenedFile& in, int out, const std::string& named, const std::string& target,
               std::uint64_t maxBytes) {
    std::uint64_t copied = 0;
    std::vector<unsigned char> chunk(kChunkBytes);
    while (copied <= maxBytes) {
        // One byte past the bound is enough to tell a file that is too long.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), maxBytes - copied + 1));
        const ssize_t got = readFully(in.fd.get(), chunk.data(), want);
        if (got < 0) {
            throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
        }
        if (got == 0) {
            return;
        }
        copied += static_cast<std::uint64_t>(got);
        if (copied > maxBytes) {
            break;
        }
        if (!writeAll(out, chunk.data(), static_cast<std::size_t>(got))) {
            std::string message = "cannot copy " + named;
            message += " to '" + target + "': ";
            message += std::strerror(errno);
            message += "; set TMPDIR to a directory with room for it";
            throw std::runtime_error(message);
        }
    }
    grewPastBound(named, maxBytes, in.size);
}

// Puts the package file a scenario names at `target`; what is not a regular
// file of at most `maxBytes` is refused.
PackagePlacement placePackageFile(const PackageSource& package, const std::string& namedIn,
                                  const std::string& target, std::uint64_t maxBytes) {
    const std::string named = namedFile(package, namedIn);
    const OpenedFile in = openRegularFile(package.file, maxBytes);
    if (!in.problem.empty()) {
        throw std::runtime_error(named + " " + in.problem + "; name a package file there");
    }
    const auto openTarget = [&target] {
        UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            throw std::runtime_error("cannot make '" + target + "': " + std::strerror(errno));
        }
        return out;
    };
    {
        const UniqueFd out = openTarget();
        if (cloneInto(in.fd.get(), out.get())) {
            if (sizeOf(out.get()) > maxBytes) {
                grewPastBound(named, maxBytes, in.size);
            }
            return PackagePlacement::cloned;
        }
    }
    std::filesystem::remove(target);
    // A /proc file reads as more than its size says (0): only a copy bounds it.
    if (in.size > 0 && linkTo(in.fd.get(), target)) {
        if (sizeOf(in.fd.get()) > maxBytes) {
            grewPastBound(named, maxBytes, in.size);
        }
        return PackagePlacement::linked;
    }
    const UniqueFd out = openTarget();
    copyBytes(in, out.get(), named, target, maxBytes);
    return PackagePlacement::copied;
}

void makeGeneratedPackage(const PackageSource& package, const std::string& target) {
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error("cannot make '" + target + "': " + std::strerror(errno));
    }
    if (!writePackage(out.get(), package.payloadSize, package.kind == PackageKind::corrupt)) {
        throw std::runtime_error("cannot write the package '" + target + "' (" +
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

PackagePlacement placePackage(const PackageSource& package, const std::string& target,
                              const std::string& namedIn, std::uint64_t maxFileBytes) {
    if (package.kind == PackageKind::absent || package.kind == PackageKind::noDirectory) {
        std::filesystem::remove(target);
        return PackagePlacement::removed;
    }
    const std::string fresh = target + ".new";
    std::filesystem::remove(fresh);
    try {
        PackagePlacement placement = PackagePlacement::generated;
        if (package.kind == PackageKind::file) {
            placement = placePackageFile(package, namedIn, fresh, maxFileBytes);
        } else {
            makeGeneratedPackage(package, fresh);
        }
        std::filesystem::rename(fresh, target);
        return placement;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw;
    }
}

}  // namespace simulated_controller
