// The volume header and the special files: extents overflow, catalog,
// attributes and allocation (HFSP.h).
#include <algorithm>

#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// Id under which forkRuns looks up the allocation file's overflow extents; it also names the file
// in warnings.
constexpr std::uint32_t kAllocationFileId = 6;
constexpr std::uint32_t kAttributesFileId = 8;
// The allocation file is read in pieces of this size.
constexpr std::size_t kBitmapPiece = std::size_t{1} << 20;
// The attributes kept are decmpfs headers with small files' data: no more
// than this in all.
constexpr std::size_t kMaxDecmpfsBytes = std::size_t{256} << 20;

}  // namespace

// Yields nothing when the 512 bytes cannot all be read or when decodeVolumeHeader rejects them.
std::optional<VolumeHeader> HFSP::headerAt(std::uint64_t offset) {
    std::vector<std::uint8_t> bytes(512);
    if (!window.readAll(offset, bytes)) return std::nullopt;
    return decodeVolumeHeader(bytes);
}

bool HFSP::readVolumeHeader() {
    header = headerAt(kHeaderOffset);
    // The alternate header lies 1024 bytes before the volume's end, where
    // the volume list says it ends.
    if (!header && window.length() >= 3 * kHeaderOffset) {
        header = headerAt(window.length() - kHeaderOffset);
        if (header) {
            alternateUsed = true;
            noteScan("the volume header could not be used; the alternate one at the volume's end was");
        }
    }
    if (!header) return false;
    // volumeBlocks and freeSpace give up on a zero block size, so a header that decodes with
    // blockSize 0 leaves the volume without blocks.
    blockBytes = header->blockSize;
    // A header larger than the source only warns: the open goes on.
    if (header->volumeBytes() > window.reach())
        warnScan("the volume header says " + std::to_string(header->volumeBytes()) + " bytes, the source holds " +
                 std::to_string(window.reach()) + ": what lies past the end reads as zeros");
    return true;
}

std::uint64_t HFSP::volumeBlocks() const {
    if (blockBytes == 0) return 0;
    // The header's count where it has one: blocks past it are another
    // volume's, and blocks past the source read as zeros.
    return header ? header->totalBlocks : window.reach() / blockBytes;
}

// Builds a reader over the fork's runs, bounded by volumeBlocks. It consults the overflow records
// that readOverflowTree has gathered by then. Problems only warn, and the reader holds whatever
// runs were found.
ForkReader HFSP::specialFork(const ForkData& fork, std::uint32_t fileId) {
    const ForkRuns runs = forkRuns(fork, fileId, kDataFork, &overflow, volumeBlocks());
    if (runs.missingOverflow)
        warnScan("file " + std::to_string(fileId) + " of the volume needs extents-overflow records that were not found: "
                 "what lies in its later extents is missing");
    if (runs.outsideVolume) warnScan("file " + std::to_string(fileId) + " of the volume runs past the volume's end");
    return ForkReader(window, blockBytes, runs.runs);
}

// Needs header set by a successful readVolumeHeader. The overflow tree must come first because
// every later specialFork call looks its extents up there.
bool HFSP::openSpecialFiles() {
    // The catalog's own extents may continue in the overflow tree, which
    // never has overflow records of itself.
    readOverflowTree();
    if (!catalog.open(specialFork(header->catalogFile, kCatalogFileId))) {
        warnScan("the catalog's header node could not be read: the deep mode sweeps the volume for catalog nodes");
        return false;
    }
    nodeBytes = catalog.nodeSize();
    // The shortfall only warns: the catalog is used with the nodes its extents hold.
    if (catalog.nodeCount() < catalog.header().totalNodes)
        warnScan("the catalog claims " + std::to_string(catalog.header().totalNodes) + " nodes, its extents hold " +
                 std::to_string(catalog.nodeCount()));
    if (!catalog.mapKnown()) warnScan("the catalog's node map could not be read: every node is taken as in use");
    readAttributes();
    readAllocationFile();
    return true;
}

