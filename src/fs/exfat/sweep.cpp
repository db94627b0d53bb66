// The advanced mode (Fat64Class.h): the boot region is lost or was rewritten
// by a format, so the geometry comes from the user's picks; the volume is
// swept for entry sets, the root is the folder whose bitmap and up-case
// entries agree with that geometry, and what lies outside the tree it holds
// is gathered under "ORPHAN ENTRY", one folder per directory whose own entry
// is lost.
#include <algorithm>
#include <bit>
#include <map>

#include "fs/exfat/Fat64Class.h"

namespace vantor {

using namespace exfat;

namespace {

// Sets kept by one sweep (16 bytes each): a volume full of set-like bytes
// must not grow the list without end.
constexpr std::size_t kMaxFoundSets = 8'000'000;
constexpr std::uint64_t kSweepPiece = std::uint64_t{1} << 20;
// The largest cluster exFAT allows: 32 MiB.
constexpr std::uint32_t kMaxSectorsPerCluster = 65536;
constexpr std::uint64_t kPickSector = 512;
// Attribute bits a formatter or driver writes: read-only, hidden, system,
// directory, archive.
constexpr std::uint16_t kKnownAttributes = 0x37;

}  // namespace

void Fat64Class::sweepVolume(std::size_t tail,
                             const std::function<bool(std::uint64_t, Bytes, std::size_t)>& visit) {
    const std::uint64_t length = window.length();
    ctx.progress.setRange(0, 1000);
    std::vector<std::uint8_t> buffer(kSweepPiece + tail);
    for (std::uint64_t at = 0; at < length; at += kSweepPiece) {
        if (control.pollAndTake()) break;
        ctx.progress.setPosition(static_cast<std::int64_t>(1000.0L * at / length));
        const auto whole = static_cast<std::size_t>(std::min(kSweepPiece, length - at));
        const auto read = static_cast<std::size_t>(std::min<std::uint64_t>(kSweepPiece + tail, length - at));
        // Unreadable sectors come back as zeros, and zeros hold nothing.
        std::fill(buffer.begin(), buffer.end(), 0);
        window.readAt(at, std::span<std::uint8_t>(buffer.data(), read));
        if (!visit(at, Bytes(buffer.data(), read), whole)) break;
    }
    ctx.progress.setPosition(1000);
}

bool Fat64Class::setAdvancedGeometry(const AdvancedPicks& picks) {
    advanced = true;
    const std::uint32_t spc = picks.sectorsPerCluster.value_or(0);
    if (!picks.heap || spc == 0 || spc > kMaxSectorsPerCluster || !std::has_single_bit(spc)) {
        warnScan("the advanced scan needs a heap candidate and a sectors-per-cluster choice (a power of two up to 65536)");
        return false;
    }
    const std::uint64_t length = window.length();
    const std::uint64_t heap = static_cast<std::uint64_t>(std::max<std::int64_t>(*picks.heap, 0)) * kPickSector;
    if (*picks.heap < 0 || heap >= length || heap / kPickSector > 0xFFFFFFFFu) {
        warnScan("the heap candidate lies outside the volume");
        return false;
    }
    fatKnown = picks.candidate && *picks.candidate >= 0 &&
               static_cast<std::uint64_t>(*picks.candidate) * kPickSector < length &&
               static_cast<std::uint64_t>(*picks.candidate) <= 0xFFFFFFFFu;
    if (picks.candidate && !fatKnown) warnScan("the FAT candidate lies outside the volume: files are read in a row of clusters");
    BootSector b;
    b.sectorShift = 9;
    b.clusterShift = static_cast<std::uint8_t>(std::countr_zero(spc));
    b.volumeLength = length / kPickSector;
    b.heapOffset = static_cast<std::uint32_t>(heap / kPickSector);
    b.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>((length - heap) / b.clusterBytes(), 0xFFFFFFF5u));
    b.fatOffset = fatKnown ? static_cast<std::uint32_t>(*picks.candidate) : 0;
    b.fatLength = static_cast<std::uint32_t>((std::uint64_t{b.clusterCount} + 2) * 4 / kPickSector + 1);
    b.fatCount = 1;
    b.rootCluster = 0;  // found by the sweep
    boot = b;
    attachFat();
    return true;
}

void Fat64Class::findEntrySets() {
    foundSets.clear();
    rootRecords.clear();
    const std::uint64_t length = window.length();
    // A set is at most 19 entries: the piece carries the next one's first ones.
    const std::size_t tail = (kMaxSecondaries + 1u) * kEntryBytes;
    const auto plausible = [&](const EntrySet& s) {
        // What a driver writes, and nothing a volume of this size cannot hold.
        if (!s.checksumMatches || (s.attributes & ~kKnownAttributes) != 0) return false;
        if (s.dataLength > length || s.validDataLength > s.dataLength) return false;
        if (s.dataLength != 0 && !inHeap(s.firstCluster)) return false;
        if (s.name.find('\0') != std::string::npos) return false;
        return stampTime(s.modified).has_value() && stampTime(s.created).has_value();
    };
    std::size_t shown = 0;
    sweepVolume(tail, [&](std::uint64_t at, Bytes piece, std::size_t whole) {
        for (std::size_t off = 0; off < whole; off += kEntryBytes) {
            const std::uint8_t type = piece[off];
            if (type == kTypeBitmap && rootRecords.size() < 64) {
                // The root's own entries: the bitmap's, with the up-case's in its sector.
                const std::size_t sector = off & ~std::size_t{511};
                const Bytes bytes = piece.subspan(sector, std::min<std::size_t>(512, piece.size() - sector));
                if ((u8(piece, off + 1) & 1) == 0 && findUpcaseEntry(bytes)) rootRecords.push_back(at + off);
                continue;
            }
            if ((type | kInUse) != kTypeFile) continue;
            const auto set = decodeEntrySetAt(piece.subspan(off, std::min(tail, piece.size() - off)), 0);
            if (!set || !plausible(*set)) continue;
            foundSets.push_back({at + off, set->isFolder() ? set->firstCluster : 0});
            if (foundSets.size() >= kMaxFoundSets) {
                warnScan("the sweep found more entry sets than it keeps; the rest are not listed");
                return false;
            }
            off += std::size_t{u8(piece, off + 1)} * kEntryBytes;  // its secondaries
        }
        if (foundSets.size() != shown) {
            shown = foundSets.size();
            ctx.progress.setStatus("found Entry " + std::to_string(shown) + " ");
        }
        return true;
    });
}

