// The HFS+ volume header's decoder (hfsplus_header.h).
#include "formats/hfsplus_header.h"

namespace vantor::hfsplus {

ExtentRecord decodeExtentRecord(Bytes b) {
    ExtentRecord r{};
    // Extent i takes 8 bytes at offset 8 * i: the big-endian start block, then the big-endian
    // block count.
    for (std::size_t i = 0; i < kExtentsPerRecord; ++i) r[i] = {be32(b, 8 * i), be32(b, 8 * i + 4)};
    return r;
}

ForkData decodeForkData(Bytes b) {
    ForkData f;
    f.logicalSize = be64(b, 0x00);
    f.totalBlocks = be32(b, 0x0C);
    // The extents are decoded only when bytes lie beyond 0x10; otherwise all eight stay zero.
    if (b.size() > 0x10) f.extents = decodeExtentRecord(b.subspan(0x10));
    return f;
}

std::optional<VolumeHeader> decodeVolumeHeader(Bytes b) {
    if (b.size() < 512) return std::nullopt;
    VolumeHeader h;
    h.signature = be16(b, 0x00);
    h.version = be16(b, 0x02);
    h.attributes = be32(b, 0x04);
    h.journalInfoBlock = be32(b, 0x0C);
    h.createDate = be32(b, 0x10);
    h.modifyDate = be32(b, 0x14);
    h.fileCount = be32(b, 0x20);
    h.folderCount = be32(b, 0x24);
    h.blockSize = be32(b, 0x28);
    h.totalBlocks = be32(b, 0x2C);
    h.freeBlocks = be32(b, 0x30);
    // The five 80-byte forks run from 0x70 up to 0x200, so the last one ends exactly at the 512
    // bytes checked above.
    h.allocationFile = decodeForkData(b.subspan(0x70, kForkDataBytes));
    h.extentsFile = decodeForkData(b.subspan(0xC0, kForkDataBytes));
    h.catalogFile = decodeForkData(b.subspan(0x110, kForkDataBytes));
    h.attributesFile = decodeForkData(b.subspan(0x160, kForkDataBytes));
    h.startupFile = decodeForkData(b.subspan(0x1B0, kForkDataBytes));
    // Every field is decoded before the signature test; that is possible only because the size was
    // checked first.
    const bool plus = h.signature == 0x482B && h.version == 4;
    const bool x = h.signature == 0x4858 && h.version == 5;
    if (!plus && !x) return std::nullopt;
    if (h.blockSize < 512 || !isPowerOfTwo(h.blockSize)) return std::nullopt;
    // From 1 MiB to 20 TiB: a sweep meets stray "H+" bytes far more often
    // than volumes outside that range.
    const std::uint64_t megabytes = h.volumeBytes() >> 20;
    if (megabytes < 1 || megabytes > 20971519) return std::nullopt;
    return h;
}

NodeDescriptor decodeNodeDescriptor(Bytes node) {
    NodeDescriptor d;
    d.forwardLink = be32(node, 0x00);
    d.backwardLink = be32(node, 0x04);
    // The kind is read as signed, so a byte of 0xFF becomes -1, a leaf.
    d.kind = static_cast<std::int8_t>(u8(node, 0x08));
    d.height = u8(node, 0x09);
    d.numRecords = be16(node, 0x0A);
    return d;
}

std::optional<HeaderRecord> decodeHeaderNode(Bytes node) {
    // The 106-byte header record after the 14-byte descriptor covers every field read below; the
    // last one ends at 0x2A.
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
    // n & (n - 1) is zero only for powers of two: 4096 passes, while 6144 leaves 4096 and is
    // rejected.
    if (h.nodeSize < kMinNodeSize || h.nodeSize > kMaxNodeSize || (h.nodeSize & (h.nodeSize - 1)) != 0)
        return std::nullopt;
    return h;
}

}  // namespace vantor::hfsplus
