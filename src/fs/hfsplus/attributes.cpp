// Attribute records and the decmpfs structures (attributes.h).
#include "fs/hfsplus/attributes.h"

namespace vantor::hfsplus {

namespace {

// Decodes attributes-tree leaf records, the decmpfs header and a compressed resource fork's block
// table from raw bytes, refusing any field that would lie outside the buffer.
// decodeAttributeRecord reads the key and then switches on the data's record type, filling only
// the members of AttributeRecord that match that kind. decodeDecmpfsHeader reads the little-endian
// header at the start of an attribute's data. decodeResourceBlockTable turns the table into fork
// offsets, checking the block count against the uncompressed size and each block against the
// fork's length. The three decoders share no state.
constexpr std::size_t kMinAttributeKeyLength = 12;  // pad, file ID, start block, name length
constexpr std::size_t kMaxAttributeNameLength = 127;
constexpr std::size_t kInlineHeaderBytes = 16;      // record type, reserved, size
constexpr std::uint32_t kDecmpfsMagic = 0x636D7066;  // "fpmc" read little-endian
// The resource fork of a compressed file: a resource header whose data
// starts at 0x100; the data's length (big-endian), then the block table
// (little-endian), whose offsets count from the table's start.
constexpr std::size_t kResourceDataOffset = 0x100;
constexpr std::size_t kBlockTableOffset = kResourceDataOffset + 4;

}  // namespace

std::optional<AttributeRecord> decodeAttributeRecord(Bytes b) {
    const std::size_t keyLength = be16(b, 0);
    // The two-byte length field is not counted in keyLength, so a whole key needs 2 + keyLength
    // bytes.
    if (keyLength < kMinAttributeKeyLength || 2 + keyLength > b.size()) return std::nullopt;
    AttributeRecord r;
    r.fileId = be32(b, 4);
    r.startBlock = be32(b, 8);
    const std::size_t nameLength = be16(b, 12);
    // The name must end inside the key: a one-character name needs 14 + 2 = 16 ≤ 2 + keyLength, so
    // keyLength must be at least 14.
    if (nameLength > kMaxAttributeNameLength || 14 + 2 * nameLength > 2 + keyLength) return std::nullopt;
    for (std::size_t i = 0; i < nameLength; ++i) r.name.push_back(static_cast<char16_t>(be16(b, 14 + 2 * i)));
    // The data starts on an even offset after the key: keyLength 13 gives 16, and keyLength 14
    // gives 17 rounded down to 16.
    const std::size_t at = (2 + keyLength + 1) & ~std::size_t{1};
    // When the key reaches the buffer's end, the length is 0 and the size test below refuses the
    // record.
    const auto d = slice(b, at, b.size() > at ? b.size() - at : 0);
    if (!d || d->size() < 4) return std::nullopt;
    switch (be32(*d, 0)) {
        case static_cast<std::uint32_t>(AttributeRecord::Kind::inlineData): {
            // The inline data's length is read from the header; the slice fails when that many
            // bytes do not follow the 16-byte header.
            const std::size_t size = be32(*d, 12);
            const auto data = slice(*d, kInlineHeaderBytes, size);
            if (!data) return std::nullopt;
            r.kind = AttributeRecord::Kind::inlineData;
            r.data.assign(data->begin(), data->end());
            return r;
        }
        case static_cast<std::uint32_t>(AttributeRecord::Kind::forkData): {
            const auto fork = slice(*d, 8, kForkDataBytes);
            if (!fork) return std::nullopt;
            r.kind = AttributeRecord::Kind::forkData;
            r.fork = decodeForkData(*fork);
            return r;
        }
        case static_cast<std::uint32_t>(AttributeRecord::Kind::extents): {
            // Each extent takes eight bytes, so the record is refused unless all kExtentsPerRecord
            // of them are present.
            const auto extents = slice(*d, 8, 8 * kExtentsPerRecord);
            if (!extents) return std::nullopt;
            r.kind = AttributeRecord::Kind::extents;
            r.extents = decodeExtentRecord(*extents);
            return r;
        }
        default: return std::nullopt;
    }
}

std::optional<DecmpfsHeader> decodeDecmpfsHeader(Bytes a) {
    // The size test comes before the reads, which reach up to the 64-bit size at offset 8.
    if (a.size() < DecmpfsHeader::kBytes || le32(a, 0) != kDecmpfsMagic) return std::nullopt;
    DecmpfsHeader h;
    h.compressionType = le32(a, 4);
    h.uncompressedSize = le64(a, 8);
    return h;
}

std::optional<std::vector<CompressedBlock>> decodeResourceBlockTable(Bytes b, std::uint64_t forkBytes,
                                                                     std::uint64_t uncompressedSize) {
    if (be32(b, 0) != kResourceDataOffset) return std::nullopt;
    const std::uint64_t count = le32(b, kBlockTableOffset);
    // This rounds up, so 65537 bytes need 2 blocks, and a size of 0 needs none.
    const std::uint64_t needed = (uncompressedSize + kCompressedBlockBytes - 1) / kCompressedBlockBytes;
    // One block more than needed is accepted: for 65537 bytes, a count of 2 or 3 passes.
    if (count < needed || count > needed + 1 || !fits(b, kBlockTableOffset + 4, count * 8)) return std::nullopt;
    std::vector<CompressedBlock> blocks;
    blocks.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = kBlockTableOffset + 4 + 8 * i;
        // The stored offsets count from the table's start at 0x104, so that position is added to
        // place each block in the fork.
        const CompressedBlock block{kBlockTableOffset + std::uint64_t{le32(b, at)}, le32(b, at + 4)};
        if (block.offset + block.length > forkBytes) return std::nullopt;
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace vantor::hfsplus
