#pragma once
// The GUID partition table's header, little-endian. A disk keeps two copies:
// the primary at sector 1 with its entry array after it, and the backup in
// the disk's last sector with its array before it. Each copy carries CRC-32
// checksums of itself and of its entry array, so a damaged copy can be told
// from an intact one.
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace vantor::gpt {

inline constexpr std::uint64_t kPrimaryLba = 1;

struct Header {
    // 0x00 "EFI PART", 0x08 revision
    std::uint32_t headerSize = 0;     // 0x0C, the bytes the header checksum covers (92)
    std::uint32_t headerCrc = 0;      // 0x10, CRC-32 of those bytes with this field zero
    std::uint64_t myLba = 0;          // 0x18, where this copy lies
    std::uint64_t alternateLba = 0;   // 0x20, where the other copy lies
    // 0x28 first usable LBA, 0x30 last usable LBA, 0x38 disk GUID
    std::uint64_t entriesLba = 0;     // 0x48, the entry array's first sector
    std::uint32_t entryCount = 0;     // 0x50
    std::uint32_t entrySize = 0;      // 0x54, bytes per entry (128 or a larger multiple of 8)
    std::uint32_t entriesCrc = 0;     // 0x58, CRC-32 of entryCount * entrySize bytes of the array

    // Whether the header's own checksum holds (computed when decoded).
    bool headerIntact = false;
    std::uint64_t arrayBytes() const { return std::uint64_t{entryCount} * entrySize; }
};

// Nullopt unless the sector starts with the signature.
std::optional<Header> decodeHeader(Bytes sector);

// The CRC-32 the header's checksums use, continued from `crc` (0 to start),
// so an entry array can be checked piece by piece.
std::uint32_t crc32Of(Bytes bytes, std::uint32_t crc = 0);

}  // namespace vantor::gpt
