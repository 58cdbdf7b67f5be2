/*
 * Builds a package in memory together with the checksum it carries. makePackage() generates the
 * payload, takes its crc32(), damages the result on request and puts the header in front;
 * readLittleEndian32() reads back the numbers that appendLittleEndian32() writes.
 */
#include "Package.h"

#include <array>

namespace controller_sim {
namespace {

std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < table.size(); ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1U) != 0U ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
        }
        table[n] = c;
    }
    return table;
}

void appendLittleEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>((value >> static_cast<unsigned>(shift)) & 0xFFU));
    }
}

}  // namespace

std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // Inverting on entry and on return lets calls chain: the result for one block, passed as `crc`
    // with the next block, equals one call over both. A size of 0 returns `crc` unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8U);
    }
    return ~crc;
}

std::uint32_t readLittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

std::vector<unsigned char> makePackage(std::uint32_t payloadSize, bool corrupt) {
    std::vector<unsigned char> payload(payloadSize);
    std::uint32_t state = 0x2545F491U;  // xorshift32: the same payload on every run
    for (unsigned char& byte : payload) {
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        byte = static_cast<unsigned char>(state & 0xFFU);
    }
    const std::uint32_t checksum = crc32(payload.data(), payload.size());
    if (corrupt && !payload.empty()) {
        // XOR with a non-zero value changes the byte whatever it was, so the checksum taken above
        // no longer fits.
        payload[payload.size() / 2] ^= 0x5AU;
    }

    std::vector<unsigned char> package(kPackageMagic, kPackageMagic + kPackageMagicSize);
    appendLittleEndian32(package, payloadSize);
    // An empty payload has no byte to damage, so its checksum is inverted instead: 0 is written as
    // 0xFFFFFFFF.
    appendLittleEndian32(package, corrupt && payload.empty() ? ~checksum : checksum);
    package.insert(package.end(), payload.begin(), payload.end());
    return package;
}

}  // namespace controller_sim
