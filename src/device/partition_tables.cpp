// The standard scan: MBR with its chain of extended boot records, or GPT.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "core/bytes.h"
#include "core/text.h"
#include "device/Partition.h"
#include "device/VolumeWindow.h"
#include "device/boot_sector.h"
#include "formats/gpt_header.h"

namespace vantor {
namespace {

constexpr int kMaxExtendedLinks = 50;
constexpr std::uint32_t kMaxGptEntries = 1024;

struct MbrEntry {
    std::uint8_t type = 0;
    std::uint32_t start = 0;    // 0x08, relative to the table's base
    std::uint32_t sectors = 0;  // 0x0C
};

std::vector<MbrEntry> decodeMbrEntries(Bytes sector) {
    std::vector<MbrEntry> entries;
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = 446 + 16 * i;
        entries.push_back({u8(sector, at + 4), le32(sector, at + 8), le32(sector, at + 12)});
    }
    return entries;
}

// What people call the common partition types (fdisk's and gdisk's words).
std::string mbrTypeName(std::uint8_t type) {
    switch (type) {
        case 0x01: return "FAT12";
        case 0x04: case 0x06: return "FAT16";
        case 0x0E: return "FAT16 (LBA)";
        case 0x07: return "NTFS/exFAT";
        case 0x0B: return "FAT32";
        case 0x0C: return "FAT32 (LBA)";
        case 0x42: return "Windows dynamic disk";
        case 0x82: return "Linux swap";
        case 0x83: return "Linux";
        case 0x8E: return "Linux LVM";
        case 0xAF: return "Apple HFS/HFS+";
        case 0xEF: return "EFI system";
        case 0xFD: return "Linux RAID";
        default: return "";
    }
}

std::string hexByte(std::uint8_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", type);
    return text;
}

// A GPT type GUID as it is written (the first three fields little-endian).
std::string guidText(Bytes g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(g, 0), le16(g, 4),
                  le16(g, 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::string gptTypeName(const std::string& guid) {
    struct Known { const char* guid; const char* name; };
    static constexpr Known kKnown[] = {
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
        {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    };
    for (const Known& k : kKnown)
        if (guid == k.guid) return k.name;
    return "";
}

bool isExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

int lastError() { return errno ? errno : EIO; }

std::string megabytesText(std::int64_t mb, int blanks) {
    return std::to_string(mb) + std::string(blanks, ' ') + "MB";
}

// The kind an MBR type byte stands for when the partition's first sectors
// tell nothing.
FsKind kindOfMbrType(std::uint8_t type, bool inExtended) {
    switch (type) {
        case 0x04: case 0x06: case 0x0E: return FsKind::fat16;
        case 0x07: return FsKind::ntfs;
        case 0x0B: case 0x0C: return FsKind::fat32;
        case 0x42: return inExtended ? FsKind::unknown : FsKind::ntfs;
        case 0x83: return FsKind::extX;
        case 0xAF: return FsKind::hfsPlus;  // Apple HFS/HFS+
        default: return FsKind::unknown;
    }
}

}  // namespace

// A sector number whose byte offset cannot be formed names no sector.
static bool sectorAddressable(std::int64_t sector) { return sector >= 0 && sector <= INT64_MAX / 512 - 2; }

bool isExfatAt(readWriteInterface& reader, std::int64_t sector) {
    std::uint8_t b[512];
    if (!sectorAddressable(sector) || reader.readAt(static_cast<std::uint64_t>(sector) * 512, b) != sizeof b)
        return false;
    return b[0] == 0xEB && (b[1] == 0x3C || b[1] == 0x58 || b[1] == 0x76) && hasText(b, 3, "EXFA");
}

bool isHfsPlusAt(readWriteInterface& reader, std::int64_t sector) {
    std::uint8_t b[512];
    if (!sectorAddressable(sector) || reader.readAt(static_cast<std::uint64_t>(sector + 2) * 512, b) != sizeof b)
        return false;
    return b[0] == 0x48 && b[1] == 0x2B && b[2] == 0x00;
}

// Table sectors and the first sectors of volumes are read through a window
// over the whole source: a read that fails is read again sector by sector, so
// a bad sector near a table costs that sector, not the page around it.
std::size_t Partition::readTable(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return VolumeWindow(reader, 0, 0).readAt(offset, dest);
}

void Partition::addRecord(VolumeRecord record, std::string_view status) {
    if (!status.empty()) progress.setStatus(status);
    volumes.push_back(record);
    if (onFound) onFound(volumes.back());
}

int Partition::scanPartitionTables() {
    std::vector<std::uint8_t> head(1024, 0);
    const bool haveHead = readTable(0, head) == head.size();
    if (haveHead && gptFormat) return scanGpt();
    return scanMbr(haveHead);
}

void Partition::addMbrEntry(std::uint8_t type, std::int64_t start, std::uint64_t sectors, bool inExtended) {
    // The type byte names the kind unless the partition's own first sectors
    // say otherwise: a type-0x0C partition reformatted as exFAT is exFAT.
    FsKind kind = kindOfMbrType(type, inExtended);
    std::string name = type == 0x01 ? "FAT12" : std::string(fsKindName(kind));
    std::string plainName;
    std::vector<std::uint8_t> first(1536, 0);
    if (readTable(static_cast<std::uint64_t>(start) * 512, first) > 0) {
        if (auto id = identifyVolumeStart(first)) {
            kind = id->kind;
            name = id->name;
            plainName = id->plainName;
        }
    }
    std::string status;
    switch (kind) {
        case FsKind::fat16: status = "found FAT 16..."; break;
        case FsKind::fat32: status = "found FAT 32..."; break;
        case FsKind::fat64: status = "found FAT64..."; break;
        case FsKind::ntfs:
            ++ntfsCount;
            status = inExtended ? "found NTFS..." : "found NTFS " + std::to_string(ntfsCount) + "...";
            break;
        case FsKind::extX: status = inExtended ? "found extx..." : "found ext2..."; break;
        case FsKind::hfsPlus: status = "found HFS+..."; break;
        default: status = name == "FAT12" ? "" : "found UNKNOWN..."; break;
    }
    VolumeRecord r;
    r.fileSystem = name;
    r.plainName = plainName;
    r.volumeId = nextVolumeId();
    r.sizeText = megabytesText(static_cast<std::int64_t>(sectors >> 11), 3);
    r.sizeBytes = sectors * 512;
    r.startSector = start;
    r.tableType = hexByte(type);
    r.tableTypeName = mbrTypeName(type);
    addRecord(r, status);
}

int Partition::scanMbr(bool protectiveFallback) {
    std::vector<std::uint8_t> sector(1536, 0);
    if (readTable(0, std::span(sector).first(512)) != 512) return lastError();
    readTable(512, std::span(sector).subspan(512));

    // A source that starts with a file system of its own (a partition image)
    // is one volume at sector 0.
    if (auto id = identifyVolumeStart(sector)) {
        VolumeRecord r;
        r.fileSystem = id->name;
        r.plainName = id->plainName;
        r.volumeId = nextVolumeId();
        r.sizeText = megabytesText(id->sizeBytes / 1048576, 2);
        r.sizeBytes = static_cast<std::uint64_t>(id->sizeBytes);
        r.startSector = 0;
        addRecord(r, "");
        return 0;
    }
    int error = 0;
    if (le16(sector, 0x1FE) != 0xAA55) {
        // No table at the start (a wiped first sector): an intact backup GPT
        // at the end still tells the partitions.
        const auto backup = chooseGptCopy(true, error);
        return backup ? listGptEntries(*backup) : 0;
    }

    const auto entries = decodeMbrEntries(sector);
    // A protective entry means the disk is partitioned by GPT; without its
    // primary header, by the backup when that is intact.
    for (const MbrEntry& e : entries) {
        if (e.type != 0xEE) continue;
        if (protectiveFallback && hasText(std::span(sector).subspan(512), 0, "EFI PART")) return scanGpt();
        if (const auto backup = chooseGptCopy(true, error)) return listGptEntries(*backup);
        break;
    }

    // Every primary entry is listed, also those after an empty slot or after
    // the extended entry; the first extended entry's chain is followed too.
    std::optional<std::uint32_t> extendedBase;
    for (const MbrEntry& e : entries) {
        if (e.type == 0 || e.sectors == 0) continue;
        if (isExtendedType(e.type)) {
            if (!extendedBase) extendedBase = e.start;
            continue;
        }
        addMbrEntry(e.type, e.start, e.sectors, false);
    }
    if (!extendedBase) return 0;

    std::uint64_t relative = 0;  // of the current link, from the extended base
    std::set<std::uint64_t> visited;
    std::vector<std::uint8_t> ebr(512);
    for (int link = 0; link < kMaxExtendedLinks; ++link) {
        const std::uint64_t at = *extendedBase + relative;
        if (!visited.insert(at).second) break;  // the chain loops
        if (readTable(at * 512, ebr) != ebr.size()) return lastError();
        if (le16(ebr, 0x1FE) != 0xAA55) break;
        std::optional<std::uint64_t> next;
        for (const MbrEntry& e : decodeMbrEntries(ebr)) {
            if (e.type == 0 || e.sectors == 0) continue;
            if (isExtendedType(e.type)) {
                if (!next) next = e.start;
                continue;
            }
            addMbrEntry(e.type, static_cast<std::int64_t>(at + e.start), e.sectors, true);
        }
        if (!next) break;
        relative = *next;
    }
    return 0;
}

// One copy of the GPT: its header at `lba` and its entry array. Nullopt when
// the sector holds no GPT header; `error` is set when the array could not be read.
std::optional<Partition::GptCopy> Partition::readGptCopy(std::uint64_t lba, int& error) {
    std::vector<std::uint8_t> sector(512, 0);
    if (readTable(lba * 512, sector) != sector.size()) {
        error = lastError();
        return std::nullopt;
    }
    const auto header = gpt::decodeHeader(sector);
    if (!header) return std::nullopt;
    GptCopy copy;
    copy.header = *header;
    copy.lba = lba;
    const std::uint32_t entrySize = header->entrySize;
    if (entrySize < 128 || entrySize > 4096 || entrySize % 8 != 0 || header->entriesLba < 2) return copy;  // no usable array
    copy.count = std::min(header->entryCount, kMaxGptEntries);
    copy.array.assign(std::size_t{copy.count} * entrySize, 0);
    if (!copy.array.empty() && readTable(header->entriesLba * 512, copy.array) == 0) {
        error = lastError();
        copy.array.clear();
        copy.count = 0;
        copy.arrayUnreadable = true;
        return copy;
    }
    copy.intact = header->headerIntact && header->myLba == lba && entriesIntact(*header, copy.array);
    return copy;
}

// Whether the whole entry array matches its checksum: the part kept for the
// listing, then (an array of more than kMaxGptEntries) the rest read in pieces,
// as far as the source goes.
bool Partition::entriesIntact(const gpt::Header& header, Bytes kept) {
    const std::uint64_t start = header.entriesLba * 512, total = header.arrayBytes();
    if (total < kept.size() || start / 512 != header.entriesLba || total > reader.sizeBytes() ||
        start > reader.sizeBytes() - total)
        return false;
    std::uint32_t crc = gpt::crc32Of(kept);
    std::vector<std::uint8_t> piece(total > kept.size() ? std::size_t{1} << 20 : 0);
    for (std::uint64_t at = kept.size(); at < total; at += piece.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
        if (readTable(start + at, std::span(piece).first(n)) != n) return false;
        crc = gpt::crc32Of(std::span<const std::uint8_t>(piece).first(n), crc);
    }
    return crc == header.entriesCrc;
}

// The copy of the GPT to list: the primary when its checksums hold;
// otherwise the backup (where the primary says it is, or in the disk's last
// sector) when its checksums hold; otherwise, unless only an intact copy
// will do, whichever copy there is, read as it stands. Which was taken, when
// it is not the intact primary, goes to the notes.
std::optional<Partition::GptCopy> Partition::chooseGptCopy(bool onlyIntact, int& error) {
    const auto primary = readGptCopy(gpt::kPrimaryLba, error);
    if (primary && primary->intact) return primary;
    const bool primaryUnreadable = !primary && error != 0;

    // Where the primary says its backup is, then the disk's last sector (a
    // damaged header may point anywhere).
    const std::uint64_t sectors = reader.sizeBytes() / 512;
    std::vector<std::uint64_t> places;
    if (primary && primary->header.alternateLba > gpt::kPrimaryLba && primary->header.alternateLba < sectors)
        places.push_back(primary->header.alternateLba);
    if (sectors > 2 && (places.empty() || places.front() != sectors - 1)) places.push_back(sectors - 1);
    int backupError = 0;
    std::optional<GptCopy> backup;
    for (const std::uint64_t lba : places) {
        int lbaError = 0;
        auto copy = readGptCopy(lba, lbaError);
        if (!copy) continue;
        if (!backup || (copy->intact && !backup->intact)) {
            backup = std::move(copy);
            backupError = lbaError;
        }
        if (backup->intact) break;
    }
    const std::string backupAt = "its backup in sector " + std::to_string(backup ? backup->lba : 0);
    if (backup && backup->intact) {
        notes.push_back(primary             ? "the GPT at the disk's start is damaged (its checksums do not hold); read " + backupAt
                        : primaryUnreadable ? "the GPT at the disk's start could not be read; read " + backupAt
                                            : "there is no GPT at the disk's start; read " + backupAt);
        error = 0;
        return backup;
    }
    if (onlyIntact) return std::nullopt;
    // A primary whose entries could not be read gives way to a backup whose can.
    if (primary && !(primary->arrayUnreadable && backup && !backup->arrayUnreadable)) {
        notes.push_back(primary->arrayUnreadable
                            ? "the GPT's entries at the disk's start could not be read and it has no readable backup"
                            : "the GPT's checksums do not hold and it has no intact backup; its entries are read as they stand");
        return primary;
    }
    if (backup) {
        notes.push_back((primary ? "the GPT at the disk's start could not be read and the checksums of "
                                 : "there is no GPT at the disk's start and the checksums of ") +
                        backupAt + " do not hold; its entries are read as they stand");
        error = backupError;
        return backup;
    }
    return std::nullopt;
}

int Partition::scanGpt() {
    int error = 0;
    const auto table = chooseGptCopy(false, error);
    if (!table || table->arrayUnreadable) return error;  // no GPT: nothing to list
    return listGptEntries(*table);
}

int Partition::listGptEntries(const GptCopy& table) {
    const std::uint32_t count = table.count;
    const std::uint32_t entrySize = table.header.entrySize;
    const std::vector<std::uint8_t>& array = table.array;
    std::vector<std::uint8_t> first(1536);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (control.poll()) break;
        const Bytes entry = std::span<const std::uint8_t>(array).subspan(std::size_t{i} * entrySize, entrySize);
        bool used = false;
        for (int k = 0; k < 16; ++k) used |= entry[k] != 0;
        const auto startLba = static_cast<std::int64_t>(le64(entry, 32));
        const auto endLba = static_cast<std::int64_t>(le64(entry, 40));
        if (!used || startLba <= 2 || endLba < startLba) continue;  // unused or impossible entry
        const std::string name = utf16leToUtf8(entry.subspan(56, 72), true);
        if (name == "Microsoft reserved partition") continue;
        // Apple HFS/HFS+ (48465300-0000-11AA-AA11-00306543ECAC, its first
        // three fields little-endian): named so by its type when its volume
        // header is lost, so the deep mode can still be chosen.
        static constexpr std::uint8_t kAppleHfsType[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                                            0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
        const bool appleHfs = std::equal(entry.begin(), entry.begin() + 16, kAppleHfsType);

        std::fill(first.begin(), first.end(), 0);
        readTable(static_cast<std::uint64_t>(startLba) * 512, first);
        const auto id = identifyVolumeStart(first);
        VolumeRecord r;
        r.volumeId = nextVolumeId();
        r.startSector = startLba;
        r.sizeBytes = static_cast<std::uint64_t>(endLba - startLba + 1) * 512;  // the entry's last LBA is inclusive
        r.tableType = guidText(entry.first(16));
        r.tableTypeName = gptTypeName(r.tableType);
        r.tableLabel = name;
        if (id) r.plainName = id->plainName;
        std::string status;
        const bool sizedBoot = id && id->headerSector == 0 && id->sizeBytes / 1048576 > 0;
        if (sizedBoot && id->kind == FsKind::ntfs) {
            ++ntfsCount;
            r.fileSystem = "NTFS";
            r.sizeText = megabytesText(id->sizeBytes / 1048576, 3);
            status = "found NTFS " + std::to_string(ntfsCount) + "...";
        } else if (sizedBoot && id->kind != FsKind::unknown) {
            r.fileSystem = id->name;
            r.sizeText = megabytesText(id->sizeBytes / 1048576, 2);
            status = id->kind == FsKind::fat32 ? "found FAT 32..." :
                     id->kind == FsKind::fat16 ? "found FAT 16..." : "found FAT 64...";
        } else {
            // Headers 1024 bytes in (HFS+, ext), or nothing known: the entry's
            // own name and its size in megabytes.
            r.fileSystem = id && id->headerSector == 2 ? id->name
                           : appleHfs              ? std::string(fsKindName(FsKind::hfsPlus))
                                                   : (name.empty() ? "Unknown" : name);
            r.sizeText = std::to_string((endLba - startLba) / 2048);
        }
        addRecord(r, status);
    }
    return 0;
}

}  // namespace vantor
