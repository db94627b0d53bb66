// The format table (format_table.h).
#include "results/format_table.h"

#include <algorithm>

#include "fs/exfat/Fat64Class.h"
#include "fs/ext/ext2Class.h"
#include "fs/fat/Fat16Class.h"
#include "fs/fat/Fat32Class.h"
#include "fs/hfsplus/HFSP.h"
#include "fs/ntfs/ntfs.h"

namespace vantor {

namespace {

// Turns a reader class into a row's factory pointer. Each call builds a new reader on the given
// context.
template <class Reader>
std::unique_ptr<VolumeReader> make(const ReaderContext& context) {
    return std::make_unique<Reader>(context);
}

// FAT16 and FAT32: copies of the FAT, found by their first two entries.
template <class Reader>
CandidateList fatCandidates(VolumeReader& made, int max) {
    // The cast relies on `made` coming from this same row's makeReader. The volume is attached and
    // the boot sector checked before the search, and the cluster choices are read after it.
    Reader& reader = static_cast<Reader&>(made);
    reader.attachVolume();
    reader.checkBootSector();  // only for its cluster size, offered first
    CandidateList list;
    list.labelPrefix = reader.version() == fat::FatVersion::fat32 ? "FAT32_ENTRY" : "FAT_ENTRY";
    for (const auto& c : reader.findFatCandidates(max)) {
        list.sectors.push_back(c.sector);
        // Anything not found by the sweep counts as having a known origin, which is left at sector
        // 0. Only a "boot sector" find, not a "backup boot sector" one, is marked with an intact
        // boot sector.
        const bool fromBoot = c.foundBy != "sweep";
        list.details.push_back({0, c.clusterBytes, 0, 0, c.label, c.foundBy, c.foundBy == "boot sector", c.clusters, fromBoot});
    }
    list.sectorsPerCluster = reader.sectorsPerClusterChoices();
    return list;
}

// exFAT: FATs and cluster heaps; the cluster sizes the heaps imply are offered first.
CandidateList exfatCandidates(VolumeReader& made, int max) {
    // Byte offsets become volume sectors by dividing by 512: a FAT at byte 1048576 is sector 2048.
    // No details are filled for exFAT.
    const Fat64Class::Candidates found = static_cast<Fat64Class&>(made).findCandidates(max);
    CandidateList list;
    list.labelPrefix = "FAT64_ENTRY";
    list.heapLabelPrefix = "HEAP_OFFSET_ENTRY";
    for (const std::uint64_t fat : found.fats) list.sectors.push_back(static_cast<std::int64_t>(fat / 512));
    for (const auto& heap : found.heaps) {
        list.heaps.push_back({static_cast<std::int64_t>(heap.offset / 512), heap.sectorsPerCluster});
        // Sizes implied by the heaps keep the order they were found in, without repeats. If a heap
        // implies 64, the list runs 64, 8, 256, 1, and so on, ending with 65536, the row's
        // maximum.
        if (std::find(list.sectorsPerCluster.begin(), list.sectorsPerCluster.end(), heap.sectorsPerCluster) ==
            list.sectorsPerCluster.end())
            list.sectorsPerCluster.push_back(heap.sectorsPerCluster);
    }
    // Then every size exFAT allows (512 bytes to 32 MiB), the ones formatters
    // choose first, from SD cards to large disks.
    for (const std::uint32_t spc : {8u, 64u, 256u, 1u, 32u, 128u, 512u, 2u, 4u, 16u, 1024u, 2048u, 4096u, 8192u,
                                    16384u, 32768u, 65536u})
        if (std::find(list.sectorsPerCluster.begin(), list.sectorsPerCluster.end(), spc) == list.sectorsPerCluster.end())
            list.sectorsPerCluster.push_back(spc);
    return list;
}

// NTFS: $MFT records of this volume and of older ones it was formatted
// over, each with the origin and cluster size its own structures imply;
// those sizes are offered first, then every size NTFS allows.
CandidateList ntfsCandidates(VolumeReader& made, int max) {
    ntfs& reader = static_cast<ntfs&>(made);
    CandidateList list;
    list.labelPrefix = "MFT_ENTRY";
    for (const ntfs::MftCandidate& c : reader.findMftCandidates(max)) {
        list.sectors.push_back(static_cast<std::int64_t>(c.position / 512));
        list.details.push_back({static_cast<std::int64_t>(c.origin / 512), c.clusterSize, c.recordSize, c.records,
                                c.label, c.foundBy, c.bootIntact});
        // A 4096-byte cluster gives 8. A cluster size below 512 gives 0, which is not offered.
        const auto spc = static_cast<std::uint32_t>(c.clusterSize / 512);
        if (spc && std::find(list.sectorsPerCluster.begin(), list.sectorsPerCluster.end(), spc) == list.sectorsPerCluster.end())
            list.sectorsPerCluster.push_back(spc);
    }
    // Then the 13 powers of two from 1 to 4096 that are not yet listed, which matches this row's
    // maxSectorsPerCluster.
    for (std::uint32_t spc = 1; spc <= 4096; spc *= 2)
        if (std::find(list.sectorsPerCluster.begin(), list.sectorsPerCluster.end(), spc) == list.sectorsPerCluster.end())
            list.sectorsPerCluster.push_back(spc);
    return list;
}

// Fields in order: kind, name, standard, advanced, deep, offersFormatted, startStatus,
// closingMessage, makeReader, findCandidates, then advancedNeeds {candidate, spc, heap, largest
// spc}. Rows without advancedNeeds keep its defaults. RAW has no reader, so fileSystemFreeSpace
// returns nullopt for it.
const FormatRow kFormats[] = {
    {FsKind::extX, "extX", true, false, false, false, "", true, make<ext2Class>, nullptr},
    {FsKind::ntfs, "NTFS", true, true, true, false, "ntfs partition selected....", true, make<ntfs>, ntfsCandidates, {true, false, false, 4096}},
    {FsKind::fat16, "FAT16", true, true, false, true, "", true, make<Fat16Class>, fatCandidates<Fat16Class>, {true, true, false, 128}},
    {FsKind::fat32, "FAT32", true, true, false, true, "", true, make<Fat32Class>, fatCandidates<Fat32Class>, {true, true, false, 128}},
    {FsKind::fat64, "FAT64", true, true, false, true, "", true, make<Fat64Class>, exfatCandidates, {false, true, true, 65536}},
    {FsKind::hfsPlus, "HFS+", true, false, true, false, "HFS+ partition selected....", false, make<HFSP>, nullptr},
    // Signature recovery works on any volume, whatever its file system.
    {FsKind::raw, "RAW", false, false, false, false, "", true, nullptr, nullptr},
};

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const FormatRow> formatTable() { return kFormats; }

// Clauses come in a fixed order and each is optional. A sweep find with no cluster size reads
// "found by the sweep; cluster size unknown", because originKnown is false.
std::string candidateDetailText(const CandidateList::Detail& d) {
    std::string text = "found by the " + d.foundBy;
    if (d.originKnown) text += "; its volume starts at sector " + std::to_string(d.originSector);
    text += d.clusterBytes ? "; " + std::to_string(d.clusterBytes) + "-byte clusters" : "; cluster size unknown";
    if (d.recordBytes)
        text += "; " + std::to_string(d.records) + " records of " + std::to_string(d.recordBytes) + " bytes";
    if (d.clusters) text += "; " + std::to_string(d.clusters) + " clusters";
    if (!d.label.empty()) text += "; label \"" + d.label + "\"";
    if (d.bootIntact) text += "; boot sector intact";
    return text;
}

std::optional<std::vector<ByteRange>> fileSystemFreeSpace(const ReaderContext& context, const std::string& fileSystem) {
    const FormatRow* row = formatFor(fileSystem);
    if (!row || !row->makeReader) return std::nullopt;
    // The copy carries the requested file system and no picks, so the reader starts with none,
    // whatever the caller's context held.
    ReaderContext own = context;
    own.volume.fileSystem = fileSystem;
    own.picks = {};
    const std::unique_ptr<VolumeReader> reader = row->makeReader(own);
    if (reader->scan(ScanMode::standard) != ScanOutcome::done) return std::nullopt;
    const auto free = reader->freeSpace();
    if (!free) return std::nullopt;
    // The reader's ranges are from the source's start.
    const std::uint64_t start = context.window().start();
    std::vector<ByteRange> ranges;
    for (const ByteRange& r : *free)
        if (r.end() > start) appendRange(ranges, std::max(r.first, start) - start, r.end() - std::max(r.first, start));
    return ranges;
}

const FormatRow* formatFor(std::string_view fileSystem) {
    // The first row whose kind matches the name's kind is returned, or null when no row has that
    // kind.
    const FsKind kind = fsKindFromName(fileSystem);
    for (const FormatRow& row : kFormats)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace vantor
