// $MFT records of this volume or of older volumes it was formatted over:
// each one tells where its volume started and what its clusters were, from
// the records beside it ($MFTMirr, $Boot) and the boot sector or its backup,
// so a pick is scanned from its own origin with its own geometry.
#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "fs/ntfs/ntfs.h"

namespace vantor {
using namespace ntfs_layout;

namespace {

constexpr std::uint64_t kMinCluster = 512;
constexpr std::uint64_t kMaxCluster = std::uint64_t{2} << 20;
constexpr std::uint64_t kBootRecord = 7;
constexpr std::uint64_t kVolumeRecord = 3;

bool namedAs(Bytes record, std::string_view name) {
    for (const Attribute& a : attributesOf(record)) {
        if (a.type != kFileName || a.nonResident) continue;
        if (const auto fn = decodeFileName(a.value); fn && fn->name == name) return true;
    }
    return false;
}

std::string volumeNameOf(Bytes record) {
    for (const Attribute& a : attributesOf(record))
        if (a.type == kVolumeName && !a.nonResident) return utf16leToUtf8(a.value, true);
    return {};
}

// The unnamed non-resident $DATA attribute of a record.
std::optional<Attribute> dataAttribute(Bytes record) {
    for (const Attribute& a : attributesOf(record))
        if (a.type == kData && a.nameLength == 0 && a.nonResident) return a;
    return std::nullopt;
}

bool clusterSizeAllowed(std::uint64_t c) { return isPowerOfTwo(c) && c >= kMinCluster && c <= kMaxCluster; }

}  // namespace

bool ntfs::readOwnRecord(std::uint64_t position, std::vector<std::uint8_t>& out, bool* torn) const {
    out.assign(kDefaultRecordSize, 0);
    if (window.readAt(position, out) < kFixupStride || !hasFileSignature(out)) return false;
    const RecordHeader header = decodeRecordHeader(out);
    if (!header.plausible()) return false;
    if (header.allocatedSize != out.size()) {
        out.assign(header.allocatedSize, 0);
        window.readAt(position, out);
    }
    const bool intact = applyFixup(out);
    if (torn) *torn = !intact;
    return true;
}

std::optional<ntfs::MftCandidate> ntfs::examineMftRecord(std::uint64_t position, std::uint64_t clusterHint) const {
    std::vector<std::uint8_t> record, other;
    if (!readOwnRecord(position, record)) return std::nullopt;
    const RecordHeader header = decodeRecordHeader(record);
    if ((header.hasRecordNumber() && header.recordNumber != kMftRecord) || header.baseRecord != 0 ||
        !(header.flags & kRecordInUse) || !namedAs(record, "$MFT"))
        return std::nullopt;
    const auto data = dataAttribute(record);
    const std::vector<MftRun> runs = runsOf(record, kData);
    if (!data || runs.empty() || runs[0].sparse) return std::nullopt;
    MftCandidate c;
    c.position = position;
    c.recordSize = record.size();
    c.records = data->realSize / c.recordSize;
    c.runs = runs;
    const std::uint64_t first = runs[0].startCluster;
    const auto recordAt = [&](std::uint64_t number, std::vector<std::uint8_t>& out) {
        return readOwnRecord(position + number * c.recordSize, out);
    };
    // The MFT holds the volume's own files after $MFT; $MFTMirr's copy of
    // the first four records is followed by something else.
    bool followed = false;
    for (const auto& [number, name] : {std::pair{4, "$AttrDef"}, std::pair{5, "."}, std::pair{6, "$Bitmap"},
                                       std::pair{7, "$Boot"}})
        followed = followed || (recordAt(number, other) && namedAs(other, name));
    if (!followed) return std::nullopt;

    // $Boot's data is the boot region itself, from cluster 0 on: its
    // allocated size over its clusters is the cluster size.
    std::uint64_t fromBoot = 0;
    if (recordAt(kBootRecord, other) && namedAs(other, "$Boot")) {
        const auto boot = dataAttribute(other);
        const auto bootRuns = runsOf(other, kData);
        if (boot && !bootRuns.empty() && !bootRuns[0].sparse && bootRuns[0].startCluster == 0 &&
            bootRuns[0].clusterCount > 0 && boot->allocatedSize % bootRuns[0].clusterCount == 0 &&
            clusterSizeAllowed(boot->allocatedSize / bootRuns[0].clusterCount))
            fromBoot = boot->allocatedSize / bootRuns[0].clusterCount;
    }
    std::uint64_t mirror = 0;
    if (recordAt(kMirrorRecord, other) && namedAs(other, "$MFTMirr")) {
        const auto mirrorRuns = runsOf(other, kData);
        const auto mirrorData = dataAttribute(other);
        if (!mirrorRuns.empty() && !mirrorRuns[0].sparse && mirrorData) {
            mirror = mirrorRuns[0].startCluster;
            c.mirrorBytes = mirrorData->realSize;
        }
    }
    c.mirrorCluster = mirror;
    const auto bootSectorAt = [&](std::uint64_t origin) {
        std::vector<std::uint8_t> sector(512);
        if (window.readAt(origin, sector) != sector.size()) return std::optional<BootSector>{};
        return decodeBootSector(sector);
    };
    std::vector<std::uint64_t> sizes;
    if (fromBoot) sizes.push_back(fromBoot);
    if (clusterHint) sizes.push_back(clusterHint);
    for (std::uint64_t s = kMinCluster; s <= kMaxCluster; s *= 2) sizes.push_back(s);
    // A copy in $MFTMirr names the real $MFT's clusters: at the origin it
    // would have as that copy lie the volume's boot sector or the real
    // record, at its mirror's cluster.
    if (mirror != 0 && mirror != first) {
        for (const std::uint64_t size : sizes) {
            if (!clusterSizeAllowed(size) || mirror > position / size) continue;
            const std::uint64_t asCopy = position - mirror * size;
            const auto bootSector = bootSectorAt(asCopy);
            if (bootSector && bootSector->clusterSize == size && bootSector->mftCluster == first &&
                bootSector->mirrorCluster == mirror)
                return std::nullopt;
            if (readOwnRecord(asCopy + first * size, other) && namedAs(other, "$MFT")) return std::nullopt;
        }
    }
    // A cluster size holds when the volume's own structures agree with it:
    // $Boot's, a boot sector at the origin it implies, or the copy of
    // $MFT's record in $MFTMirr where it implies.
    for (const std::uint64_t size : sizes) {
        if (!clusterSizeAllowed(size) || first > position / size) continue;
        const std::uint64_t origin = position - first * size;
        const auto bootSector = bootSectorAt(origin);
        const bool bootAgrees = bootSector && bootSector->clusterSize == size && bootSector->mftCluster == first;
        const bool mirrorAgrees = mirror != 0 && mirror != first && readOwnRecord(origin + mirror * size, other) &&
                                  namedAs(other, "$MFT");
        if (size != fromBoot && !bootAgrees && !mirrorAgrees) continue;
        c.clusterSize = size;
        c.origin = origin;
        c.bootIntact = bootAgrees;
        break;
    }
    if (recordAt(kVolumeRecord, other) && namedAs(other, "$Volume")) c.label = volumeNameOf(other);
    return c;
}

std::vector<ntfs::MftCandidate> ntfs::findMftCandidates(int max) {
    std::vector<MftCandidate> found;
    const std::size_t most = static_cast<std::size_t>(std::max(1, max));
    const auto add = [&](std::optional<MftCandidate> c, const char* how) {
        if (!c || found.size() >= most) return;
        for (const MftCandidate& k : found)
            if (k.position == c->position) return;
        c->foundBy = how;
        found.push_back(std::move(*c));
    };
    // The boot sector's own $MFT first, then its backup's (the sector after
    // the volume's last, as the boot sector counts them).
    readBootSector();
    if (boot) add(examineMftRecord(boot->mftCluster * boot->clusterSize, boot->clusterSize), "boot sector");
    for (const std::uint64_t end : {boot ? boot->volumeBytes() : 0, window.length() - std::min<std::uint64_t>(window.length(), 512)}) {
        std::vector<std::uint8_t> sector(512);
        if (end == 0 || window.readAt(end, sector) != sector.size()) continue;
        if (const auto backup = decodeBootSector(sector); backup && backup->volumeBytes() == end)
            add(examineMftRecord(backup->mftCluster * backup->clusterSize, backup->clusterSize), "backup boot sector");
    }
    progress.setStatus("searching the volume for $MFT records....");
    sweepForRecords([&](std::uint64_t position, Bytes bytes) {
        const RecordHeader header = decodeRecordHeader(bytes);
        // Only record 0 can be $MFT; records without a number of their own are looked at.
        if (header.hasRecordNumber() && header.recordNumber != kMftRecord) return true;
        if (header.baseRecord != 0 || !(header.flags & kRecordInUse)) return true;
        add(examineMftRecord(position, boot ? boot->clusterSize : 0), "sweep");
        return found.size() < most;
    });
    return found;
}

}  // namespace vantor
