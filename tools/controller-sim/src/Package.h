#pragma once

// The simulated firmware package "swdl.kpg": an 8-byte magic "ZELKPG01", the
// payload length and the CRC-32 of the payload (both 32-bit little-endian),
// then the payload. The boot-and-update server checks it before installing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace controller_sim {

inline constexpr char kPackageMagic[] = "ZELKPG01";
inline constexpr std::size_t kPackageMagicSize = 8;
inline constexpr std::size_t kPackageLengthOffset = kPackageMagicSize;
inline constexpr std::size_t kPackageCrcOffset = kPackageLengthOffset + 4;
inline constexpr std::size_t kPackageHeaderSize = kPackageCrcOffset + 4;

/// CRC-32 (IEEE 802.3, reflected, as zlib computes it), continued from `crc`.
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0);

/// A package holding `payloadSize` bytes of a fixed pseudo-random payload.
/// `corrupt` flips one payload byte after the checksum was taken.
std::vector<unsigned char> makePackage(std::uint32_t payloadSize, bool corrupt);

/// Reads a 32-bit little-endian value at `bytes`.
std::uint32_t readLittleEndian32(const unsigned char* bytes);

}  // namespace controller_sim