bool Fat64Class::findRoot() {
    const std::uint64_t heap = std::uint64_t{boot->heapOffset} * boot->sectorBytes();
    const std::uint64_t cs = boot->clusterBytes();
    std::vector<std::uint8_t> first(static_cast<std::size_t>(std::min<std::uint64_t>(cs, 64 * 1024)));
    for (const std::uint64_t at : rootRecords) {
        if (at < heap) continue;
        const std::uint64_t cluster = (at - heap) / cs + 2;
        if (cluster > 0xFFFFFFFFu || !inHeap(static_cast<std::uint32_t>(cluster))) continue;
        const auto root = static_cast<std::uint32_t>(cluster);
        // The entries lie near the start of the root's first cluster.
        std::fill(first.begin(), first.end(), 0);
        window.readAt(clusterOffset(root), first);
        const auto bitmapEntry = findBitmapEntry(first);
        const auto upcase = findUpcaseEntry(first);
        if (!bitmapEntry || !upcase || !inHeap(bitmapEntry->firstCluster) || !inHeap(upcase->firstCluster)) continue;
        loadBitmap(*bitmapEntry);
        // With this geometry the bitmap must hold the clusters of the
        // bitmap, the up-case table and the root themselves.
        if (clusterInUse(bitmapEntry->firstCluster) && clusterInUse(upcase->firstCluster) && clusterInUse(root)) {
            boot->rootCluster = root;
            return true;
        }
        bitmap.clear();
    }
    return false;
}

void Fat64Class::walkFoundEntrySets() {
    if (!findRoot())
        warnScan("no root folder fits the picked heap and cluster size: everything found is under ORPHAN ENTRY");
    walkTree();
    placeOrphans();
    foundSets.clear();
    foundSets.shrink_to_fit();
}

void Fat64Class::placeOrphans() {
    const std::uint64_t heap = std::uint64_t{boot->heapOffset} * boot->sectorBytes();
    const std::uint64_t cs = boot->clusterBytes();
    // The directory clusters of the sets found outside the folders walked;
    // sets before the heap belong to no cluster of this geometry.
    std::map<std::uint32_t, bool> clusters;  // cluster -> named as a folder's first cluster by a found set
    std::vector<std::uint64_t> loose;
    for (const FoundSet& f : foundSets) {
        const std::uint64_t c = f.at >= heap ? (f.at - heap) / cs + 2 : 0;
        if (c == 0 || c > 0xFFFFFFFFu || !inHeap(static_cast<std::uint32_t>(c))) loose.push_back(f.at);
        else if (!directoryClusters.count(static_cast<std::uint32_t>(c))) clusters.emplace(static_cast<std::uint32_t>(c), false);
    }
    for (const FoundSet& f : foundSets)
        if (auto it = clusters.find(f.folderCluster); it != clusters.end()) it->second = true;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cs));
    bool stopped = false;
    const auto standIn = [&](std::uint32_t first) {
        if (stopped || directoryClusters.count(first)) return;
        // The folder runs on into the next cluster while this one has no
        // free slot and the next holds sets no other folder names.
        std::vector<std::uint32_t> run{first};
        for (;;) {
            std::fill(bytes.begin(), bytes.end(), 0);
            window.readAt(clusterOffset(run.back()), bytes);
            bool full = true;
            for (std::size_t at = 0; at < bytes.size() && full; at += kEntryBytes) full = bytes[at] != 0;
            const auto next = clusters.find(run.back() + 1);
            if (!full || next == clusters.end() || next->second || directoryClusters.count(next->first)) break;
            run.push_back(next->first);
        }
        EntrySet folder;
        folder.attributes = kAttrDirectory;
        folder.firstCluster = first;
        folder.dataLength = run.size() * cs;
        folder.name = "FOLDER_" + std::to_string(first);
        const std::uint32_t index = addEntry(folder, kOrphanIndex, clusterOffset(first));
        exfatEntries[index].standsIn = true;
        walkedFirst.insert(first);
        std::vector<std::uint32_t> pending;
        walkFolder(index, run, pending);
        stopped = !walkPending(std::move(pending));
    };
    // Folders no found set names first: those a found folder names are
    // reached through it, whatever the order on disk. Then what is left
    // (folders naming each other in a ring, or named by sets never reached).
    for (const auto& [cluster, named] : clusters)
        if (!named) standIn(cluster);
    for (const auto& [cluster, named] : clusters)
        if (named) standIn(cluster);
    // Sets outside the heap: each on its own under the orphans.
    std::vector<std::uint8_t> set((kMaxSecondaries + 1u) * kEntryBytes);
    for (const std::uint64_t at : loose) {
        if (stopped) return;
        std::fill(set.begin(), set.end(), 0);
        window.readAt(at, set);
        const auto found = decodeEntrySetAt(set, 0);
        if (!found) continue;
        const std::uint32_t index = addEntry(*found, kOrphanIndex, at);
        if (found->isFolder()) stopped = !walkPending({index});
    }
}

}  // namespace vantor
