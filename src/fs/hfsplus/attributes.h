#pragma once
// HFS+ extended attributes as the attributes B-tree keeps them, and the one
// this reader needs: "com.apple.decmpfs", which holds a compressed file's
// header (and, for small files, its data). Big-endian records; the decmpfs
// header inside is little-endian.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "formats/hfsplus_header.h"

namespace vantor::hfsplus {

struct AttributeRecord {
    std::uint32_t fileId = 0;
    std::uint32_t startBlock = 0;  // of an extents record: the first attribute-fork block it maps
    std::u16string name;
    enum class Kind : std::uint32_t { inlineData = 0x10, forkData = 0x20, extents = 0x30 } kind = Kind::inlineData;
    std::vector<std::uint8_t> data;  // inline data
    ForkData fork;                   // fork data
    ExtentRecord extents{};          // extents
};
// An attributes leaf record, or nullopt when it is not whole.
std::optional<AttributeRecord> decodeAttributeRecord(Bytes record);

inline constexpr char16_t kDecmpfsName[] = u"com.apple.decmpfs";

// The decmpfs header: how the file was compressed and how long it is.
struct DecmpfsHeader {
    std::uint32_t compressionType = 0;
    std::uint64_t uncompressedSize = 0;
    static constexpr std::size_t kBytes = 16;
    // Where the compressed data lies.
    bool inAttribute() const { return compressionType == 1 || compressionType == 3 || compressionType == 7 ||
                                      compressionType == 9 || compressionType == 11; }
    bool inResourceFork() const { return compressionType == 4 || compressionType == 8 || compressionType == 10 ||
                                         compressionType == 12; }
    bool zlib() const { return compressionType == 3 || compressionType == 4; }
    bool stored() const { return compressionType == 1; }  // the bytes as they are, after the header
};
// The header at the start of the attribute's data, or nullopt without the "fpmc" magic.
std::optional<DecmpfsHeader> decodeDecmpfsHeader(Bytes attribute);

// The blocks of a file compressed into its resource fork (types 4 and the
// like): where each compressed 64 KiB block lies in the fork.
struct CompressedBlock {
    std::uint64_t offset = 0;  // in the resource fork
    std::uint32_t length = 0;
};
// From the first bytes of the resource fork (its header and the block
// table); nullopt when the table does not fit the fork of `forkBytes` or
// holds more blocks than `uncompressedSize` needs.
std::optional<std::vector<CompressedBlock>> decodeResourceBlockTable(Bytes forkStart, std::uint64_t forkBytes,
                                                                     std::uint64_t uncompressedSize);
inline constexpr std::uint64_t kCompressedBlockBytes = 65536;

}  // namespace vantor::hfsplus
