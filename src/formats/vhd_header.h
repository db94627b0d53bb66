#pragma once
// The VHD (Virtual PC, Hyper-V's older format) footer and the dynamic disk
// header, big-endian both. A dynamic disk is read through its block
// allocation table (device/vhd_dynamic.cpp); fixed disks and the rest go
// through libvhdi.
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace vantor::vhd {

inline constexpr std::size_t kFooterBytes = 512;
inline constexpr std::size_t kDynamicHeaderBytes = 1024;
inline constexpr std::uint32_t kUnusedBlock = 0xFFFFFFFF;

enum class DiskType : std::uint32_t { fixed = 2, dynamic = 3, differencing = 4 };

struct Footer {
    // 0x00 "conectix", 0x08 features, 0x0C format version
    std::uint64_t dataOffset = 0;   // 0x10, the dynamic header's file offset (all ones for a fixed disk)
    // 0x18 time stamp, 0x1C creator, 0x28 original size
    std::uint64_t currentSize = 0;  // 0x30, the disk's size in bytes
    // 0x38 geometry
    std::uint32_t diskType = 0;     // 0x3C
    // 0x40 checksum, 0x44 unique id, 0x54 saved state
};
std::optional<Footer> decodeFooter(Bytes b);

struct DynamicHeader {
    // 0x00 "cxsparse", 0x08 data offset (unused, all ones)
    std::uint64_t tableOffset = 0;      // 0x10, the block allocation table's file offset
    // 0x18 header version
    std::uint32_t maxTableEntries = 0;  // 0x1C
    std::uint32_t blockSize = 0;        // 0x20, bytes of disk per block (2 MiB by default)
    // 0x24 checksum, 0x28 parent's id, time stamp, name and locators (differencing disks)

    // Each block's sector bitmap, before its data: a bit per sector, in whole sectors.
    std::uint64_t bitmapBytes() const { return ((std::uint64_t{blockSize} / 512 + 7) / 8 + 511) / 512 * 512; }
};
// Nullopt unless the cookie is there and the block size is a power of two
// of at least one sector.
std::optional<DynamicHeader> decodeDynamicHeader(Bytes b);

}  // namespace vantor::vhd
