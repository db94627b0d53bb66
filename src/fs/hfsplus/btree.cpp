// HFS+ B-tree nodes (btree.h).
#include "fs/hfsplus/btree.h"

namespace vantor::hfsplus {

NodeDescriptor decodeNodeDescriptor(Bytes node) {
    NodeDescriptor d;
    d.forwardLink = be32(node, 0x00);
    d.backwardLink = be32(node, 0x04);
    d.kind = static_cast<std::int8_t>(u8(node, 0x08));
    d.height = u8(node, 0x09);
    d.numRecords = be16(node, 0x0A);
    return d;
}

std::optional<HeaderRecord> decodeHeaderNode(Bytes node) {
    if (node.size() < kNodeDescriptorBytes + 106) return std::nullopt;
    if (decodeNodeDescriptor(node).kind != static_cast<std::int8_t>(NodeKind::header)) return std::nullopt;
    const Bytes r = node.subspan(kNodeDescriptorBytes);
    HeaderRecord h;
    h.treeDepth = be16(r, 0x00);
    h.rootNode = be32(r, 0x02);
    h.leafRecords = be32(r, 0x06);
    h.firstLeafNode = be32(r, 0x0A);
    h.lastLeafNode = be32(r, 0x0E);
    h.nodeSize = be16(r, 0x12);
    h.maxKeyLength = be16(r, 0x14);
    h.totalNodes = be32(r, 0x16);
    h.freeNodes = be32(r, 0x1A);
    h.keyCompareType = u8(r, 0x25);
    h.attributes = be32(r, 0x26);
    if (h.nodeSize < kMinNodeSize || h.nodeSize > kMaxNodeSize || (h.nodeSize & (h.nodeSize - 1)) != 0)
        return std::nullopt;
    return h;
}

std::vector<RecordSpan> nodeRecords(Bytes node) {
    std::vector<RecordSpan> records;
    const std::size_t size = node.size();
    const std::uint16_t count = decodeNodeDescriptor(node).numRecords;
    // The offset table holds count + 1 entries (the last is where free space
    // starts), two bytes each, from the node's end backwards.
    if (size < kNodeDescriptorBytes || (std::size_t{count} + 1) * 2 > size - kNodeDescriptorBytes) return records;
    const std::size_t tableStart = size - (std::size_t{count} + 1) * 2;
    const auto offsetOf = [&](std::size_t i) { return be16(node, size - 2 * (i + 1)); };
    std::size_t previous = kNodeDescriptorBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = offsetOf(i), to = offsetOf(i + 1);
        if (from < previous || to < from || to > tableStart || (from & 1) != 0) break;
        records.push_back({static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to - from)});
        previous = to;
    }
    return records;
}

}  // namespace vantor::hfsplus
