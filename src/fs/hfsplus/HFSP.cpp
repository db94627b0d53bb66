// The HFS+ reader (HFSP.h): its life cycle and the results contract.
#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

HFSP::HFSP(const ReaderContext& context) : ctx(context), window(context.window()) {}

TreeTraits HFSP::treeTraits() const {
    TreeTraits t;
    t.redTopLevel = true;
    t.redInsideDeletedFolder = true;
    return t;
}

// The standard mode needs the volume header before the special files, and the catalog before the
// journal: older node copies are read only when readCatalogRecords succeeds. A missing header
// means the volume is another kind (wrongKind), while a header without readable special files
// means failed. The deep mode skips all three and sweeps for leaf nodes instead. Whichever way
// records were gathered, linkCatalogEntries then builds the firstChild and nextSibling links that
// the methods below walk.
ScanOutcome HFSP::scan(ScanMode mode) {
    if (mode == ScanMode::standard) {
        if (!readVolumeHeader()) {
            ctx.messages.inform("Selected Drive is not in HFS+ Format");
            return ScanOutcome::wrongKind;
        }
        if (!openSpecialFiles()) {
            ctx.progress.setStatus("Work Aborted....");
            return ScanOutcome::failed;
        }
        ctx.progress.setStatus("Reading catalog nodes....");
        if (readCatalogRecords()) readJournalCopies();
    } else {
        // The deep mode trusts neither the header nor the catalog's tree.
        deepMode = true;
        if (!scanForLeafNodes()) {
            ctx.progress.setStatus("Work Aborted....");
            return ScanOutcome::failed;
        }
    }
    linkCatalogEntries();
    ctx.progress.setStatus("Work Done.");
    return ScanOutcome::done;
}

// kNone in rootIndex means no root entry was set, so a caller gets no tree at all.
std::optional<EntryRef> HFSP::rootEntry() const {
    if (rootIndex == kNone) return std::nullopt;
    return EntryRef{rootIndex};
}

// A resolved folder hard link lists the children of its target. A link whose target is kNone falls
// back to its own firstChild, which may itself be kNone.
std::optional<EntryRef> HFSP::firstChild(EntryRef folder) const {
    if (!validRef(folder)) return std::nullopt;
    const HfsCatalogEntry& e = catalogEntries[folder];
    // A folder link shows the folder it stands for.
    const std::uint32_t first =
        e.record.isFolderHardLink() && e.linkTarget != kNone ? catalogEntries[e.linkTarget].firstChild : e.firstChild;
    if (first == kNone) return std::nullopt;
    return EntryRef{first};
}

std::optional<EntryRef> HFSP::nextSibling(EntryRef entry) const {
    if (!validRef(entry) || catalogEntries[entry].nextSibling == kNone) return std::nullopt;
    return EntryRef{catalogEntries[entry].nextSibling};
}

// Only a resolved file hard link is redirected. Folder links are followed in firstChild instead,
// and an unresolved link describes itself.
const HFSP::HfsCatalogEntry& HFSP::contentOf(const HfsCatalogEntry& e) const {
    return e.record.isFileHardLink() && e.linkTarget != kNone ? catalogEntries[e.linkTarget] : e;
}

// An out-of-range ref yields a default RecoveredItem. Times, mode and size come from the content
// entry, while the ID, name and deleted state stay the link's own.
RecoveredItem HFSP::describe(EntryRef ref) const {
    RecoveredItem item;
    if (!validRef(ref)) return item;
    const HfsCatalogEntry& e = catalogEntries[ref];
    // A hard link shows its file's size, times and permissions, as stat does.
    const HfsCatalogEntry& c = contentOf(e);
    item.id = e.record.id;
    item.name = ref == rootIndex ? ctx.state.rootLabel : e.name;
    item.isFolder = e.record.isFolder() || e.record.isFolderHardLink();
    item.isDeleted = e.deleted;
    item.isOrphanGroup = ref == orphanIndex;
    item.hasChildren = firstChild(ref).has_value();
    // The decmpfs header's size wins when the record is flagged compressed or its data fork is
    // empty. For example, a logical size of 0 with a header giving 4096 reports 4096. Without a
    // header the fork's logical size is used.
    if (!item.isFolder) {
        const auto compressed = decmpfs.find(c.record.id);
        const auto header = compressed != decmpfs.end() ? decodeDecmpfsHeader(compressed->second) : std::nullopt;
        item.size = header && (c.record.isCompressed() || c.record.dataFork.logicalSize == 0) ? header->uncompressedSize
                                                                                               : c.record.dataFork.logicalSize;
    }
    item.creation = hfsTime(c.record.createDate);
    item.access = hfsTime(c.record.accessDate);
    item.modification = hfsTime(c.record.contentModDate);
    item.attributes = c.record.fileMode;
    item.attributeKind = AttributeKind::hfsMode;
    // deletedFrom is set only for deleted entries, and a live source leaves it empty.
    if (e.deleted) {
        switch (e.source) {
            case Source::nodeSlack: item.deletedFrom = "slack"; break;
            case Source::freeNode: item.deletedFrom = "free-node"; break;
            case Source::journal: item.deletedFrom = "journal"; break;
            case Source::live: break;
        }
    }
    if (c.overwritten) item.warnings.emplace_back("overwritten: some of its blocks belong to a live file now");
    // The copy of a deleted record that survives may be one from before its
    // data was written.
    if (e.deleted && e.record.isFile() && c.record.dataFork.totalBlocks == 0 && c.record.resourceFork.totalBlocks == 0 &&
        !decmpfs.count(c.record.id))
        item.warnings.emplace_back("its record was found without data: an older copy of it, or an empty file");
    if (e.duplicateId) item.warnings.emplace_back("another record has its catalog node ID: one of them is damaged");
    if (e.record.isFileHardLink() && e.linkTarget == kNone)
        item.warnings.emplace_back("a hard link whose file (iNode" + std::to_string(e.record.special) + ") was not found");
    if (e.standIn && e.name.rfind("FOLDER_", 0) == 0)
        item.warnings.emplace_back("its own record is lost: named by its catalog node ID");
    return item;
}

bool HFSP::isSaveFolder(EntryRef ref) const {
    return validRef(ref) && (catalogEntries[ref].record.isFolder() || catalogEntries[ref].record.isFolderHardLink());
}

// A record that is a folder hard link is refused here, since isSaveFolder already takes it.
bool HFSP::isSaveFile(EntryRef ref) const {
    return validRef(ref) && catalogEntries[ref].record.isFile() && !catalogEntries[ref].record.isFolderHardLink();
}

}  // namespace vantor
