#include "simulated_controller/Package.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/crc.hpp>
#include <boost/endian/conversion.hpp>

namespace controller_sim {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} * 1024U;

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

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
    boost::crc_32_type crc;
    std::vector<unsigned char> chunk(kChunkBytes);
    std::uint32_t state = 0x2545F491U;  // xorshift32: the same payload on every run
    std::uint32_t written = 0;
    while (written < payloadSize) {
        const std::size_t size = std::min<std::size_t>(chunk.size(), payloadSize - written);
        for (std::size_t i = 0; i < size; ++i) {
            state ^= state << 13U;
            state ^= state >> 17U;
            state ^= state << 5U;
            chunk[i] = static_cast<unsigned char>(state & 0xFFU);
        }
        crc.process_bytes(chunk.data(), size);
        const std::uint32_t middle = payloadSize / 2;
        if (corrupt && middle >= written && middle < written + size) {
            chunk[middle - written] ^= 0x5AU;
        }
        if (!writeAll(fd, chunk.data(), size)) {
            return false;
        }
        written += static_cast<std::uint32_t>(size);
    }
    const std::uint32_t checksum = crc.checksum();
    boost::endian::store_little_u32(header + kPackageLengthOffset, payloadSize);
    // An empty payload has no byte to flip: its checksum is wrong instead.
    boost::endian::store_little_u32(header + kPackageCrcOffset,
                                    corrupt && payloadSize == 0 ? ~checksum : checksum);
    if (::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        if (errno == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

}  // namespace controller_sim
