// The FAT boot sector's decoder (fat_boot.h).
#include "formats/fat_boot.h"

#include <algorithm>

#include "core/text.h"

namespace vantor::fat {

namespace {

constexpr std::size_t kSlotBytes = 32;

// Both jump forms a boot sector may start with: a two-byte jump followed by 0x90, or a three-byte
// jump starting 0xE9.
bool hasJump(Bytes s) { return (u8(s, 0) == 0xEB && u8(s, 2) == 0x90) || u8(s, 0) == 0xE9; }

}  // namespace

std::optional<BootGeometry> decodeBootSector(Bytes s) {
    if (s.size() < 512 || !hasJump(s) || le16(s, 0x1FE) != 0xAA55) return std::nullopt;
    BootGeometry g;
    g.bytesPerSector = le16(s, 0x0B);
    g.sectorsPerCluster = u8(s, 0x0D);
    g.reservedSectors = le16(s, 0x0E);
    g.fatCount = u8(s, 0x10);
    g.rootEntryCount = le16(s, 0x11);
    const std::uint16_t total16 = le16(s, 0x13);
    g.media = u8(s, 0x15);
    const std::uint16_t fatSize16 = le16(s, 0x16);
    const std::uint32_t total32 = le32(s, 0x20);
    const std::uint32_t fatSize32 = le32(s, 0x24);
    // The 16-bit count is used whenever it is nonzero; only a 0 there sends the reader to the
    // 32-bit field.
    g.totalSectors = total16 ? total16 : total32;

    if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !isPowerOfTwo(g.bytesPerSector)) return std::nullopt;
    if (!isPowerOfTwo(g.sectorsPerCluster)) return std::nullopt;
    if (g.reservedSectors == 0 || g.fatCount == 0 || g.fatCount > 4) return std::nullopt;
    // Only 0xF0 or 0xF8 through 0xFF pass.
    if (g.media != 0xF0 && g.media < 0xF8) return std::nullopt;
    // FAT32's layout: the 16-bit FAT size is 0, so the 32-bit size must be set and no fixed root
    // entries may be declared.
    if (fatSize16 == 0) {
        if (fatSize32 == 0 || g.rootEntryCount != 0) return std::nullopt;
        g.version = FatVersion::fat32;
        g.sectorsPerFat = fatSize32;
        g.rootCluster = le32(s, 0x2C);
    } else {
        if (g.rootEntryCount == 0) return std::nullopt;
        g.sectorsPerFat = fatSize16;
    }
    const std::uint64_t bps = g.bytesPerSector;
    g.clusterBytes = bps * g.sectorsPerCluster;
    g.fatStart = std::uint64_t{g.reservedSectors} * bps;
    g.fatBytes = std::uint64_t{g.sectorsPerFat} * bps;
    g.rootStart = g.fatStart + std::uint64_t{g.fatCount} * g.fatBytes;
    // The fixed root area is rounded up to whole sectors: 100 entries of 32 bytes are 3200 bytes,
    // which take 3584 with 512-byte sectors.
    const std::uint64_t rootBytes = (std::uint64_t{g.rootEntryCount} * kSlotBytes + bps - 1) / bps * bps;
    g.dataStart = g.rootStart + rootBytes;
    if (g.volumeBytes() <= g.dataStart) return std::nullopt;
    // Only whole clusters after cluster 2's offset count; a partial cluster at the end of the
    // volume is dropped.
    const std::uint64_t clusters = (g.volumeBytes() - g.dataStart) / g.clusterBytes;
    if (clusters == 0) return std::nullopt;
    // FAT32 was already set by its layout; otherwise 4084 clusters make FAT12 and 4085 make FAT16.
    if (g.version != FatVersion::fat32) g.version = clusters <= kMaxFat12Clusters ? FatVersion::fat12 : FatVersion::fat16;

    // What the FAT can address: its entries (less the two reserved ones), and
    // the version's own limit.
    const std::uint64_t entryBits = g.version == FatVersion::fat32 ? 32 : g.version == FatVersion::fat16 ? 16 : 12;
    // A 9-sector FAT with 512-byte sectors holds 4608 * 8 / 12 = 3072 twelve-bit entries, so it
    // addresses 3070 clusters.
    const std::uint64_t fatEntries = g.fatBytes * 8 / entryBits;
    if (fatEntries < 3) return std::nullopt;
    std::uint64_t addressable = fatEntries - 2;
    if (g.version == FatVersion::fat16) addressable = std::min(addressable, kMaxFat16Clusters);
    if (g.version == FatVersion::fat32) addressable = std::min(addressable, kMaxFat32Clusters);
    // Too many clusters is flagged and clipped rather than refused, so the reachable part of the
    // volume stays readable.
    g.clustersCapped = clusters > addressable;
    g.clusterCount = static_cast<std::uint32_t>(std::min(clusters, addressable));
    if (g.version == FatVersion::fat32) {
        // The root cluster must be one of the data clusters, numbered 2 to clusterCount + 1.
        if (g.rootCluster < 2 || g.rootCluster >= std::uint64_t{g.clusterCount} + 2) return std::nullopt;
        // FAT32 has no fixed root area; its root is an ordinary cluster chain in the data region.
        g.rootStart = g.dataStart;
    }
    // The label in the extended parameter block (signature 0x29 before the
    // serial number); the root folder's label entry is the one systems show,
    // this copy is what survives with the boot sector.
    const std::size_t extended = g.version == FatVersion::fat32 ? 0x42 : 0x26;
    if (u8(s, extended) == 0x29) {
        std::string label(reinterpret_cast<const char*>(s.data()) + extended + 5, 11);
        // Trailing spaces and NULs are cut; if the label holds nothing else, find_last_not_of
        // gives npos, which wraps to 0 after + 1, so the whole label is erased.
        label.erase(label.find_last_not_of(std::string(" \0", 2)) + 1);
        // In the code page of the short names, as those are read.
        if (label != "NO NAME") g.label = cp1252ToUtf8(label);
    }
    return g;
}

std::optional<BootGeometry> decodeBootSector(Bytes sector, FatVersion version) {
    auto g = decodeBootSector(sector);
    // A valid sector of another version yields nullopt, just as an invalid one does.
    if (!g || g->version != version) return std::nullopt;
    return g;
}

const char* versionName(FatVersion version) {
    switch (version) {
        case FatVersion::fat12: return "FAT12";
        case FatVersion::fat16: return "FAT16";
        case FatVersion::fat32: return "FAT32";
        case FatVersion::exfat: return "exFAT";
    }
    // Reached only for a value outside the four enumerators.
    return "FAT";
}

}  // namespace vantor::fat
