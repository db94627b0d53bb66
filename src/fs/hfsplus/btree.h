#pragma once
// HFS+ B-tree nodes, as the catalog and the extents-overflow file hold them:
// the node descriptor, the header record of node 0, and the record offsets
// kept backwards from the node's end. Every offset is checked against the
// node before a record is handed out. Big-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"

namespace vantor::hfsplus {

inline constexpr std::size_t kNodeDescriptorBytes = 14;
inline constexpr std::uint32_t kMinNodeSize = 512;
inline constexpr std::uint32_t kMaxNodeSize = 32768;

enum class NodeKind : std::int8_t { leaf = -1, index = 0, header = 1, map = 2 };

struct NodeDescriptor {
    std::uint32_t forwardLink = 0;   // 0x00
    std::uint32_t backwardLink = 0;  // 0x04
    std::int8_t kind = 0;            // 0x08
    std::uint8_t height = 0;         // 0x09
    std::uint16_t numRecords = 0;    // 0x0A

    bool knownKind() const { return kind >= -1 && kind <= 2; }
    bool isLeaf() const { return kind == static_cast<std::int8_t>(NodeKind::leaf); }
    bool isIndex() const { return kind == static_cast<std::int8_t>(NodeKind::index); }
};
NodeDescriptor decodeNodeDescriptor(Bytes node);

// Record 0 of node 0.
struct HeaderRecord {
    std::uint16_t treeDepth = 0;     // 0x00
    std::uint32_t rootNode = 0;      // 0x02
    std::uint32_t leafRecords = 0;   // 0x06
    std::uint32_t firstLeafNode = 0; // 0x0A
    std::uint32_t lastLeafNode = 0;  // 0x0E
    std::uint16_t nodeSize = 0;      // 0x12
    std::uint16_t maxKeyLength = 0;  // 0x14
    std::uint32_t totalNodes = 0;    // 0x16
    std::uint32_t freeNodes = 0;     // 0x1A
    std::uint8_t keyCompareType = 0; // 0x25: 0xCF case folded, 0xBC binary (HFSX)
    std::uint32_t attributes = 0;    // 0x26
};
// The header record of a header node, or nullopt when the node is no header
// node or its node size is not a power of two from 512 to 32768.
std::optional<HeaderRecord> decodeHeaderNode(Bytes node);

// The records of a node: the byte range of each, in record order. A node
// whose offsets do not rise inside the space between the descriptor and the
// offset table gives only the records before the first bad offset.
struct RecordSpan {
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
};
std::vector<RecordSpan> nodeRecords(Bytes node);

}  // namespace vantor::hfsplus
