// HFS+ B-tree nodes (btree.h).
#include "fs/hfsplus/btree.h"

namespace vantor::hfsplus {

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
