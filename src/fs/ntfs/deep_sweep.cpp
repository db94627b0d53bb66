// The deep mode: no MFT is trusted to be found from the boot sector; the
// volume is swept for MFT records instead. Every $MFT record met says where
// its volume starts and what its clusters are (a generation: this volume,
// or an older one it was formatted over); each record is placed in the
// generation whose MFT holds its position, under the number that position
// gives, and otherwise under the number it carries itself. The entries are
// then linked by record number and sequence as the standard mode links them,
// each generation in its own block of the entry list.
#include <algorithm>
#include <cstdio>
#include <map>

#include "fs/ntfs/ntfs.h"

namespace vantor {
using namespace ntfs_layout;

namespace {

// Every generation's block holds at least the system records, so that its
// root (record 5) always has a place.
constexpr std::uint64_t kMinBlock = 16;

}  // namespace

std::optional<std::uint64_t> ntfs::recordNumberIn(const Generation& g, std::uint64_t position) const {
    if (position < g.origin || g.recordSize == 0 || g.clusterSize == 0) return std::nullopt;
    const std::uint64_t at = position - g.origin;  // in the generation's own frame
    if (g.runs.empty()) {
        // Known only from a boot sector: the MFT as one run from its start.
        if (at < g.mftStart || (at - g.mftStart) % g.recordSize != 0) return std::nullopt;
        return (at - g.mftStart) / g.recordSize;
    }
    std::uint64_t vcnBytes = 0;
    for (const MftRun& run : g.runs) {
        const std::uint64_t length = run.clusterCount * g.clusterSize;
        const std::uint64_t start = run.startCluster * g.clusterSize;
        if (!run.sparse && at >= start && at - start < length) {
            const std::uint64_t byte = vcnBytes + (at - start);
            if (byte % g.recordSize != 0) return std::nullopt;
            return byte / g.recordSize;
        }
        vcnBytes += length;
    }
    return std::nullopt;
}

void ntfs::useGeneration(std::uint16_t g) {
    if (g >= generations.size() || g == activeGeneration) return;
    const Generation& from = generations[activeGeneration];
    const Generation& to = generations[g];
    window.moveStart(window.start() - from.origin + to.origin);
    clusterSize = to.clusterSize;
    recordSize = to.recordSize;
    activeGeneration = g;
}

void ntfs::findGenerations(const std::vector<SweptRecord>& swept) {
    generations.clear();
    // This volume's own, as its boot sector (or its backup) describes it.
    Generation own;
    own.clusterSize = boot ? boot->clusterSize : 0;
    own.recordSize = boot ? boot->recordSize : 0;
    own.mftStart = boot ? boot->mftCluster * boot->clusterSize : 0;
    if (boot) {
        own.mirrorStart = boot->mirrorCluster * boot->clusterSize;
        own.mirrorBytes = std::max(kMinMirroredRecords * boot->recordSize, boot->clusterSize);
    }
    std::vector<Generation> older;
    for (const SweptRecord& r : swept) {
        if (!r.maybeMft) continue;
        const auto c = examineMftRecord(r.position, own.clusterSize);
        if (!c || c->clusterSize == 0) continue;
        Generation g;
        g.origin = c->origin;
        g.clusterSize = c->clusterSize;
        g.recordSize = c->recordSize;
        g.mftStart = c->position - c->origin;
        g.runs = c->runs;
        g.mirrorStart = c->mirrorCluster * c->clusterSize;
        g.mirrorBytes = c->mirrorCluster ? c->mirrorBytes : 0;
        g.label = c->label;
        // This volume's own $MFT (its origin is this volume's start) gives
        // its runs; a second one at the same origin is a copy left behind.
        if (g.origin == 0) {
            if (own.runs.empty() && (!boot || g.clusterSize == own.clusterSize)) own = g;
            continue;
        }
        if (std::none_of(older.begin(), older.end(), [&](const Generation& k) { return k.origin == g.origin; }))
            older.push_back(std::move(g));
    }
    // Without a boot sector or an $MFT of its own, the records tell: the
    // size most of them have, and the MFT start their numbers imply. Where
    // older volumes were found, the records are theirs (a whole disk swept
    // from its first sector), and this volume has none of its own.
    if ((own.recordSize == 0 || own.clusterSize == 0) && !older.empty()) {
        own.recordSize = kDefaultRecordSize;
        own.clusterSize = older.front().clusterSize;
        own.mftStart = ~std::uint64_t{0};  // no position is this volume's record
    } else if (own.recordSize == 0 || own.clusterSize == 0) {
        std::map<std::uint64_t, std::uint64_t> sizes, starts;
        for (const SweptRecord& r : swept) {
            ++sizes[r.size];
            if (r.hasNumber && r.position >= std::uint64_t{r.number} * r.size) ++starts[r.position - std::uint64_t{r.number} * r.size];
        }
        const auto most = [](const std::map<std::uint64_t, std::uint64_t>& m) {
            return std::max_element(m.begin(), m.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        };
        if (own.recordSize == 0) own.recordSize = sizes.empty() ? kDefaultRecordSize : most(sizes);
        if (own.clusterSize == 0) {
            own.clusterSize = 4096;
            warnScan("no boot sector or $MFT record tells this volume's cluster size: 4096 bytes were taken");
        }
        if (!starts.empty()) own.mftStart = most(starts);
    }
    generations.push_back(std::move(own));
    std::sort(older.begin(), older.end(), [](const Generation& a, const Generation& b) { return a.origin < b.origin; });
    for (Generation& g : older) {
        noteScan("the MFT of an older NTFS volume starting " + std::to_string(g.origin / kSectorSize) +
                 " sectors into this one was found: its files are under " + generationFolderName(g));
        generations.push_back(std::move(g));
    }
    activeGeneration = 0;
    clusterSize = generations[0].clusterSize;
    recordSize = generations[0].recordSize;
}

std::string ntfs::generationFolderName(const Generation& g) const {
    return "NTFS_AT_SECTOR_" + std::to_string((window.start() - generations[activeGeneration].origin + g.origin) / kSectorSize);
}

bool ntfs::deepSweep() {
    progress.setStatus(" scanning for mft entries in deep mode ....");
    std::vector<SweptRecord> swept;
    sweepForRecords([&](std::uint64_t position, Bytes bytes) {
        const RecordHeader h = decodeRecordHeader(bytes);
        SweptRecord r;
        r.position = position;
        r.size = h.allocatedSize;
        r.hasNumber = h.hasRecordNumber();
        r.number = h.recordNumber;
        // Record 0 in use, not an extension: perhaps an $MFT.
        r.maybeMft = (!r.hasNumber || r.number == kMftRecord) && h.baseRecord == 0 && (h.flags & kRecordInUse);
        if (swept.size() < kMaxSweptRecords) swept.push_back(r);
        if (swept.size() % 4096 == 0) {
            char status[64];
            std::snprintf(status, sizeof status, "MFT ENTRY %zu Found.Parsing it ..", swept.size());
            progress.setStatus(status);
        }
        return true;
    });
    if (swept.empty()) return false;
    findGenerations(swept);
    placeSweptRecords(swept);
    return true;
}

void ntfs::placeSweptRecords(const std::vector<SweptRecord>& swept) {
    // Each generation's records by number: first those whose position its
    // MFT holds, then, in this volume's own, those that carry a number the
    // positions left free. The rest have no number: they can be placed
    // under their folder, but nothing can name them as its folder.
    std::vector<std::map<std::uint64_t, std::size_t>> numbered(generations.size());
    std::vector<bool> placed(swept.size(), false);
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < swept.size(); ++i) {
        const SweptRecord& r = swept[i];
        for (std::size_t g = 0; g < generations.size(); ++g) {
            const auto n = recordNumberIn(generations[g], r.position);
            if (!n || (r.hasNumber && r.number != *n) || r.size != generations[g].recordSize) continue;
            if (numbered[g].emplace(*n, i).second) placed[i] = true;
            break;
        }
    }
    // $MFTMirr's copies of the first records are not records of their own.
    const auto inMirror = [&](std::uint64_t position) {
        return std::any_of(generations.begin(), generations.end(), [&](const Generation& g) {
            return g.mirrorBytes && position >= g.origin + g.mirrorStart && position - g.origin - g.mirrorStart < g.mirrorBytes;
        });
    };
    for (std::size_t i = 0; i < swept.size(); ++i)
        if (!placed[i] && inMirror(swept[i].position)) placed[i] = true;  // set aside: never parsed
    // Numbers no larger than the volume holds records, and no more than the list may hold.
    const std::uint64_t most = std::min<std::uint64_t>(kMaxRecords, volumeSize / std::max<std::uint64_t>(generations[0].recordSize, 1));
    for (std::size_t i = 0; i < swept.size(); ++i) {
        const SweptRecord& r = swept[i];
        if (placed[i] || !r.hasNumber || r.number >= most) continue;
        if (numbered[0].emplace(r.number, i).second) placed[i] = true;
    }
    std::uint64_t base = 0;
    for (std::size_t g = 0; g < generations.size(); ++g) {
        generations[g].base = base;
        const std::uint64_t block = std::max<std::uint64_t>(kMinBlock, numbered[g].empty() ? 0 : numbered[g].rbegin()->first + 1);
        largest = base + block;
        base += block;
    }
    std::size_t loose = 0;
    for (std::size_t i = 0; i < swept.size(); ++i) loose += placed[i] ? 0 : 1;
    entryList.assign(static_cast<std::size_t>(std::min<std::uint64_t>(largest + loose, kMaxRecords)), MftEntry{});
    for (std::size_t k = 0; k < entryList.size(); ++k) entryList[k].ownIndex = static_cast<std::int64_t>(k);

    progress.setRange(0, static_cast<std::int64_t>(swept.size()));
    std::vector<std::uint8_t> record;
    std::size_t done = 0;
    const auto parseAt = [&](std::size_t index, const SweptRecord& r, std::uint16_t g) {
        if (index >= entryList.size()) return;
        useGeneration(g);
        MftEntry& e = entryList[index];
        e.position = r.position - generations[g].origin;
        e.generation = g;
        indexBase = static_cast<std::int64_t>(generations[g].base);
        if (readOwnRecord(e.position, record)) parseEntry(static_cast<std::int64_t>(index), record);
        if ((++done & 1023) == 0) {
            progress.setPosition(static_cast<std::int64_t>(done));
            char status[64];
            std::snprintf(status, sizeof status, "MFT ENTRY %zu Found.Parsing it ..", done);
            progress.setStatus(status);
        }
    };
    for (std::size_t g = 0; g < generations.size(); ++g)
        for (const auto& [number, i] : numbered[g]) parseAt(generations[g].base + number, swept[i], static_cast<std::uint16_t>(g));
    ownRecords = numbered[0].size();
    std::size_t next = static_cast<std::size_t>(largest);
    for (std::size_t i = 0; i < swept.size(); ++i)
        if (!placed[i]) parseAt(next++, swept[i], 0);
    useGeneration(0);
    indexBase = 0;
    progress.setPosition(static_cast<std::int64_t>(swept.size()));

    // Each older volume's root is a folder of this one's root, named for
    // where that volume starts; one whose root record is gone gets a stand-in.
    for (std::size_t g = 1; g < generations.size(); ++g) {
        const std::uint64_t rootAt = generations[g].base + kRootRecord;
        if (rootAt >= entryList.size()) continue;
        MftEntry& root = entryList[rootAt];
        root.validSignature = true;
        root.name = generationFolderName(generations[g]);
        root.kind = 'D';
        if (root.position == 0 && root.recordFlags == 0) root.recordFlags = kRecordInUse | kRecordIsDirectory;
        root.parent = static_cast<std::int64_t>(kRootRecord);
        root.parentSequence = 0;
        root.generation = static_cast<std::uint16_t>(g);
    }
}

}  // namespace vantor
