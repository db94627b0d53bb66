// The volume choice (volume_choice.h).
#include "results/volume_choice.h"

#include "device/Partition.h"
#include "device/VolumeWindow.h"
#include "device/boot_sector.h"

namespace vantor {

// Sweep mode copies the range and the skip setting into the scanner and fails on any result but 1.
// Table mode fails only when the table scan reports an error and found no volume, so a table that
// reads partly still returns its volumes. The scanner's volumes and notes are moved out into the
// list.
std::optional<VolumeList> listVolumes(readWriteInterface& source, const VolumeQuery& query, ProgressSink& progress) {
    Partition scan(source, progress);
    scan.gptFormat = query.gpt;
    if (query.sweep) {
        scan.skipVolumeSize = !query.noSkip;
        scan.customStartSector = query.sweepStart;
        scan.customEndSector = query.sweepEnd;
        if (scan.sweepForVolumes() != 1) return std::nullopt;
    } else if (scan.scanPartitionTables() != 0 && scan.volumes.empty()) {
        return std::nullopt;
    }
    return VolumeList{std::move(scan.volumes), std::move(scan.notes)};
}

VolumeRecord customVolume(const readWriteInterface& source, std::int64_t startSector, std::uint64_t sizeBytes,
                          FsKind kind) {
    VolumeRecord r;
    r.fileSystem = std::string(fsKindName(kind));
    r.volumeId = "custom";
    r.startSector = startSector;
    r.sizeBytes = sizeBytes;
    // With no size, the volume runs to the source's end, counted at 2048 sectors a MB: a source of
    // 1,050,624 sectors with start 2048 gives 1,048,576 / 2048 = 512 MB.
    const std::int64_t mb = sizeBytes ? static_cast<std::int64_t>(sizeBytes / 1048576)
                                      : (source.deviceTotalSectors() - startSector) / 2048;
    r.sizeText = std::to_string(mb) + "  MB";
    return r;
}

// The order matters. A custom volume returns before anything is read. Next, a query with no row,
// sweep or GPT is tried as a partition image. Only then is the volume list made: a row picks from
// it, and a single volume is taken without asking.
VolumeChoice chooseVolume(readWriteInterface& source, const VolumeQuery& query, ProgressSink& progress) {
    VolumeChoice choice;
    if (query.customStart) {
        const FsKind kind = query.customKind ? fsKindFromName(*query.customKind) : FsKind::unknown;
        // A missing kind counts as unknown and is refused. A size of 0 passes, and as 0 bytes it
        // means the end of the source.
        if (*query.customStart < 0 || (query.customSizeMb && *query.customSizeMb < 0) || kind == FsKind::unknown) {
            choice.outcome = VolumeChoice::Outcome::badCustom;
            return choice;
        }
        const std::uint64_t bytes = query.customSizeMb ? static_cast<std::uint64_t>(*query.customSizeMb) * 1048576 : 0;
        choice.volume = customVolume(source, *query.customStart, bytes, kind);
        choice.outcome = VolumeChoice::Outcome::chosen;
        return choice;
    }
    if (!query.row && !query.sweep && !query.gpt) {
        // A partition image: the source is the volume. Read through a window,
        // so a bad sector near the start costs that sector, not the page around it.
        std::vector<std::uint8_t> first(1536, 0);
        VolumeWindow(source, 0, 0).readAt(0, first);
        // A start in which no known file system is identified falls through to the partition
        // tables or sweep below.
        if (const auto id = identifyVolumeStart(first); id && id->kind != FsKind::unknown) {
            VolumeRecord r;
            r.fileSystem = id->name;
            r.plainName = id->plainName;
            r.volumeId = "0";
            r.sizeText = std::to_string(id->sizeBytes / 1048576) + "  MB";
            r.sizeBytes = static_cast<std::uint64_t>(id->sizeBytes);
            choice.volume = r;
            choice.outcome = VolumeChoice::Outcome::chosen;
            return choice;
        }
    }
    auto list = listVolumes(source, query, progress);
    if (!list) {
        choice.outcome = VolumeChoice::Outcome::listUnreadable;
        return choice;
    }
    choice.volumes = std::move(list->volumes);
    choice.notes = std::move(list->notes);
    if (query.row) {
        // The list and notes are already filled here, so a bad row still leaves the caller the
        // rows that exist.
        if (*query.row < 0 || static_cast<std::size_t>(*query.row) >= choice.volumes.size()) {
            choice.outcome = VolumeChoice::Outcome::noSuchRow;
            return choice;
        }
        choice.volume = choice.volumes[static_cast<std::size_t>(*query.row)];
        choice.outcome = VolumeChoice::Outcome::chosen;
        return choice;
    }
    if (choice.volumes.size() == 1) {
        choice.volume = choice.volumes.front();
        choice.outcome = VolumeChoice::Outcome::chosen;
        return choice;
    }
    choice.outcome = choice.volumes.empty() ? VolumeChoice::Outcome::noneFound : VolumeChoice::Outcome::needsChoice;
    return choice;
}

}  // namespace vantor
