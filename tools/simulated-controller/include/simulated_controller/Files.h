#pragma once

// The one set of file helpers of the simulator and the simulated controller:
// a descriptor that closes itself; reads and writes that go on where a
// signal interrupted them; and the opening of a file that a user or a
// scenario names, for reading, so that what is not a regular file is refused
// at once instead of waited on or read without end: a FIFO without a
// writer, /dev/zero, a directory, a terminal.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace simulated_controller {

/// A file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd = -1;
};

/// Reads up to `size` bytes, fewer only at the end of the file; -1, with
/// errno set, on an error.
ssize_t readFully(int fd, void* data, std::size_t size);
/// The same at `offset`, leaving the file position as it is.
ssize_t readFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset);
/// Writes all `size` bytes; false, with errno set (EIO for a write that
/// took nothing), when it cannot.
bool writeAll(int fd, const void* data, std::size_t size);

struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::string problem;  // empty when open; else what the file is, e.g. "is a FIFO ..."
    int error = 0;        // errno of a failed open, 0 otherwise
};

/// Opens `path` read-only without blocking (O_NONBLOCK, taken back once the
/// file is known to be regular) and checks with fstat that it is a regular
/// file of at most `maxBytes`. `problem` says, after the file's name, what it
/// is instead: "does not exist", "is a FIFO (named pipe), not a regular
/// file", "is a symbolic link loop", "cannot be read: permission denied"...
OpenedFile openRegularFile(const std::string& path,
                           std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

/// What a file of `mode` (from stat) is, for a message: "a FIFO (named pipe)",
/// "a directory", "a character device"...
std::string fileKindName(unsigned mode);

/// The reason of a failed open or stat with `error` (errno), for a message
/// after the file's name: "does not exist", "is a symbolic link loop"...
std::string openFailure(int error);

/// Whether anything is at `path`, a dangling link excepted; false when it
/// cannot be told.
bool pathExists(const std::string& path);

/// "1.5 MiB": a size in mebibytes, to a tenth.
std::string mebibytes(std::uint64_t bytes);

/// "1 MiB", "256 MiB", or bytes below a MiB.
std::string sizeText(std::uint64_t bytes);

}  // namespace simulated_controller
