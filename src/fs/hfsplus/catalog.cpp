// HFS+ catalog and extents-overflow records (catalog.h).
#include "fs/hfsplus/catalog.h"

namespace vantor::hfsplus {

namespace {

// Decodes catalog and extents-overflow leaf records from raw bytes. The catalog key (length,
// parent ID, name) is read first, and the record type at the next even offset chooses the
// folder/file layout or the thread layout. decodeLooseCatalogRecord runs the same decoder on bytes
// that are not known to start a record, and adds checks on the key and the IDs.
// decodeOverflowRecord reads a fixed-length key followed by one extent record. hfsTime converts
// HFS+ seconds to a Unix-based time.
constexpr std::size_t kMinKeyLength = 6;      // parent ID and name length, no characters
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kFolderRecordBytes = 88;
constexpr std::size_t kFileRecordBytes = 248;
constexpr std::size_t kThreadRecordBytes = 10;  // before the name's characters
constexpr std::size_t kOverflowKeyLength = 10;
constexpr std::int64_t kSecondsFrom1904To1970 = 2082844800;

// The name at `at`: a length, then that many UTF-16 characters; nullopt
// when it is longer than a name may be or does not fit.
std::optional<std::u16string> unicodeAt(Bytes b, std::size_t at) {
    const std::size_t length = be16(b, at);
    // For example, a three-character name at offset 6 needs 6 + 2 + 6 = 14 bytes, and 256
    // characters are refused whatever the buffer holds.
    if (length > kMaxNameLength || at + 2 + 2 * length > b.size()) return std::nullopt;
    std::u16string name;
    name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(be16(b, at + 2 + 2 * i)));
    return name;
}

}  // namespace

std::optional<CatalogRecord> decodeCatalogRecord(Bytes b) {
    const std::size_t keyLength = be16(b, 0);
    if (keyLength < kMinKeyLength || 2 + keyLength > b.size()) return std::nullopt;
    CatalogRecord r;
    r.parentId = be32(b, 2);
    // The name is read from the key's bytes only, so a name that claims more characters than the
    // key holds fails instead of running into the record's data.
    const auto name = unicodeAt(b.subspan(0, 2 + keyLength), 6);
    if (!name) return std::nullopt;
    r.name = *name;
    // The record's data follows the key, on an even offset.
    const std::size_t at = (2 + keyLength + 1) & ~std::size_t{1};
    // The two-byte record type must fit before anything else is read.
    if (at + 2 > b.size()) return std::nullopt;
    const Bytes d = b.subspan(at);
    const auto type = static_cast<std::int16_t>(be16(d, 0));
    switch (type) {
        case static_cast<std::int16_t>(RecordType::folder):
        case static_cast<std::int16_t>(RecordType::file): {
            const bool file = type == static_cast<std::int16_t>(RecordType::file);
            if (d.size() < (file ? kFileRecordBytes : kFolderRecordBytes)) return std::nullopt;
            r.type = static_cast<RecordType>(type);
            r.flags = be16(d, 2);
            // Only folders keep a count of the items inside; for files this field stays 0.
            r.valence = file ? 0 : be32(d, 4);
            r.id = be32(d, 8);
            r.createDate = be32(d, 12);
            r.contentModDate = be32(d, 16);
            r.attributeModDate = be32(d, 20);
            r.accessDate = be32(d, 24);
            // 0x1C backup date, 0x20 owner and 0x24 group IDs, 0x28 admin flags
            r.ownerFlags = u8(d, 41);
            r.fileMode = be16(d, 42);
            r.special = be32(d, 44);
            r.fileType = be32(d, 48);  // Finder info, for folders their window
            r.creator = be32(d, 52);
            // The total covers the key, its padding and the fixed record size, so a caller can
            // step past the record.
            r.bytes = static_cast<std::uint16_t>(at + (file ? kFileRecordBytes : kFolderRecordBytes));
            if (file) {
                r.dataFork = decodeForkData(d.subspan(88, kForkDataBytes));
                r.resourceFork = decodeForkData(d.subspan(168, kForkDataBytes));
            }
            return r;
        }
        case static_cast<std::int16_t>(RecordType::folderThread):
        case static_cast<std::int16_t>(RecordType::fileThread): {
            if (d.size() < kThreadRecordBytes) return std::nullopt;
            r.type = static_cast<RecordType>(type);
            r.threadParentId = be32(d, 4);
            // The thread's name follows the type, two reserved bytes and the parent ID, and it
            // must fit inside the data.
            const auto threadName = unicodeAt(d, 8);
            if (!threadName) return std::nullopt;
            r.threadName = *threadName;
            // With keyLength 6 the data is at 8, so a five-character name gives 8 + 10 + 10 = 28
            // bytes.
            r.bytes = static_cast<std::uint16_t>(at + kThreadRecordBytes + 2 * r.threadName.size());
            return r;
        }
        default: return std::nullopt;
    }
}

std::optional<CatalogRecord> decodeLooseCatalogRecord(Bytes b) {
    const std::size_t keyLength = be16(b, 0);
    // The key must be exactly as long as its name: a four-character name needs keyLength 6 + 8 =
    // 14.
    if (keyLength != kMinKeyLength + 2 * std::size_t{be16(b, 6)}) return std::nullopt;
    auto r = decodeCatalogRecord(b);
    if (!r) return std::nullopt;
    const auto hasNul = [](const std::u16string& s) { return s.find(u'\0') != std::u16string::npos; };
    if (r->isThread()) {
        // A thread's key names the item by its ID alone.
        if (!r->name.empty() || r->threadName.empty() || r->parentId < kRootFolderId) return std::nullopt;
        // A NUL in the name is accepted only for items directly in the root folder.
        if (hasNul(r->threadName) && r->threadParentId != kRootFolderId) return std::nullopt;
        return r;
    }
    // A folder or file needs a name, an ID of at least the root's, and some parent.
    if (r->name.empty() || r->id < kRootFolderId || r->parentId == 0) return std::nullopt;
    if (hasNul(r->name) && r->parentId != kRootFolderId) return std::nullopt;
    return r;
}

std::optional<OverflowRecord> decodeOverflowRecord(Bytes b) {
    // The key must be exactly 10 bytes long, and the record must hold all the extents after the 12
    // bytes of key.
    if (be16(b, 0) != kOverflowKeyLength || b.size() < 2 + kOverflowKeyLength + 8 * kExtentsPerRecord)
        return std::nullopt;
    OverflowRecord r;
    r.forkType = u8(b, 2);
    r.fileId = be32(b, 4);
    r.startBlock = be32(b, 8);
    r.extents = decodeExtentRecord(b.subspan(2 + kOverflowKeyLength));
    return r;
}

std::optional<Timestamp> hfsTime(std::uint32_t seconds) {
    if (seconds == 0) return std::nullopt;
    // Subtracting the offset shifts the epoch: 2082844800 becomes Unix time 0, and smaller values
    // become times before 1970.
    return fromUnix(static_cast<std::int64_t>(seconds) - kSecondsFrom1904To1970);
}

}  // namespace vantor::hfsplus
