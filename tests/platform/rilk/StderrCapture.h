/*
 * Swaps file descriptor 2 for a temporary file and keeps a duplicate of the old one, which the
 * destructor puts back. Buffered output is flushed at both switches, so text lands on the side it
 * was written for.
 */
#pragma once

// Sends everything written to stderr (file descriptor 2) to a temporary file
// while it exists, so that tests can read the library's warnings.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vorn::standin::rilk::testing {

class StderrCapture {
public:
    StderrCapture() : mFile(std::tmpfile()) {
        if (mFile == nullptr) {
            fail("cannot make a temporary file for stderr");
        }
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        if (mSaved < 0 || ::dup2(::fileno(mFile), STDERR_FILENO) < 0) {
            fail("cannot redirect stderr");
        }
    }

    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        std::fclose(mFile);
    }

    // A copy would restore and close the same descriptors a second time.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    StderrCapture(StderrCapture&&) = delete;
    StderrCapture& operator=(StderrCapture&&) = delete;

    /// Everything written to stderr so far.
    std::string text() const {
        std::fflush(stderr);
        std::string written;
        // The stream and descriptor 2 share one file offset, so this moves the place where stderr
        // writes as well; reading to the end puts it back behind the last byte.
        std::rewind(mFile);
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, mFile)) > 0) {
            written.append(buffer, count);
        }
        return written;
    }

private:
    // Call it straight after the failing call, since the reason comes from errno.
    [[noreturn]] static void fail(const char* what) {
        throw std::runtime_error(std::string("StderrCapture: ") + what + ": " +
                                 std::strerror(errno));
    }

    std::FILE* mFile;
    int mSaved = -1;
};

}  // namespace vorn::standin::rilk::testing
