#pragma once
// The exFAT reader: the boot sector (or its backup), the FAT, every directory
// read whole along its chain or its run of clusters, entry sets decoded and
// linked under their folders, live and deleted; content along the chain, a
// run of clusters, or, for a deleted file whose chain is gone, the free
// clusters from its first one on. For a volume whose boot region is lost or
// was rewritten, the advanced mode takes the geometry the user picked from
// the candidate searches and sweeps the volume for entry sets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/recovered.h"
#include "device/reader_context.h"
#include "formats/exfat_boot.h"
#include "fs/exfat/layout.h"
#include "fs/fat/fat_table.h"

namespace vantor {

class Fat64Class final : public VolumeReader {
public:
    explicit Fat64Class(const ReaderContext& context);

    ScanOutcome scan(ScanMode mode) override;
    RecycleLayout recycleLayout() const override { return RecycleLayout::flat; }
    TreeTraits treeTraits() const override;

    std::optional<EntryRef> rootEntry() const override;
    std::optional<EntryRef> firstChild(EntryRef folder) const override;
    std::optional<EntryRef> nextSibling(EntryRef entry) const override;
    RecoveredItem describe(EntryRef entry) const override;
    bool isSaveFolder(EntryRef entry) const override;
    bool isSaveFile(EntryRef entry) const override;
    ContentOutcome writeContent(EntryRef entry, ContentSink& sink) override;
    std::optional<std::vector<ByteRange>> freeSpace() override;

    // The standard life cycle, in order.
    bool readBootSector();
    void attachFat();
    void readAllocationBitmap();
    void walkTree();

    // The candidate searches (candidates.cpp): where a FAT starts, and where
    // the cluster heap starts with the cluster size its structures imply.
    struct HeapCandidate {
        std::uint64_t offset = 0;  // bytes into the volume
        std::uint32_t sectorsPerCluster = 0;
        bool operator==(const HeapCandidate&) const = default;
    };
    struct Candidates {
        std::vector<std::uint64_t> fats;  // bytes into the volume
        std::vector<HeapCandidate> heaps;
    };
    Candidates findCandidates(int max);

    // The advanced life cycle, in order (sweep.cpp).
    bool setAdvancedGeometry(const AdvancedPicks& picks);
    void findEntrySets();
    void walkFoundEntrySets();

    struct ExFatEntry {
        exfat::EntrySet set;
        std::uint32_t parent = 0;
        std::uint32_t firstChild = kNone;
        std::uint32_t nextSibling = kNone;
        std::uint32_t lastChild = kNone;
        std::uint64_t volumeOffset = 0;  // of its file entry, for its id
        bool outsideTree = false;  // found by the sweep, not under the root
        bool standsIn = false;     // a folder whose own entry is lost: named by its cluster
        bool fatHoldsChain = true;  // false: its FAT entries were freed or rewritten
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kOrphanIndex = 1;  // in the advanced mode
    const std::vector<ExFatEntry>& entries() const { return exfatEntries; }
    const std::optional<exfat::BootSector>& bootSector() const { return boot; }

private:
    // The clusters of a stream: along its chain, or in a row of as many as
    // its length needs; never past the heap, never a cluster twice.
    std::vector<std::uint32_t> clustersOf(std::uint32_t first, std::uint64_t length, bool inRow);
    // A deleted file's clusters: from its first one on, over the free ones.
    std::vector<std::uint32_t> freeClustersFrom(std::uint32_t first, std::uint64_t length);
    // The clusters an entry's content or folder lies in, by its state.
    std::vector<std::uint32_t> clustersOfEntry(const ExFatEntry& entry);
    // Deleted, or found outside the tree where the FAT no longer chains it.
    static bool chainGone(const ExFatEntry& e) { return !e.set.inUse || !e.fatHoldsChain; }
    // A file whose chain is gone while its first cluster is in use again.
    bool overwritten(const ExFatEntry& e) const {
        return !e.set.isFolder() && chainGone(e) && clusterInUse(e.set.firstCluster);
    }
    // The allocation bitmap the root's bitmap entry names.
    void loadBitmap(const exfat::BitmapEntry& entry);
    bool clusterInUse(std::uint32_t cluster) const;
    bool inHeap(std::uint32_t cluster) const;
    std::uint64_t clusterOffset(std::uint32_t cluster) const;
    // The directory's bytes (unreadable sectors read as zeros).
    std::vector<std::uint8_t> readClusters(const std::vector<std::uint32_t>& clusters, std::uint64_t limit);
    std::uint32_t addEntry(const exfat::EntrySet& set, std::uint32_t parent, std::uint64_t volumeOffset);
    void walkFolder(std::uint32_t index, const std::vector<std::uint32_t>& clusters, std::vector<std::uint32_t>& pending);
    // Walks the folders waiting, live ones first, then the deleted ones;
    // false when a Stop ended it.
    bool walkPending(std::vector<std::uint32_t> pending);
    // Reads the volume in pieces, each with `tail` bytes of the next one,
    // until `visit` answers false or a Stop; progress in thousandths.
    void sweepVolume(std::size_t tail, const std::function<bool(std::uint64_t at, Bytes piece, std::size_t whole)>& visit);
    // Advanced mode: the root among the swept ones, and the sets outside the tree.
    bool findRoot();
    void placeOrphans();
    // The heaps a root folder's sector at `rootAt` fits, one per cluster size.
    std::vector<HeapCandidate> heapsFromRoot(std::uint64_t rootAt);
    bool validRef(EntryRef ref) const { return ref < exfatEntries.size(); }

    ReaderContext ctx;
    VolumeWindow window;
    std::optional<exfat::BootSector> boot;
    fat::FatTable table;
    std::vector<std::uint8_t> bitmap;  // one bit per cluster, cluster 2 first
    std::vector<ExFatEntry> exfatEntries;
    std::uint64_t directoryBytesRead = 0;
    std::unordered_set<std::uint32_t> walkedFirst;        // folders' first clusters
    std::unordered_set<std::uint32_t> directoryClusters;  // every folder cluster read
    // The advanced mode's state.
    bool advanced = false;
    bool fatKnown = true;  // false: no FAT was picked, streams lie in a row
    struct FoundSet {
        std::uint64_t at = 0;            // volume offset of its file entry
        std::uint32_t folderCluster = 0;  // a folder's first cluster, else 0
    };
    std::vector<FoundSet> foundSets;
    std::vector<std::uint64_t> rootRecords;  // bitmap entries beside an up-case entry
};

}  // namespace vantor
