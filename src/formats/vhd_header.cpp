// VHD footer and dynamic header (vhd_header.h).
#include "formats/vhd_header.h"

#include <bit>
#include <cstring>

namespace vantor::vhd {

// Fills only the three fields this reader uses, each read big-endian at its fixed offset; a buffer
// shorter than 512 bytes or lacking the "conectix" cookie gives nullopt.
std::optional<Footer> decodeFooter(Bytes b) {
    if (b.size() < kFooterBytes || std::memcmp(b.data(), "conectix", 8) != 0) return std::nullopt;
    Footer f;
    f.dataOffset = be64(b, 0x10);
    f.currentSize = be64(b, 0x30);
    f.diskType = be32(b, 0x3C);
    return f;
}

std::optional<DynamicHeader> decodeDynamicHeader(Bytes b) {
    if (b.size() < kDynamicHeaderBytes || std::memcmp(b.data(), "cxsparse", 8) != 0) return std::nullopt;
    DynamicHeader h;
    h.tableOffset = be64(b, 0x10);
    h.maxTableEntries = be32(b, 0x1C);
    h.blockSize = be32(b, 0x20);
    // The block size must be a power of two of at least one sector: 2 MiB (0x200000) passes, while
    // 3 MiB or 256 bytes gives nullopt.
    if (h.blockSize < 512 || !std::has_single_bit(h.blockSize)) return std::nullopt;
    return h;
}

}  // namespace vantor::vhd
