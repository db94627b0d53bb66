#pragma once
// The HFS+ and HFSX reader. The standard mode reads the volume header (or
// the alternate one at the volume's end), the extents-overflow and catalog
// B-trees through all their extents, every node of the catalog: the records
// of nodes in use are the live tree, and the records left in node free
// space and in free nodes are files deleted since, shown where their folder
// still is. The deep mode trusts no tree: it sweeps the volume for catalog
// leaf nodes and links every record by the parent in its key. Content comes
// from the data fork's runs, a hard link's indirect node, or decmpfs.
//
// Files: volume.cpp (headers and the special files), catalog_walk.cpp (the
// standard mode's records), leaf_scan.cpp (the deep mode), entry_tree.cpp
// (entries, hard links, linking), content.cpp (a file's bytes), HFSP.cpp
// (the life cycle and the results contract).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/recovered.h"
#include "device/reader_context.h"
#include "formats/hfsplus_header.h"
#include "fs/hfsplus/attributes.h"
#include "fs/hfsplus/btree_file.h"
#include "fs/hfsplus/catalog.h"
#include "fs/hfsplus/extents.h"

namespace vantor {

class HFSP final : public VolumeReader {
public:
    explicit HFSP(const ReaderContext& context);

    ScanOutcome scan(ScanMode mode) override;

    // The standard life cycle, in order.
    // volume.cpp
    bool readVolumeHeader();
    bool openSpecialFiles();  // false without a catalog to read
    // catalog_walk.cpp
    bool readCatalogRecords();
    // journal.cpp: older copies of catalog nodes the journal still holds.
    void readJournalCopies();
    // The deep life cycle (leaf_scan.cpp): the volume swept for leaf nodes.
    bool scanForLeafNodes();
    // entry_tree.cpp: both modes end here.
    void linkCatalogEntries();

    std::optional<EntryRef> rootEntry() const override;
    std::optional<EntryRef> firstChild(EntryRef folder) const override;
    std::optional<EntryRef> nextSibling(EntryRef entry) const override;
    RecoveredItem describe(EntryRef entry) const override;
    bool isSaveFolder(EntryRef entry) const override;
    bool isSaveFile(EntryRef entry) const override;
    ContentOutcome writeContent(EntryRef entry, ContentSink& sink) override;
    std::optional<std::vector<ByteRange>> freeSpace() override;
    TreeTraits treeTraits() const override;

    // Where a record was found.
    enum class Source : std::uint8_t {
        live,        // a record of a catalog node in use
        nodeSlack,   // the free space of a node in use
        freeNode,    // a node the tree's map shows free
        journal      // an older copy of a node, in the journal
    };
    struct HfsCatalogEntry {
        hfsplus::CatalogRecord record;  // its name moves to `name`
        std::string name;               // UTF-8, as stored
        std::uint32_t parent = kNone;   // index of the folder it hangs under
        std::uint32_t firstChild = kNone, nextSibling = kNone;
        std::uint32_t linkTarget = kNone;  // a hard link's indirect node (or folder)
        Source source = Source::live;
        bool deleted = false;
        bool overwritten = false;   // some of its blocks belong to another file now
        bool synthetic = false;     // the root or orphan node made up by the reader
        bool standIn = false;       // a folder known only by its children (and perhaps a thread)
        bool duplicateId = false;   // a second live record with an ID taken already
        std::uint64_t order = 0;    // where the catalog holds it, for the children's order
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // What the scan found, for tests and diagnostics.
    const std::vector<HfsCatalogEntry>& entries() const { return catalogEntries; }
    const std::optional<hfsplus::VolumeHeader>& volumeHeader() const { return header; }
    std::uint32_t blockSize() const { return blockBytes; }
    std::uint32_t catalogNodeSize() const { return nodeBytes; }
    bool usedAlternateHeader() const { return alternateUsed; }

private:
    // volume.cpp
    std::optional<hfsplus::VolumeHeader> headerAt(std::uint64_t offset);
    hfsplus::ForkReader specialFork(const hfsplus::ForkData& fork, std::uint32_t fileId);
    void readOverflowTree();
    void readAttributes();
    void takeAttribute(hfsplus::AttributeRecord&& record);  // keeps decmpfs headers
    void readAllocationFile();
    bool blockInUse(std::uint64_t block) const;
    std::uint64_t volumeBlocks() const;
    // catalog_walk.cpp
    void takeNode(std::uint32_t n, Bytes node, bool damaged);
    void takeStaleRecords(Bytes region, std::uint64_t order, Source source);
    // Whether a record found outside any node's records looks written by a
    // file system: real dates, forks that fit the volume.
    bool plausibleLoose(const hfsplus::CatalogRecord& record) const;
    // journal.cpp
    std::optional<ByteRange> journalArea();
    void takeOlderNode(Bytes node);
    // leaf_scan.cpp
    void takeSweptNode(Bytes node, std::uint64_t at);
    std::uint32_t inferBlockSize() const;
    // entry_tree.cpp
    void addRecord(const hfsplus::CatalogRecord& record, Source source, std::uint64_t order);
    void addThread(const hfsplus::CatalogRecord& record, Source source);
    void resolveHardLinks();
    void markOverwritten();
    std::uint32_t folderFor(std::uint32_t cnid, std::uint32_t child);
    std::uint32_t orphanNode();
    void placeUnreachable();
    void orderChildren();
    // content.cpp
    ContentOutcome writeForkContent(const HfsCatalogEntry& e, ContentSink& out);
    ContentOutcome writeCompressed(const HfsCatalogEntry& e, const std::vector<std::uint8_t>& attribute,
                                   ContentSink& out);
    hfsplus::ForkRuns runsOf(const HfsCatalogEntry& e, const hfsplus::ForkData& fork, std::uint8_t forkType) const;
    const HfsCatalogEntry& contentOf(const HfsCatalogEntry& e) const;
    bool validRef(EntryRef ref) const { return ref < catalogEntries.size(); }

    ReaderContext ctx;
    VolumeWindow window;
    std::optional<hfsplus::VolumeHeader> header;
    bool alternateUsed = false;
    std::uint32_t blockBytes = 0;
    std::uint32_t nodeBytes = 0;
    hfsplus::OverflowIndex overflow;
    hfsplus::BTreeFile catalog;
    std::vector<std::uint8_t> allocation;  // bit per block, most significant first
    // "com.apple.decmpfs" of each compressed file, by file ID.
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> decmpfs;
    std::size_t decmpfsBytes = 0;

    std::vector<HfsCatalogEntry> catalogEntries;
    std::unordered_map<std::uint32_t, std::uint32_t> byId;  // catalog node ID -> index
    // Thread records: where an item ID lies (parent) and its name, for
    // folders known only from their children.
    struct Thread {
        std::uint32_t parent = 0;
        std::u16string name;
        Source source = Source::live;
    };
    std::unordered_map<std::uint32_t, Thread> threads;
    std::uint32_t rootIndex = kNone;
    std::uint32_t orphanIndex = kNone;
    bool deepMode = false;
    std::optional<ByteRange> journalBytes;  // where the journal lies in the volume
    std::vector<std::uint32_t> nextLeaf;    // each catalog leaf node's forward link
    std::uint32_t damagedNodes = 0;
};

}  // namespace vantor
