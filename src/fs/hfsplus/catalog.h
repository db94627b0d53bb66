#pragma once
// HFS+ catalog and extents-overflow records: the keys, the folder, file and
// thread records, and the overflow extents, each decoded in one place from a
// leaf record's bytes and refused when any part lies outside them. Dates are
// seconds since 1904-01-01 UTC. Big-endian.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/texts.h"
#include "formats/hfsplus_header.h"

namespace vantor::hfsplus {

inline constexpr std::uint32_t kRootParentId = 1;  // the root folder's parent
inline constexpr std::uint32_t kRootFolderId = 2;
inline constexpr std::uint32_t kExtentsFileId = 3;
inline constexpr std::uint32_t kCatalogFileId = 4;
inline constexpr std::uint8_t kDataFork = 0x00;
inline constexpr std::uint8_t kResourceFork = 0xFF;

enum class RecordType : std::int16_t { folder = 1, file = 2, folderThread = 3, fileThread = 4 };

struct CatalogRecord {
    // The key: the parent folder and the name (UTF-16, as stored).
    std::uint32_t parentId = 0;
    std::u16string name;
    RecordType type = RecordType::folder;
    // Folder and file records.
    std::uint32_t id = 0;  // folderID or fileID
    std::uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0;
    std::uint16_t fileMode = 0;
    std::uint32_t valence = 0;  // folders: items inside
    ForkData dataFork, resourceFork;  // files
    // Thread records: the parent and name of the folder or file `parentId`
    // of the key names (the key's own name is empty).
    std::uint32_t threadParentId = 0;
    std::u16string threadName;

    bool isFolder() const { return type == RecordType::folder; }
    bool isFile() const { return type == RecordType::file; }
    bool isThread() const { return type == RecordType::folderThread || type == RecordType::fileThread; }
};

// A catalog leaf record, or nullopt when it is not whole.
std::optional<CatalogRecord> decodeCatalogRecord(Bytes record);

// An extents-overflow leaf record: eight more extents of a fork, from the
// allocation block `startBlock` of the fork on.
struct OverflowRecord {
    std::uint8_t forkType = 0;
    std::uint32_t fileId = 0;
    std::uint32_t startBlock = 0;  // in blocks from the fork's start
    ExtentRecord extents{};
};
std::optional<OverflowRecord> decodeOverflowRecord(Bytes record);

// An HFS+ date as a time; nullopt for 0 (no date).
std::optional<Timestamp> hfsTime(std::uint32_t seconds);

}  // namespace vantor::hfsplus
