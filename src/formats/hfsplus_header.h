#pragma once
// The HFS+ and HFSX volume header (1024 bytes into the volume): one decoder,
// used to recognise a volume and by the HFS+ reader alike. Big-endian.
#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace vantor::hfsplus {

inline constexpr std::uint64_t kHeaderOffset = 1024;
inline constexpr std::size_t kExtentsPerRecord = 8;

// A run of allocation blocks.
struct Extent {
    std::uint32_t startBlock = 0;
    std::uint32_t blockCount = 0;
    bool operator==(const Extent&) const = default;
};
using ExtentRecord = std::array<Extent, kExtentsPerRecord>;

// Where a fork's bytes lie: its first eight extents (the rest, if any, in
// the extents-overflow file). 80 bytes.
struct ForkData {
    std::uint64_t logicalSize = 0;  // 0x00
    // 0x08 clump size
    std::uint32_t totalBlocks = 0;  // 0x0C
    ExtentRecord extents{};         // 0x10, eight (startBlock, blockCount) pairs
};
inline constexpr std::size_t kForkDataBytes = 80;
ForkData decodeForkData(Bytes fork);
ExtentRecord decodeExtentRecord(Bytes extents);

struct VolumeHeader {
    std::uint16_t signature = 0;   // 0x00 "H+" (version 4) or "HX" (version 5, case-sensitive names)
    std::uint16_t version = 0;     // 0x02
    std::uint32_t attributes = 0;  // 0x04
    // 0x08 last mounted version
    std::uint32_t journalInfoBlock = 0;  // 0x0C
    std::uint32_t createDate = 0;        // 0x10, local time (the others are UTC)
    std::uint32_t modifyDate = 0;        // 0x14
    // 0x18 backup date, 0x1C checked date
    std::uint32_t fileCount = 0;         // 0x20
    std::uint32_t folderCount = 0;       // 0x24
    std::uint32_t blockSize = 0;   // 0x28
    std::uint32_t totalBlocks = 0; // 0x2C
    std::uint32_t freeBlocks = 0;  // 0x30
    // 0x34 next allocation, 0x38 clump sizes, 0x40 next catalog ID, 0x44 write count,
    // 0x48 encodings bitmap, 0x50 Finder info
    ForkData allocationFile;  // 0x70
    ForkData extentsFile;     // 0xC0
    ForkData catalogFile;     // 0x110
    ForkData attributesFile;  // 0x160
    ForkData startupFile;     // 0x1B0

    bool caseSensitive() const { return signature == 0x4858; }
    bool journaled() const { return (attributes & 0x2000) != 0; }
    std::uint64_t volumeBytes() const { return std::uint64_t{blockSize} * totalBlocks; }
};

std::optional<VolumeHeader> decodeVolumeHeader(Bytes header);

// B-tree nodes (catalog, extents overflow, attributes): the descriptor every
// node starts with, and node 0's header record, which says what the tree is.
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


}  // namespace vantor::hfsplus
