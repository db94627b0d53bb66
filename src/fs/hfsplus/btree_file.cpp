// A B-tree file read through its fork (btree_file.h).
#include "fs/hfsplus/btree_file.h"

#include <algorithm>

namespace vantor::hfsplus {

namespace {

// Nodes are read in pieces of about this size.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;
constexpr std::size_t kMapRecord = 2;  // of the header node: header, user data, map

}  // namespace

bool BTreeFile::open(ForkReader fork) {
    reader = std::move(fork);
    // The header record sits in the first 512 bytes of node 0, whatever the node size.
    std::vector<std::uint8_t> first(512);
    if (reader.readAt(0, first) == 0) return false;
    const auto h = decodeHeaderNode(first);
    if (!h) return false;
    head = *h;
    nodes = static_cast<std::uint32_t>(std::min<std::uint64_t>(head.totalNodes, reader.allocatedBytes() / head.nodeSize));
    if (nodes == 0) return false;
    readMap();
    return true;
}

bool BTreeFile::readNode(std::uint32_t n, std::vector<std::uint8_t>& node, std::vector<ByteRange>* unreadable) const {
    node.assign(head.nodeSize, 0);
    if (n >= nodes) return false;
    return reader.readAt(std::uint64_t{n} * head.nodeSize, node, unreadable) > 0;
}

void BTreeFile::readMap() {
    map.clear();
    const std::size_t wanted = (std::size_t{nodes} + 7) / 8;
    std::vector<std::uint8_t> node;
    if (!readNode(0, node)) return;
    const auto records = nodeRecords(node);
    if (records.size() <= kMapRecord) return;
    const auto appendBits = [&](Bytes bits) {
        map.insert(map.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(std::min(bits.size(), wanted - map.size())));
    };
    appendBits(Bytes(node).subspan(records[kMapRecord].offset, records[kMapRecord].length));
    // Larger trees continue the map in map nodes, chained from the header node.
    std::uint32_t next = decodeNodeDescriptor(node).forwardLink;
    for (std::uint32_t hops = 0; map.size() < wanted && next != 0 && hops < nodes; ++hops) {
        if (!readNode(next, node)) break;
        const NodeDescriptor d = decodeNodeDescriptor(node);
        const auto mapRecords = nodeRecords(node);
        if (d.kind != static_cast<std::int8_t>(NodeKind::map) || mapRecords.empty()) break;
        appendBits(Bytes(node).subspan(mapRecords[0].offset, mapRecords[0].length));
        next = d.forwardLink;
    }
    // Node 0 is always in use; a map that says otherwise is not one.
    if (map.empty() || (map[0] & 0x80) == 0) map.clear();
}

bool BTreeFile::nodeInUse(std::uint32_t n) const {
    if (map.empty()) return true;
    if (n / 8 >= map.size()) return false;  // past what the map covers: never handed out
    return (map[n / 8] >> (7 - n % 8)) & 1;
}

bool BTreeFile::forEachNode(WorkerControl& control, const NodeVisitor& visit) const {
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, kPieceBytes / head.nodeSize);
    std::vector<std::uint8_t> piece;
    std::vector<ByteRange> unreadable;
    for (std::uint64_t first = 1; first < nodes; first += perPiece) {
        if (control.poll()) return false;
        const std::uint64_t count = std::min<std::uint64_t>(perPiece, nodes - first);
        piece.assign(static_cast<std::size_t>(count * head.nodeSize), 0);
        unreadable.clear();
        reader.readAt(first * head.nodeSize, piece, &unreadable);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t from = k * head.nodeSize, to = from + head.nodeSize;
            const bool damaged = std::any_of(unreadable.begin(), unreadable.end(),
                                             [&](const ByteRange& r) { return r.first < to && r.end() > from; });
            visit(static_cast<std::uint32_t>(first + k), Bytes(piece).subspan(static_cast<std::size_t>(from), head.nodeSize),
                  damaged);
        }
    }
    return true;
}

}  // namespace vantor::hfsplus
