#include "simulated_controller/Checksum.h"

#include <zlib.h>

namespace simulated_controller {

// zlib's crc32 works on several bytes at a time, unlike a table-driven CRC
// that takes one.
void PayloadChecksum::add(const unsigned char* bytes, std::size_t size) {
    mValue = static_cast<std::uint32_t>(crc32_z(mValue, bytes, size));
}

}  // namespace simulated_controller
