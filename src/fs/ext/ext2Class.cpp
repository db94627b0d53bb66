// The ext reader's life cycle and its answers to the results contract.
#include "fs/ext/ext2Class.h"

#include <algorithm>

#include <cstdio>

#include "core/text.h"

namespace vantor {

using namespace ext;

std::string ext2Class::printed(const char* format, long long a, long long b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

ext2Class::ext2Class(const ReaderContext& context)
    : window(context.window()),
      volume(context.volume),
      state(context.state),
      progress(context.progress),
      messages(context.messages) {}

ScanOutcome ext2Class::scan(ScanMode mode) {
    if (mode != ScanMode::standard) return ScanOutcome::unsupported;
    if (!attachVolume()) return ScanOutcome::failed;
    if (!findSuperblock()) {
        messages.inform("Selected Drive is not in ext Format");
        return ScanOutcome::wrongKind;
    }
    if (!readGroupDescriptors()) {
        warnScan("the group descriptors could not be read");
        return ScanOutcome::failed;
    }
    // Not unmounted cleanly: read on as a mount would, after its replay.
    if (replayJournal() && !readGroupDescriptors()) {
        warnScan("the group descriptors could not be read after the journal's replay");
        return ScanOutcome::failed;
    }
    // A superblock that passed every check but whose tables hold no root
    // folder describes some other volume, or none: say so rather than show
    // an empty volume as if it were one.
    if (readInodeTables()) {
        if (!std::binary_search(directories.begin(), directories.end(), kRootInode))
            warnScan("the root folder (inode 2) is not in the inode tables");
        if (inodes.empty()) return ScanOutcome::failed;
    }
    walkDirectories();
    findDeletedFiles();
    buildEntryMap();
    linkParentsAndChildren();
    // The session fills the tree from the contract; the status line still says so.
    progress.setStatus("filling root entries in  tree....");
    return ScanOutcome::done;
}

std::optional<EntryRef> ext2Class::rootEntry() const {
    if (entries.empty()) return std::nullopt;
    return EntryRef{0};
}

std::optional<EntryRef> ext2Class::firstChild(EntryRef folder) const {
    if (!validRef(folder) || entries[folder].firstChild < 0) return std::nullopt;
    return static_cast<EntryRef>(entries[folder].firstChild);
}

std::optional<EntryRef> ext2Class::nextSibling(EntryRef entry) const {
    if (!validRef(entry) || entries[entry].nextSibling < 0) return std::nullopt;
    return static_cast<EntryRef>(entries[entry].nextSibling);
}

std::string_view ext2Class::nameOf(const NameEntry& e) const {
    return std::string_view(namePool).substr(e.nameOffset, e.nameLength);
}

RecoveredItem ext2Class::describe(EntryRef ref) const {
    RecoveredItem item;
    if (!validRef(ref)) return item;
    const NameEntry& e = entries[ref];
    item.id = e.ino;
    item.name = ref == 0 ? state.rootLabel : bytesToUtf8(nameOf(e));
    item.isFolder = ref == 0 || e.orphanNode || typeOf(e) == kTypeDirectory;
    item.isOrphanGroup = e.orphanNode;
    item.hasChildren = e.firstChild >= 0;
    if (e.orphanNode) return item;
    const DeletedFile* deleted = deletedOf(e);
    if (deleted) {
        item.isDeleted = true;
        item.deletedFrom = e.deletedFrom == DeletedFrom::journal ? "journal"
                           : e.deletedFrom == DeletedFrom::slack ? "slack"
                                                                 : "inode";
        if (deleted->overwritten) item.warnings.emplace_back("overwritten: some of its blocks belong to a live file now");
    }
    const InodeInfo* info = infoFor(e);
    // A name whose inode could not be read still shows: its file is there, only
    // its size, times and content are out of reach.
    if (!info && ref != 0) item.warnings.emplace_back("its inode could not be read");
    if (info) {
        if (ref != 0) item.size = info->size;
        const auto extra = [&](int bit, std::uint32_t value) {
            return (info->extras & bit) ? std::optional<std::uint32_t>(value) : std::nullopt;
        };
        // A time of 0 was never set. The creation time is the one large inodes
        // keep (i_crtime); the inode change time is no creation time.
        const auto time = [&](std::uint32_t seconds, std::optional<std::uint32_t> more) -> std::optional<Timestamp> {
            if (seconds == 0 && more.value_or(0) == 0) return std::nullopt;
            return inodeTime(seconds, more);
        };
        if (info->extras & 8) item.creation = time(info->crtime, extra(16, info->crtimeExtra));
        item.access = time(info->atime, extra(1, info->atimeExtra));
        item.modification = time(info->mtime, extra(4, info->mtimeExtra));
        item.attributes = info->mode & 0777;
        item.attributeKind = AttributeKind::unixMode;
    }
    return item;
}

bool ext2Class::isSaveFolder(EntryRef ref) const {
    return validRef(ref) && (ref == 0 || entries[ref].orphanNode || typeOf(entries[ref]) == kTypeDirectory);
}

bool ext2Class::isSaveFile(EntryRef ref) const {
    return validRef(ref) && ref != 0 && !entries[ref].orphanNode && typeOf(entries[ref]) == kTypeRegular;
}

TreeTraits ext2Class::treeTraits() const {
    TreeTraits traits;
    traits.redTopLevel = true;
    traits.redInsideDeletedFolder = true;
    return traits;
}

}  // namespace vantor
