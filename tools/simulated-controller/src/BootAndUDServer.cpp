#include "simulated_controller/BootAndUDServer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "simulated_controller/Checksum.h"
#include "simulated_controller/Files.h"
#include "simulated_controller/Package.h"
#include "vorn/quorl/zel/Exceptions.h"

namespace simulated_controller {

namespace zel = vorn::quorl::zel;

namespace {

// What is copied between two looks at the rate and the progress; where the
// file is read, small enough to stay in the cache from its checksum to its write.
constexpr std::size_t kCopyChunkBytes = std::size_t{256} * 1024U;

// Closes a file descriptor and removes a partly written file unless kept.
class PartialFile {
public:
    explicit PartialFile(std::string path) : mPath(std::move(path)) {
        mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~PartialFile() {
        if (mFd >= 0) {
            ::close(mFd);
        }
        if (!mKept) {
            ::unlink(mPath.c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    PartialFile(PartialFile&&) = delete;
    PartialFile& operator=(PartialFile&&) = delete;

    bool open() const { return mFd >= 0; }
    bool write(const unsigned char* data, std::size_t size) { return writeAll(mFd, data, size); }
    bool renameTo(const std::string& target) {
        if (::close(mFd) != 0) {
            mFd = -1;
            return false;
        }
        mFd = -1;
        mKept = ::rename(mPath.c_str(), target.c_str()) == 0;
        return mKept;
    }

private:
    std::string mPath;
    int mFd = -1;
    bool mKept = false;
};

// The package's bytes after its header, taken straight from the file's pages
// where the file can be mapped (one copy fewer than reading them into a
// buffer), else read into a buffer of its own.
class PayloadSource {
public:
    PayloadSource(int fd, std::uint64_t fileSize) : mFd(fd), mFileSize(fileSize) {
        if (fileSize > kPackageHeaderSize) {
            void* map = ::mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                mMap = static_cast<const unsigned char*>(map);
                ::madvise(map, fileSize, MADV_SEQUENTIAL);
            }
        }
        if (mMap == nullptr) {
            mBuffer.resize(kCopyChunkBytes);
        }
    }
    ~PayloadSource() {
        if (mMap != nullptr) {
            ::munmap(const_cast<unsigned char*>(mMap), mFileSize);
        }
    }
    PayloadSource(const PayloadSource&) = delete;
    PayloadSource& operator=(const PayloadSource&) = delete;
    PayloadSource(PayloadSource&&) = delete;
    PayloadSource& operator=(PayloadSource&&) = delete;

    /// Up to `want` (at most a chunk) bytes more: their number, 0 at the
    /// end, -1 with errno set when reading failed.
    ssize_t next(std::size_t want, const unsigned char*& bytes) {
        if (mMap == nullptr) {
            bytes = mBuffer.data();
            return readFully(mFd, mBuffer.data(), std::min(want, mBuffer.size()));
        }
        const std::uint64_t left = mFileSize - mOffset;
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
        bytes = mMap + mOffset;
        mOffset += size;
        return static_cast<ssize_t>(size);
    }

    /// The payload's bytes in the file, up to `length`, where the file is
    /// mapped; null where it is read.
    const unsigned char* mapped() const {
        return mMap == nullptr ? nullptr : mMap + kPackageHeaderSize;
    }
    std::size_t mappedPayload(std::uint64_t length) const {
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(length, mFileSize - kPackageHeaderSize));
    }

    /// Whether a byte follows those taken.
    bool hasMore() {
        if (mMap != nullptr) {
            return mOffset < mFileSize;
        }
        unsigned char extra = 0;
        return readFully(mFd, &extra, 1) != 0;
    }

private:
    const int mFd;
    const std::uint64_t mFileSize;
    const unsigned char* mMap = nullptr;
    std::uint64_t mOffset = kPackageHeaderSize;  // the header is read before
    std::vector<unsigned char> mBuffer;
};

// The checksum of bytes that stay in place, taken on a thread of its own
// while the caller copies them: the install then takes what the slower of
// the two takes, not their sum.
class ChecksumAhead {
public:
    ChecksumAhead(const unsigned char* bytes, std::size_t size)
        : mThread([this, bytes, size] { mChecksum.add(bytes, size); }) {}
    ~ChecksumAhead() {
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    ChecksumAhead(const ChecksumAhead&) = delete;
    ChecksumAhead& operator=(const ChecksumAhead&) = delete;
    ChecksumAhead(ChecksumAhead&&) = delete;
    ChecksumAhead& operator=(ChecksumAhead&&) = delete;

    std::uint32_t value() {
        mThread.join();
        return mChecksum.value();
    }

private:
    PayloadChecksum mChecksum;
    std::thread mThread;
};

// Progress is drawn for a throttled install and for a package this large.
constexpr std::uint32_t kProgressFromBytes = 4U << 20U;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// An install that takes less is reported without its time.
constexpr double kShownInstallSeconds = 0.05;

// One installFile into the ESW slot, phase by phase: the package opened, its
// header checked, its payload copied into the slot under a temporary name
// while its checksum is taken, the payload checked, and the image renamed
// into place. Each refusal is reported to the observer and raised as the
// boot-and-update server's exception.
class Installation {
public:
    Installation(SimulatedController& controller, const Arguments& arguments,
                 const std::string& directory, const std::string& fileName)
        : mController(controller),
          mObserver(controller.observer()),
          mArguments(arguments),
          mDirectory(directory),
          mFileName(fileName),
          mPath(directory + "/" + fileName) {}

    /// The package file, opened: refused when the directory or the file is
    /// missing or the file cannot be opened.
    OpenedFile openPackage() const {
        struct stat info {};
        if (::stat(mDirectory.c_str(), &info) != 0) {
            bootUDError(kSwdlDirectoryMissing,
                        "directory \"" + mDirectory + "\" " + openFailure(errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            bootUDError(
                kSwdlDirectoryMissing,
                "\"" + mDirectory + "\" is " + fileKindName(info.st_mode) + ", not a directory");
        }
        OpenedFile package = openRegularFile(mPath);
        if (package.error == ENOENT) {
            bootUDError(kPackageMissing, "\"" + mPath + "\" does not exist");
        }
        if (!package.problem.empty()) {
            bootUDError(kPackageUnreadable, "\"" + mPath + "\" " + package.problem);
        }
        return package;
    }

    /// The package's header, read from the start of `fd`: refused when it is
    /// short, lacks the magic or announces more than the slot holds.
    PackageHeader readHeader(int fd) const {
        unsigned char headerBytes[kPackageHeaderSize];
        const ssize_t headerSize = readFully(fd, headerBytes, sizeof headerBytes);
        if (headerSize < 0) {
            bootUDError(kPackageUnreadable,
                        "cannot read \"" + mPath + "\": " + std::strerror(errno));
        }
        if (static_cast<std::size_t>(headerSize) < kPackageHeaderSize) {
            installationFailed("the package has " + std::to_string(headerSize) +
                               " bytes, fewer than its " + std::to_string(kPackageHeaderSize) +
                               "-byte header");
        }
        const PackageHeader header = readPackageHeader(headerBytes);
        if (!header.magic) {
            installationFailed(std::string("the package does not start with \"") + kPackageMagic +
                               "\"");
        }
        if (header.length > kMaxPayloadBytes) {
            installationFailed("the package header announces " + std::to_string(header.length) +
                               " payload bytes, more than the " + mebibytes(kMaxPayloadBytes) +
                               " the ESW slot holds");
        }
        return header;
    }

    /// Refuses a slot file that could not be made.
    void checkSlotOpened(const PartialFile& slot) const {
        if (!slot.open()) {
            slotNotWritten("cannot write the ESW slot: ");
        }
    }

    /// Copies the `length` payload bytes after the header into `slot`, at the
    /// slot's rate and with progress where it is drawn: refused when the
    /// package cannot be read, the slot cannot be written, or the package is
    /// shorter or longer than its header announces. Returns the payload's
    /// checksum.
    std::uint32_t copyPayload(const OpenedFile& package, std::uint32_t length, PartialFile& slot) {
        const std::uint64_t rate = mController.slot()->bytesPerSecond;
        const bool showProgress =
            mObserver.showsProgress() && (rate > 0 || length > kProgressFromBytes);
        mStart = std::chrono::steady_clock::now();
        auto lastProgress = mStart;
        if (showProgress) {
            mObserver.progress(mFileName, 0, length);  // the start, from which the rate is taken
        }
        PayloadSource source(package.fd.get(), package.size);
        std::optional<ChecksumAhead> ahead;  // after the source, whose mapping it reads
        if (source.mapped() != nullptr) {
            try {
                ahead.emplace(source.mapped(), source.mappedPayload(length));
            } catch (const std::system_error&) {
                // No thread to be had: the loop takes the checksum as it copies.
            }
        }
        std::uint64_t copied = 0;
        PayloadChecksum crc;
        while (copied < length) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunkBytes, length - copied));
            const unsigned char* bytes = nullptr;
            const ssize_t got = source.next(want, bytes);
            if (got < 0) {
                bootUDError(kPackageUnreadable,
                            "cannot read \"" + mPath + "\": " + std::strerror(errno));
            }
            if (got == 0) {
                installationFailed("the package ends after " + std::to_string(copied) +
                                   " payload bytes; its header announces " +
                                   std::to_string(length));
            }
            const auto size = static_cast<std::size_t>(got);
            if (!ahead) {
                crc.add(bytes, size);
            }
            if (!slot.write(bytes, size)) {
                slotNotWritten("cannot write the ESW slot: ");
            }
            copied += size;
            if (rate > 0) {
                // The simulated link to the ESW: the copy takes as long as the rate says.
                std::this_thread::sleep_until(
                    mStart + std::chrono::microseconds(copied * 1'000'000ULL / rate));
            }
            const auto now = std::chrono::steady_clock::now();
            if (showProgress && now - lastProgress > kProgressInterval) {
                lastProgress = now;
                mObserver.progress(mFileName, copied, length);
            }
        }
        if (showProgress) {
            mObserver.endProgress();
        }
        if (source.hasMore()) {
            installationFailed("the package is longer than its header announces (" +
                               std::to_string(length) + " payload bytes)");
        }
        return ahead ? ahead->value() : crc.value();
    }

    /// Refuses a payload whose checksum is not the header's.
    void checkPayload(std::uint32_t checksum, const PackageHeader& header) const {
        if (checksum != header.crc) {
            char text[96];
            std::snprintf(text, sizeof text, "payload checksum 0x%08x, header says 0x%08x",
                          checksum, header.crc);
            installationFailed(text);
        }
    }

    /// Renames the checked image into the slot and reports the install.
    void putIntoSlot(PartialFile& slot, std::uint32_t length) const {
        if (!slot.renameTo(mController.slot()->image)) {
            slotNotWritten("cannot put the image into the ESW slot: ");
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        char took[48] = "";
        if (seconds >= kShownInstallSeconds) {
            std::snprintf(took, sizeof took, " in %.2fs", seconds);
        }
        mObserver.installed(length);
        mObserver.returned(
            Operation::installFile, mArguments,
            {std::nullopt, "installed " + std::to_string(length) + "-byte image" + took});
    }

private:
    [[noreturn]] void bootUDError(int code, const std::string& reason) const {
        if (code == kSlotWriteFailed) {
            mObserver.slotNotWritten(reason);
        }
        mObserver.refused(Operation::installFile, mArguments,
                          ExceptionSpec{ExceptionKind::bootUD, code, {}}, reason);
        throw zel::BootUDException(code);
    }
    // A failed write into the slot: what failed, then errno's text.
    [[noreturn]] void slotNotWritten(const std::string& what) const {
        bootUDError(kSlotWriteFailed, what + std::strerror(errno));
    }
    [[noreturn]] void installationFailed(const std::string& reason) const {
        mObserver.refused(Operation::installFile, mArguments,
                          ExceptionSpec{ExceptionKind::installationFailed, 0, {}}, reason);
        throw zel::EswInstallationFailedException();
    }

    SimulatedController& mController;
    Observer& mObserver;
    const Arguments& mArguments;
    const std::string& mDirectory;
    const std::string& mFileName;
    const std::string mPath;
    std::chrono::steady_clock::time_point mStart;  // when the copy began
};

}  // namespace

void BootAndUDServer::startApplication() {
    mController.enter(Operation::startApplication);
    if (!mController.eswInstalled()) {
        mController.observer().refused(Operation::startApplication, {},
                                       ExceptionSpec{ExceptionKind::noEswInstalled, 0, {}},
                                       "the ESW slot is empty");
        throw zel::NoEswInstalledException();
    }
    if (mController.slot()) {
        mController.change([](ServerState& state) { state.applicationStarted = true; });
    }
    mController.observer().returned(Operation::startApplication, {}, {});
}

void BootAndUDServer::installFile(const std::string& directory, const std::string& fileName,
                                  std::uint32_t installArgument) {
    const Arguments arguments = {directory, fileName, std::int64_t{installArgument}};
    mController.enter(Operation::installFile, arguments);
    if (!mController.slot()) {
        mController.observer().returned(Operation::installFile, arguments, {});
        return;
    }
    Installation installation(mController, arguments, directory, fileName);
    const OpenedFile package = installation.openPackage();
    const PackageHeader header = installation.readHeader(package.fd.get());
    PartialFile slot(mController.slot()->image + ".partial");
    installation.checkSlotOpened(slot);
    const std::uint32_t checksum = installation.copyPayload(package, header.length, slot);
    installation.checkPayload(checksum, header);
    installation.putIntoSlot(slot, header.length);
}

}  // namespace simulated_controller
