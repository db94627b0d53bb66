/*
 * Finds sectors where a FAT of this version may start on a volume whose boot sector may be lost,
 * and offers cluster sizes to try with them. matchesFatStart tests one sector for the two leading
 * entries of such a FAT. findFatCandidates first checks the FAT copies that the boot sector names
 * (and, for FAT32, the copies its backup names). It then sweeps the volume one sector at a time,
 * skipping sectors it already found and stopping at `max`. sectorsPerClusterChoices puts the
 * values those boot sectors give first.
 */
#include "fs/fat/candidates.h"

#include <algorithm>
#include <cstdio>

#include "fs/fat/FatVolume.h"

namespace vantor::fat {

// For FAT32, entry 0 must be exactly 0x0FFFFFF8, and entry 1 with bits 27 and 26 forced on must
// equal 0xFFFFFFFF or 0x0FFFFFFF; 0x07FFFFFF passes this way. For FAT16, entry 0 must be 0xFFF8,
// and entry 1 with bits 15 and 14 forced on must be 0xFFFF: 0x7FFF passes, 0xFFF0 fails.
bool matchesFatStart(Bytes s, FatVersion version) {
    if (version == FatVersion::fat32) {
        if (le32(s, 0) != 0x0FFFFFF8 || s.size() < 8) return false;
        // Bits 27 (clean) and 26 (no error) of entry 1 are flags.
        return (le32(s, 4) | 0x0C000000) == 0xFFFFFFFF || (le32(s, 4) | 0x0C000000) == 0x0FFFFFFF;
    }
    if (s.size() < 4 || le16(s, 0) != 0xFFF8) return false;
    return (le16(s, 2) | 0xC000) == 0xFFFF;  // bits 15 and 14 are flags
}

std::vector<FatVolume::FatCandidate> FatVolume::findFatCandidates(int max) {
    std::vector<FatCandidate> found;
    const auto known = [&found](std::int64_t sector) {
        return std::any_of(found.begin(), found.end(), [sector](const FatCandidate& c) { return c.sector == sector; });
    };
    // A `max` of zero or less means three candidates.
    if (max <= 0) max = 3;
    const bool fat32 = fatVersion == FatVersion::fat32;
    ctx.progress.setRange(0, 1000);
    // 256 KiB per read keeps the bytes in cache while their sectors are tested.
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<std::uint8_t> buffer(kChunk, 0);
    char text[128];
    // The FATs the boot sector and its FAT32 backup (sector 6) name come
    // first, where those sectors are intact and the FAT is still there.
    for (const std::uint64_t bootAt : {std::uint64_t{0}, fat32 ? std::uint64_t{6 * 512} : std::uint64_t{0}}) {
        std::vector<std::uint8_t> sector(512);
        if (window.readAt(bootAt, sector) != sector.size()) continue;
        const auto boot = decodeBootSector(sector);
        if (!boot || boot->version != fatVersion) continue;
        // Copy k starts at fatStart + k × fatBytes and is kept only if its first sector matches.
        // For example, fatStart 16384, fatBytes 1048576 and k 1 give byte 1064960, which is sector
        // 2080.
        for (std::uint32_t k = 0; k < boot->fatCount && found.size() < static_cast<std::size_t>(max); ++k) {
            const std::uint64_t at = boot->fatStart + std::uint64_t{k} * boot->fatBytes;
            if (window.readAt(at, sector) != sector.size() || !matchesFatStart(sector, fatVersion)) continue;
            const auto s = static_cast<std::int64_t>(at / 512);
            if (!known(s))
                found.push_back({s, bootAt == 0 ? "boot sector" : "backup boot sector", boot->clusterBytes,
                                 boot->clusterCount, boot->label});
        }
    }
    // Progress is updated every 10 MiB (every 40 chunks) on a 0–1000 scale: 50 MiB into a 200 MiB
    // volume shows 250.
    for (std::uint64_t pos = 0; pos < volumeSize && found.size() < static_cast<std::size_t>(max); pos += kChunk) {
        if (control.pollAndTake()) break;
        if (pos % (10u << 20) == 0) ctx.progress.setPosition(static_cast<std::int64_t>(1000.0L * pos / volumeSize));
        if (fat32 && pos % (10u << 20) == 0) {
            std::snprintf(text, sizeof text, "Parsing Disk Currently at position %f of the disk of size %f",
                          static_cast<double>(pos), static_cast<double>(volumeSize));
            ctx.progress.setStatus(text);
        }
        // The last chunk is cut to what the volume has left, and only whole 512-byte sectors
        // inside it are tested. A chunk that reads nothing is skipped.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, volumeSize - pos));
        const std::span<std::uint8_t> part(buffer.data(), n);
        if (window.readAt(pos, part) == 0) continue;
        const Bytes bytes(part);
        for (std::size_t off = 0; off + 512 <= n; off += 512) {
            if (!matchesFatStart(bytes.subspan(off, 512), fatVersion)) continue;
            const auto s = static_cast<std::int64_t>((pos + off) / 512);
            if (known(s)) continue;
            found.push_back({s, "sweep", 0, 0, {}});
            std::snprintf(text, sizeof text, "found fat entry  %d ", static_cast<int>(found.size()));
            ctx.progress.setStatus(text);
            if (found.size() >= static_cast<std::size_t>(max)) break;
        }
        if (found.size() >= static_cast<std::size_t>(max)) break;
    }
    ctx.progress.setPosition(1000);
    return found;
}

// Each of the eight powers of two from 1 to 128 ends up in the list exactly once, after the boot
// sector values, which the `find` checks keep from repeating.
std::vector<std::uint32_t> FatVolume::sectorsPerClusterChoices() {
    std::vector<std::uint32_t> choices;
    // The boot sector's own value first, when it has one (1 included: small
    // FAT32 volumes use 512-byte clusters), then its FAT32 backup's.
    if (geometry && geometry->sectorsPerCluster) choices.push_back(geometry->sectorsPerCluster);
    if (fatVersion == FatVersion::fat32) {
        std::vector<std::uint8_t> sector(512);
        if (window.readAt(6 * 512, sector) == sector.size())
            if (const auto backup = decodeBootSector(sector); backup && backup->sectorsPerCluster &&
                std::find(choices.begin(), choices.end(), backup->sectorsPerCluster) == choices.end())
                choices.push_back(backup->sectorsPerCluster);
    }
    // Then every value FAT allows, the usual ones first.
    const std::vector<std::uint32_t> usual = fatVersion == FatVersion::fat32
                                                 ? std::vector<std::uint32_t>{8, 16, 32, 64, 4, 2, 1, 128}
                                                 : std::vector<std::uint32_t>{4, 8, 16, 2, 32, 64, 1, 128};
    for (std::uint32_t v : usual)
        if (std::find(choices.begin(), choices.end(), v) == choices.end()) choices.push_back(v);
    return choices;
}

}  // namespace vantor::fat
