#pragma once

// The simulated firmware package "swdl.kpg": an 8-byte magic "ZELKPG01", the
// payload length and the CRC-32 of the payload (both 32-bit little-endian),
// then the payload. The boot-and-update server checks it before installing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace simulated_controller {

inline constexpr char kPackageMagic[] = "ZELKPG01";
inline constexpr std::size_t kPackageMagicSize = 8;
inline constexpr std::size_t kPackageLengthOffset = kPackageMagicSize;
inline constexpr std::size_t kPackageCrcOffset = kPackageLengthOffset + 4;
inline constexpr std::size_t kPackageHeaderSize = kPackageCrcOffset + 4;
/// The largest payload a package carries and the ESW slot takes.
inline constexpr std::uint32_t kMaxPayloadBytes = std::uint32_t{256} << 20U;

/// The largest package file: a header and the largest payload.
inline constexpr std::uint64_t kMaxPackageFileBytes = kPackageHeaderSize + kMaxPayloadBytes;

/// What a package header says.
struct PackageHeader {
    bool magic = false;  // it starts with kPackageMagic
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

/// Reads the kPackageHeaderSize bytes at `bytes`.
PackageHeader readPackageHeader(const unsigned char* bytes);

/// Writes a package holding `payloadSize` bytes of a fixed pseudo-random
/// payload to `fd`, as a stream: memory use does not grow with the size.
/// `corrupt` flips one payload byte after the checksum was taken. Returns
/// false, with errno set, when a write fails.
bool writePackage(int fd, std::uint32_t payloadSize, bool corrupt);

/// What the package directory holds when a run starts or a step replaces it.
enum class PackageKind {
    valid,        // a generated package that passes its check
    corrupt,      // a generated package whose checksum does not match
    absent,       // the directory exists, swdl.kpg does not
    noDirectory,  // the configuration server names a directory that does not exist
    file,         // a copy of a package file the scenario names
};

struct PackageSource {
    PackageKind kind = PackageKind::valid;
    std::uint32_t payloadSize = 64U * 1024U;
    std::string file;  // PackageKind::file; a relative path is joined to the scenario's directory
};

/// How placePackage put the package in place.
enum class PackagePlacement {
    removed,    // absent or no directory: nothing is there
    generated,  // written by the simulator
    cloned,     // the named file's blocks shared copy-on-write: a file of its own, no byte copied
    linked,     // a second name of the named file itself, on the same file system: no byte copied
    copied,     // its bytes copied
};

/// Makes `target` as `package` says (removes it for an absent one), in place
/// of the file there: made beside it and renamed into place, so that a
/// worker still reading the package it replaces reads the whole of that one.
/// A package file must be a regular file of at most `maxFileBytes`; it is
/// cloned where the file system can, else linked where `target` is on its
/// file system, else copied as a stream, the bound counted as it is copied
/// (a file that grows while it is read is stopped at the bound). Nothing
/// writes into a package in place, so neither a clone nor a link lets a run
/// change the named file. `namedIn` says where it was named, for errors.
/// Raises std::runtime_error saying what failed and what to do.
PackagePlacement placePackage(const PackageSource& package, const std::string& target,
                              const std::string& namedIn,
                              std::uint64_t maxFileBytes = kMaxPackageFileBytes);

}  // namespace simulated_controller
