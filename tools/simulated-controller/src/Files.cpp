#include "simulated_controller/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace simulated_controller {

namespace {

// Reads until `size` bytes are in or the file ends; `readAt(to, wanted,
// done)` reads once, `done` bytes into the whole read.
template <typename ReadAt>
ssize_t readUntilFull(void* data, std::size_t size, ReadAt readAt) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t total = 0;
    while (total < size) {
        // The third argument is for pread, which needs the position of each round; read follows
        // the descriptor's own position and ignores it.
        const ssize_t got = readAt(bytes + total, size - total, total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Bytes read in earlier rounds are not reported: the caller gets -1 and the errno of the
        // failed call.
        if (got < 0) {
            return -1;
        }
        // The end of the file gives a short count, not an error: 3 bytes left of 8 wanted return
        // 3, and nothing left returns 0.
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

}  // namespace

ssize_t readFully(int fd, void* data, std::size_t size) {
    return readUntilFull(data, size, [fd](unsigned char* to, std::size_t wanted, std::size_t) {
        return ::read(fd, to, wanted);
    });
}

// Leaves the descriptor's position alone. If a read at offset 100 first gets 30 bytes, the next
// round asks for offset 130.
ssize_t readFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    return readUntilFull(data, size,
                         [fd, offset](unsigned char* to, std::size_t wanted, std::size_t done) {
                             return ::pread(fd, to, wanted, static_cast<off_t>(offset + done));
                         });
}

bool pathExists(const std::string& path) {
    std::error_code error;
    // This overload does not throw: a path that cannot be examined counts as not existing.
    return std::filesystem::exists(path, error);
}

std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO is put there for callers that print it.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

UniqueFd::~UniqueFd() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = other.release();
    }
    return *this;
}

std::string fileKindName(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO (named pipe)";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFREG:
            return "a regular file";
        default:
            return "not a file of a known kind";
    }
}

std::string openFailure(int error) {
    switch (error) {
        case ENOENT:
            return "does not exist";
        case ELOOP:
            return "is a symbolic link loop (or a chain of too many links); point it at a file";
        case EACCES:
        case EPERM:
            return "cannot be opened: permission denied; check its mode and its directories' "
                   "(ls -ld)";
        case ENOTDIR:
            return "does not exist: a part of its path is not a directory";
        case ENAMETOOLONG:
            return "has a name too long for the file system";
        default:
            return std::string("cannot be opened: ") + std::strerror(error);
    }
}

std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20U;
    // Only whole multiples are shown in MiB, so a limit is never rounded: 2097152 gives "2 MiB",
    // 2097153 gives "2097153 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

OpenedFile openRegularFile(const std::string& path, std::uint64_t maxBytes) {
    OpenedFile result;
    if (path.empty()) {
        result.problem = "is an empty name; give the path of a file";
        return result;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The kind is
    // checked afterwards on the open descriptor, so what is examined is what will be read, even if
    // the path changes meanwhile.
    result.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (result.fd.get() < 0) {
        result.error = errno;
        result.problem = openFailure(result.error);
        return result;
    }
    struct stat info {};
    if (::fstat(result.fd.get(), &info) != 0) {
        result.error = errno;
        result.problem = std::string("cannot be examined: ") + std::strerror(result.error);
        result.fd = UniqueFd();
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        // No system call failed here, so error is not set; callers must test problem to notice
        // this refusal or the one for size.
        result.problem = "is " + fileKindName(info.st_mode) + ", not a regular file";
        result.fd = UniqueFd();
        return result;
    }
    result.size = static_cast<std::uint64_t>(info.st_size);
    if (result.size > maxBytes) {
        result.problem = "is " + std::to_string(result.size) + " bytes, more than the " +
                         sizeText(maxBytes) + " this program reads";
        result.fd = UniqueFd();
        return result;
    }
    // The flag was needed only for the open; failing to clear it does not fail the call.
    const int flags = ::fcntl(result.fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(result.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return result;
}

}  // namespace simulated_controller
