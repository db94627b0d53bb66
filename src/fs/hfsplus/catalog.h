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

inline constexpr std::uint32_t kFirstUserId = 16;  // lower IDs are the volume's own files
inline constexpr std::uint32_t kHardLinkType = 0x686C6E6B;     // 'hlnk'
inline constexpr std::uint32_t kHardLinkCreator = 0x6866732B;  // 'hfs+'
inline constexpr std::uint32_t kFolderLinkType = 0x66647270;   // 'fdrp'
inline constexpr std::uint32_t kFolderLinkCreator = 0x4D414353;  // 'MACS'
inline constexpr std::uint8_t kCompressedFlag = 0x20;          // UF_COMPRESSED

enum class RecordType : std::int16_t { folder = 1, file = 2, folderThread = 3, fileThread = 4 };

struct CatalogRecord {
    // The key: the parent folder and the name (UTF-16, as stored).
    std::uint32_t parentId = 0;
    std::u16string name;
    RecordType type = RecordType::folder;
    std::uint16_t bytes = 0;  // how much of the buffer the key and record take
    // Folder and file records.
    std::uint32_t id = 0;  // folderID or fileID
    std::uint16_t flags = 0;  // kHFSHasAttributes and the like
    std::uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0;
    std::uint8_t ownerFlags = 0;  // BSD flags: 0x20 compressed (decmpfs)
    std::uint16_t fileMode = 0;
    // The BSD "special" word: a hard link's indirect node number, a
    // device's number, or an indirect node's link count.
    std::uint32_t special = 0;
    std::uint32_t fileType = 0, creator = 0;  // Finder info: 'hlnk'/'hfs+' for a hard link
    std::uint32_t valence = 0;  // folders: items inside
    ForkData dataFork, resourceFork;  // files
    // Thread records: the parent and name of the folder or file `parentId`
    // of the key names (the key's own name is empty).
    std::uint32_t threadParentId = 0;
    std::u16string threadName;

    bool isFolder() const { return type == RecordType::folder; }
    bool isFile() const { return type == RecordType::file; }
    bool isThread() const { return type == RecordType::folderThread || type == RecordType::fileThread; }
    // A file record that stands for another file's content (iNode<special>
    // in the private folder) or, for 'fdrp', another folder (dir_<special>).
    bool isFileHardLink() const { return isFile() && fileType == kHardLinkType && creator == kHardLinkCreator; }
    bool isFolderHardLink() const { return isFile() && fileType == kFolderLinkType && creator == kFolderLinkCreator; }
    bool isCompressed() const { return isFile() && (ownerFlags & kCompressedFlag) != 0; }
};

// A catalog leaf record, or nullopt when it is not whole.
std::optional<CatalogRecord> decodeCatalogRecord(Bytes record);
// The same for bytes that are not known to start a record (node free space,
// free nodes, a sweep): the key must be exactly as long as its name needs,
// as every writer makes leaf keys, and the name free of NUL but for the
// private folders' names.
std::optional<CatalogRecord> decodeLooseCatalogRecord(Bytes bytes);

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
