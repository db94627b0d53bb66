// The deep mode: the volume swept for B-tree leaf nodes, the catalog's
// records and the overflow extents taken from them wherever they lie, and
// the geometry worked out from what was found where no header says (HFSP.h).
#include <algorithm>
#include <array>
#include <map>

#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// B-tree nodes start on 512-byte boundaries: forks start on blocks, nodes
// at multiples of the node size, and neither is below 512 bytes.
constexpr std::uint64_t kNodeAlignment = 512;
constexpr std::uint64_t kSweepPiece = std::uint64_t{1} << 20;
constexpr std::uint32_t kNodeSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr std::uint32_t kBlockSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr std::uint32_t kUsualBlockSize = 4096;
// Leaf nodes kept before the node size is known: a catalog of this many
// nodes would be tens of gigabytes.
constexpr std::size_t kMaxFound = std::size_t{1} << 22;

// Whether the bytes at `node` can start a leaf node of `size` bytes: kind
// leaf, height 1, record 0 right after the descriptor, and offsets that
// rise through the node for every record it claims.
bool leafOfSize(Bytes node, std::uint32_t size) {
    if (node.size() < size) return false;
    const Bytes n = node.first(size);
    if (be16(n, size - 2) != kNodeDescriptorBytes) return false;
    const NodeDescriptor d = decodeNodeDescriptor(n);
    return d.numRecords == 0 || nodeRecords(n).size() == d.numRecords;
}

bool leafDescriptor(Bytes node) { return u8(node, 8) == 0xFF && u8(node, 9) == 1; }

}  // namespace

bool HFSP::scanForLeafNodes() {
    // What survives of the header gives the block and node sizes; the
    // sweep does not need it.
    if (readVolumeHeader()) {
        readOverflowTree();
        if (catalog.open(specialFork(header->catalogFile, kCatalogFileId))) nodeBytes = catalog.nodeSize();
        readAttributes();
        readAllocationFile();
        journalBytes = journalArea();
    } else {
        noteScan("no volume header could be read: the block and node sizes are worked out from the nodes found");
    }
    const std::uint64_t reach = header ? std::min(window.reach(), header->volumeBytes()) : window.reach();
    ctx.progress.setStatus("searching the volume for catalog nodes....");
    ctx.progress.setRange(0, 1000);

    // Leaf nodes by their position; where the node size is not known yet,
    // each with the smallest size it holds together at.
    struct Found {
        std::uint64_t at = 0;
        std::uint32_t size = 0;
    };
    std::vector<Found> found;
    std::map<std::uint32_t, std::uint64_t> votes;
    std::vector<std::uint8_t> piece;
    bool stopped = false;
    for (std::uint64_t start = 0; start < reach && !stopped; start += kSweepPiece) {
        if (control.pollAndTake()) {
            stopped = true;
            break;
        }
        ctx.progress.setPosition(static_cast<std::int64_t>(start * 1000 / reach));
        piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kSweepPiece + kMaxNodeSize, reach - start)), 0);
        window.readAt(start, piece);
        const Bytes bytes(piece);
        for (std::uint64_t k = 0; k < kSweepPiece && k + kMinNodeSize <= bytes.size(); k += kNodeAlignment) {
            const Bytes node = bytes.subspan(static_cast<std::size_t>(k));
            if (!leafDescriptor(node)) continue;
            if (nodeBytes) {
                if (leafOfSize(node, nodeBytes)) takeSweptNode(node.first(nodeBytes), start + k);
                continue;
            }
            if (be16(node, 10) == 0) continue;  // an empty node says nothing of the size
            if (found.size() >= kMaxFound) continue;
            for (const std::uint32_t size : kNodeSizes) {
                if (!leafOfSize(node, size)) continue;
                found.push_back({start + k, size});
                ++votes[size];
                break;
            }
        }
    }
    if (!nodeBytes) {
        if (votes.empty()) {
            warnScan("no catalog leaf node was found on the volume");
            return !stopped && header.has_value();
        }
        // The size most nodes hold together at is the tree's; nodes of
        // another size are taken again at this one.
        nodeBytes = std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        noteScan("catalog nodes of " + std::to_string(nodeBytes) + " bytes were found without the volume header");
    }
    // Nodes found before the size was known are read again at that size;
    // a node that holds together only at a smaller one is another tree's
    // (the extents tree's nodes are often smaller) and is taken at its own.
    std::vector<std::uint8_t> node;
    for (const Found& f : found) {
        if (control.pollAndTake()) break;
        node.assign(nodeBytes, 0);
        window.readAt(f.at, node);
        if (!leafOfSize(node, nodeBytes)) {
            node.assign(f.size, 0);
            window.readAt(f.at, node);
        }
        takeSweptNode(node, f.at);
    }
    if (!blockBytes) {
        blockBytes = inferBlockSize();
        noteScan("allocation blocks of " + std::to_string(blockBytes) + " bytes were worked out from the files' sizes");
    }
    ctx.progress.setPosition(1000);
    return true;
}

void HFSP::takeSweptNode(Bytes node, std::uint64_t at) {
    // A copy the journal holds is older than the node it copies.
    if (journalBytes && at >= journalBytes->first && at < journalBytes->end()) {
        takeOlderNode(node);
        return;
    }
    const NodeDescriptor d = decodeNodeDescriptor(node);
    const auto records = nodeRecords(node);
    const std::uint64_t order = at;  // the node's position keeps records apart
    std::size_t catalogRecords = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Bytes r = node.subspan(records[i].offset, records[i].length);
        // Catalog keys are exactly as long as their names; overflow keys
        // are ten bytes and attribute keys longer than their names.
        if (const auto record = decodeLooseCatalogRecord(r)) {
            ++catalogRecords;
            if (record->isThread()) addThread(*record, Source::live);
            else addRecord(*record, Source::live, order + i);
        } else if (const auto extents = decodeOverflowRecord(r)) {
            overflow.add(*extents, true);
        } else if (auto attribute = decodeAttributeRecord(r)) {
            takeAttribute(std::move(*attribute));
        }
    }
    if (catalogRecords == 0 && d.numRecords > 0) return;  // another tree's node
    const std::size_t from = records.empty() ? kNodeDescriptorBytes : records.back().offset + records.back().length;
    const std::size_t to = node.size() - 2 * (std::size_t{d.numRecords} + 1);
    if (to > from) takeStaleRecords(node.subspan(from, to - from), order + 0x8000, d.numRecords ? Source::nodeSlack : Source::freeNode);
}

std::uint32_t HFSP::inferBlockSize() const {
    // A file holds as many blocks as its length needs: of the block sizes
    // a formatter offers, the one most files agree with is the volume's.
    std::array<std::uint64_t, std::size(kBlockSizes)> agree{};
    for (const HfsCatalogEntry& e : catalogEntries) {
        const ForkData& fork = e.record.dataFork;
        if (!e.record.isFile() || fork.logicalSize == 0 || fork.totalBlocks == 0) continue;
        for (std::size_t i = 0; i < std::size(kBlockSizes); ++i) {
            const std::uint64_t needed = (fork.logicalSize + kBlockSizes[i] - 1) / kBlockSizes[i];
            if (needed == fork.totalBlocks) ++agree[i];
        }
    }
    std::size_t best = 3;  // 4096, when nothing tells the sizes apart
    for (std::size_t i = 0; i < std::size(kBlockSizes); ++i)
        if (agree[i] > agree[best]) best = i;
    static_assert(kBlockSizes[3] == kUsualBlockSize);
    return kBlockSizes[best];
}

}  // namespace vantor
