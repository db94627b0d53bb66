// HFS+ catalog and extents-overflow records (catalog.h).
#include "fs/hfsplus/catalog.h"

namespace vantor::hfsplus {

namespace {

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
    const auto name = unicodeAt(b.subspan(0, 2 + keyLength), 6);
    if (!name) return std::nullopt;
    r.name = *name;
    // The record's data follows the key, on an even offset.
    const std::size_t at = (2 + keyLength + 1) & ~std::size_t{1};
    if (at + 2 > b.size()) return std::nullopt;
    const Bytes d = b.subspan(at);
    const auto type = static_cast<std::int16_t>(be16(d, 0));
    switch (type) {
        case static_cast<std::int16_t>(RecordType::folder):
        case static_cast<std::int16_t>(RecordType::file): {
            const bool file = type == static_cast<std::int16_t>(RecordType::file);
            if (d.size() < (file ? kFileRecordBytes : kFolderRecordBytes)) return std::nullopt;
            r.type = static_cast<RecordType>(type);
            r.valence = file ? 0 : be32(d, 4);
            r.id = be32(d, 8);
            r.createDate = be32(d, 12);
            r.contentModDate = be32(d, 16);
            r.attributeModDate = be32(d, 20);
            r.accessDate = be32(d, 24);
            r.fileMode = be16(d, 42);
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
            const auto threadName = unicodeAt(d, 8);
            if (!threadName) return std::nullopt;
            r.threadName = *threadName;
            return r;
        }
        default: return std::nullopt;
    }
}

std::optional<OverflowRecord> decodeOverflowRecord(Bytes b) {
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
    return fromUnix(static_cast<std::int64_t>(seconds) - kSecondsFrom1904To1970);
}

}  // namespace vantor::hfsplus
