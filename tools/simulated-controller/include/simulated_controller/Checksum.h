#pragma once

// The package payload's checksum: CRC-32 (polynomial 0x04C11DB7, reflected,
// initial value and final XOR 0xFFFFFFFF), the one of zip, PNG and Ethernet,
// computed a chunk at a time as the payload streams past.

#include <cstddef>
#include <cstdint>

namespace simulated_controller {

class PayloadChecksum {
public:
    void add(const unsigned char* bytes, std::size_t size);
    std::uint32_t value() const { return mValue; }

private:
    std::uint32_t mValue = 0;
};

}  // namespace simulated_controller
