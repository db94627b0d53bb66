// The candidate searches of the advanced mode (Fat64Class.h). A FAT starts
// with the media entry F8 FF FF FF and the end mark FF FF FF FF. The cluster
// heap is found from the root folder's own entries: its up-case entry names
// the table's first cluster and the checksum of its bytes, its bitmap entry
// the bitmap's first cluster. A table whose bytes give that checksum, some
// whole number of clusters before or after the root, fixes the heap's start
// for a cluster size; the bitmap at that start must then hold the clusters
// of the bitmap, the table and the root.
#include <algorithm>

#include "fs/exfat/Fat64Class.h"

namespace vantor {

using namespace exfat;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Root folders whose heap is worked out: more is junk or old copies.
constexpr std::size_t kMaxRootsTried = 16;
// Cluster sizes tried: 512 bytes to 32 MiB.
constexpr unsigned kMaxClusterShift = 16;
// How many clusters apart the up-case table and the root may lie, beyond
// the table's own length.
constexpr std::int64_t kMaxGap = 8;
// Up-case tables are 128 KiB at most (one 16-bit value per character).
constexpr std::uint64_t kMaxUpcaseBytes = 128 * 1024;
// Formatters put the bitmap, the table and the root among the heap's first
// clusters; a bitmap read further than this for them is junk.
constexpr std::uint64_t kMaxEarlyCluster = 1u << 20;

bool bitSet(Bytes bitmap, std::uint64_t cluster) {
    const std::uint64_t bit = cluster - 2;
    return bit / 8 < bitmap.size() && ((bitmap[bit / 8] >> (bit % 8)) & 1);
}

}  // namespace

Fat64Class::Candidates Fat64Class::findCandidates(int max) {
    Candidates found;
    if (max <= 0) max = 3;
    const auto most = static_cast<std::size_t>(max);
    // The boot region's own geometry, main or backup copy, comes first.
    if (readBootSector()) {
        found.fats.push_back(std::uint64_t{boot->fatOffset} * boot->sectorBytes());
        found.heaps.push_back({std::uint64_t{boot->heapOffset} * boot->sectorBytes(),
                               static_cast<std::uint32_t>(boot->clusterBytes() / kSector)});
    }
    std::vector<std::uint64_t> roots;
    sweepVolume(0, [&](std::uint64_t at, Bytes piece, std::size_t whole) {
        for (std::size_t off = 0; off + kSector <= whole; off += kSector) {
            if (std::equal(std::begin(kFatStart), std::end(kFatStart), piece.begin() + static_cast<std::ptrdiff_t>(off))) {
                if (found.fats.size() < most + 1 && std::find(found.fats.begin(), found.fats.end(), at + off) == found.fats.end())
                    found.fats.push_back(at + off);
                continue;
            }
            if (roots.size() >= kMaxRootsTried) continue;
            const Bytes sector = piece.subspan(off, kSector);
            const auto bitmapEntry = findBitmapEntry(sector);
            if (bitmapEntry && findUpcaseEntry(sector)) roots.push_back(at + off);
        }
        return true;
    });
    for (const std::uint64_t root : roots) {
        if (found.heaps.size() >= most + 1) break;
        for (const HeapCandidate& heap : heapsFromRoot(root))
            if (std::find(found.heaps.begin(), found.heaps.end(), heap) == found.heaps.end() && found.heaps.size() < most + 1)
                found.heaps.push_back(heap);
    }
    return found;
}

std::vector<Fat64Class::HeapCandidate> Fat64Class::heapsFromRoot(std::uint64_t rootAt) {
    std::vector<HeapCandidate> heaps;
    const std::uint64_t length = window.length();
    std::vector<std::uint8_t> sector(kSector);
    window.readAt(rootAt, sector);
    const auto bitmapEntry = findBitmapEntry(sector);
    const auto upcase = findUpcaseEntry(sector);
    if (!bitmapEntry || !upcase || upcase->dataLength == 0 || upcase->dataLength > kMaxUpcaseBytes) return heaps;
    if (bitmapEntry->firstCluster < 2 || upcase->firstCluster < 2) return heaps;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(upcase->dataLength));
    std::vector<std::uint8_t> bits;
    for (unsigned shift = 0; shift <= kMaxClusterShift; ++shift) {
        const std::uint64_t cs = kSector << shift;
        const auto tableClusters = static_cast<std::int64_t>((upcase->dataLength + cs - 1) / cs);
        for (std::int64_t gap = -kMaxGap; gap <= tableClusters + kMaxGap; ++gap) {
            // The table lies `gap` clusters before the root (after it when negative).
            if (gap == 0) continue;
            const std::int64_t tableAt = static_cast<std::int64_t>(rootAt) - gap * static_cast<std::int64_t>(cs);
            if (tableAt < 0 || static_cast<std::uint64_t>(tableAt) + upcase->dataLength > length) continue;
            const std::int64_t heap = tableAt - static_cast<std::int64_t>(upcase->firstCluster - 2) * static_cast<std::int64_t>(cs);
            const std::int64_t rootCluster = std::int64_t{upcase->firstCluster} + gap;
            if (heap < 0 || rootCluster < 2) continue;
            std::fill(table.begin(), table.end(), 0);
            if (window.readAt(static_cast<std::uint64_t>(tableAt), table) != table.size()) continue;
            if (upcaseChecksum(table) != upcase->checksum) continue;
            // The bitmap's first bytes, as far as the highest of the three clusters.
            const std::uint64_t highest = std::max<std::uint64_t>(
                {bitmapEntry->firstCluster, upcase->firstCluster, static_cast<std::uint64_t>(rootCluster)});
            const std::uint64_t bitmapAt = static_cast<std::uint64_t>(heap) + (bitmapEntry->firstCluster - 2) * cs;
            if (highest > kMaxEarlyCluster) continue;
            bits.assign(static_cast<std::size_t>((highest - 2) / 8 + 1), 0);
            if (bitmapAt + bits.size() > length) continue;
            window.readAt(bitmapAt, bits);
            if (bitSet(bits, bitmapEntry->firstCluster) && bitSet(bits, upcase->firstCluster) &&
                bitSet(bits, static_cast<std::uint64_t>(rootCluster)))
                heaps.push_back({static_cast<std::uint64_t>(heap), static_cast<std::uint32_t>(cs / kSector)});
        }
    }
    return heaps;
}

}  // namespace vantor