void HFSP::readOverflowTree() {
    if (header->extentsFile.totalBlocks == 0) return;
    BTreeFile tree;
    if (!tree.open(specialFork(header->extentsFile, kExtentsFileId))) {
        warnScan("the extents-overflow file could not be read: files in more than eight pieces end early");
        return;
    }
    // Live records come from in-use leaf nodes and are added with true. Leftovers found in free
    // space are added with false.
    tree.forEachNode(control, [&](std::uint32_t n, Bytes node, bool) {
        const NodeDescriptor d = decodeNodeDescriptor(node);
        const bool inUse = tree.nodeInUse(n) && d.isLeaf();
        std::size_t staleFrom = kNodeDescriptorBytes;
        if (inUse) {
            const auto records = nodeRecords(node);
            for (const RecordSpan& r : records)
                if (const auto record = decodeOverflowRecord(node.subspan(r.offset, r.length))) overflow.add(*record, true);
            // Free space starts right after the last record's bytes, or after the descriptor when
            // the node has no records.
            staleFrom = records.empty() ? kNodeDescriptorBytes : records.back().offset + records.back().length;
        }
        // What a deleted file's records left behind: in the node's free
        // space, or anywhere in a free node.
        const std::size_t staleTo = inUse ? node.size() - 2 * (std::size_t{d.numRecords} + 1) : node.size();
        // A node of 4096 bytes with 3 records ends its free space at 4096 - 2*(3+1) = 4088, before
        // the offsets at the node's end. Candidates are tried every 2 bytes wherever a full 2 + 10
        // + 64 byte record still fits.
        for (std::size_t at = staleFrom; at + 2 + 10 + 64 <= staleTo; at += 2) {
            const auto record = decodeOverflowRecord(node.subspan(at, staleTo - at));
            // Garbage that happens to decode is dropped: only data or resource forks of user file
            // ids, with a non-empty first extent, are taken.
            if (!record || (record->forkType != kDataFork && record->forkType != kResourceFork) ||
                record->fileId < kFirstUserId || record->extents[0].blockCount == 0)
                continue;
            overflow.add(*record, false);
            // Together with the loop's own += 2, this moves past the whole 76-byte record just
            // taken.
            at += 2 + 10 + 64 - 2;
        }
    });
    control.stopRequested.clear();  // a stop here ends this step only
}

void HFSP::readAttributes() {
    if (header->attributesFile.totalBlocks == 0) return;
    BTreeFile tree;
    if (!tree.open(specialFork(header->attributesFile, kAttributesFileId))) {
        warnScan("the attributes file could not be read: compressed files are saved as they are stored");
        return;
    }
    tree.forEachNode(control, [&](std::uint32_t n, Bytes node, bool) {
        const NodeDescriptor d = decodeNodeDescriptor(node);
        // Unlike the overflow tree, free nodes and free space are not searched here.
        if (!tree.nodeInUse(n) || !d.isLeaf()) return;
        for (const RecordSpan& r : nodeRecords(node))
            if (auto record = decodeAttributeRecord(node.subspan(r.offset, r.length))) takeAttribute(std::move(*record));
    });
    control.stopRequested.clear();
}

void HFSP::takeAttribute(AttributeRecord&& record) {
    if (record.name != std::u16string_view(kDecmpfsName) || record.kind != AttributeRecord::Kind::inlineData) return;
    // The limit is on the total: once one record would pass it, that record is dropped, but a
    // smaller later one may still fit.
    if (decmpfsBytes + record.data.size() > kMaxDecmpfsBytes) return;
    decmpfsBytes += record.data.size();
    decmpfs[record.fileId] = std::move(record.data);
}

void HFSP::readAllocationFile() {
    allocation.clear();
    const ForkReader fork = specialFork(header->allocationFile, kAllocationFileId);
    // One bit per block, rounded up: 1000 blocks give 125 bytes. The count is capped by what the
    // fork has allocated.
    const std::uint64_t wanted = std::min<std::uint64_t>((std::uint64_t{header->totalBlocks} + 7) / 8, fork.allocatedBytes());
    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(wanted));
    std::vector<ByteRange> unreadable;
    for (std::size_t at = 0; at < bitmap.size(); at += kBitmapPiece) {
        const std::size_t piece = std::min(kBitmapPiece, bitmap.size() - at);
        fork.readAt(at, std::span<std::uint8_t>(bitmap).subspan(at, piece), &unreadable);
    }
    // All or nothing: allocation stays empty, so blockInUse answers false for every block and
    // freeSpace yields nothing.
    if (wanted == 0 || !unreadable.empty()) {
        warnScan("the allocation file could not be read whole: deleted files are not checked for reused blocks");
        return;
    }
    allocation = std::move(bitmap);
}

bool HFSP::blockInUse(std::uint64_t block) const {
    // Blocks past the bitmap count as free.
    if (block / 8 >= allocation.size()) return false;
    // Bits run from the high end of each byte: block 10 is byte 1, shifted right by 7 - 2 = 5.
    return (allocation[block / 8] >> (7 - block % 8)) & 1;
}

std::optional<std::vector<ByteRange>> HFSP::freeSpace() {
    if (allocation.empty() || blockBytes == 0) return std::nullopt;
    std::vector<ByteRange> free;
    // The count is bounded by both the header and the bitmap's bits, so allocation is never
    // indexed past its end.
    const std::uint64_t blocks = std::min<std::uint64_t>(header->totalBlocks, std::uint64_t{allocation.size()} * 8);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        // A byte of 0xFF marks eight used blocks and is passed over whole. With the loop's ++b,
        // the += 7 lands on the next byte. The test only applies to bytes that lie fully within
        // the count.
        if (b % 8 == 0 && allocation[b / 8] == 0xFF && b + 8 <= blocks) {
            b += 7;
            continue;
        }
        // Positions are absolute in the source: the window's start plus the block's offset.
        if (!blockInUse(b)) appendRange(free, window.start() + b * blockBytes, blockBytes);
    }
    return free;
}

}  // namespace vantor
