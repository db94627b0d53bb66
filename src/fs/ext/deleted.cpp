// Deleted files: inodes the table pass found deleted whose block map or
// extents survive, or whose older copy the journal still holds; their names
// from directory slack, deleted folders and the journal's older directory
// blocks; each listed under its folder where one is known, else under the
// orphan node, and checked against the block bitmaps for reused blocks.
#include <algorithm>
#include <set>

#include "fs/ext/directory.h"
#include "fs/ext/ext2Class.h"

namespace vantor {

using namespace ext;

namespace {

// Deleted files kept at most: their inode records stay in memory.
constexpr std::size_t kMaxDeletedFiles = std::size_t{1} << 20;
constexpr std::size_t kMaxLooseNames = std::size_t{4} << 20;

}  // namespace

void ext2Class::noteDeletedInode(std::uint32_t ino, const Inode& inode) {
    if (!inode.isRegular() && !inode.isDirectory()) return;
    if (inode.mapsContent()) {
        if (deletedFiles.size() >= kMaxDeletedFiles) return;
        DeletedFile d;
        d.ino = ino;
        d.record.assign(inode.record.begin(), inode.record.end());
        d.info = infoOf(ino, inode);
        deletedFiles.push_back(std::move(d));
    } else if (wipedInodes.size() < kMaxDeletedFiles) {
        wipedInodes.push_back({ino, inode.generation});
    }
}

void ext2Class::findDeletedFiles() {
    if (deletedFiles.empty() && wipedInodes.empty()) return;
    progress.setStatus("looking for deleted files....");
    // The kernel clears a deleted inode's map on ext3 and ext4, and the name
    // in its folder: the journal's older copies of the inode and the folder
    // are where the file and its name can still be found.
    readJournalCopies();
    std::sort(deletedFiles.begin(), deletedFiles.end(), [](const DeletedFile& a, const DeletedFile& b) { return a.ino < b.ino; });
    walkDeletedFolders();
    placeDeletedFiles();
}

const ext2Class::DeletedFile* ext2Class::deletedOf(const NameEntry& e) const {
    if (e.deletedFrom == DeletedFrom::none || e.deletedIndex >= deletedFiles.size()) return nullptr;
    return &deletedFiles[e.deletedIndex];
}

const ext2Class::InodeInfo* ext2Class::infoFor(const NameEntry& e) const {
    if (const DeletedFile* d = deletedOf(e)) return &d->info;
    return findInfo(e.ino);
}

void ext2Class::walkDeletedFolders() {
    // A deleted folder's blocks, where no live file took them, still hold
    // the names of the files that were in it.
    const bool largeDirs = (sb.featureIncompat & kIncompatLargeDir) != 0;
    for (const DeletedFile& d : deletedFiles) {
        if (control.poll()) return;
        const Inode inode = decodeInode(d.record, largeDirs);
        if (!inode.isDirectory()) continue;
        if (looseNames.size() < kMaxLooseNames) readDirectoryBlocks(d.ino, inode, false);
    }
}

void ext2Class::placeDeletedFiles() {
    const auto deletedIndex = [&](std::uint32_t ino) -> std::optional<std::uint32_t> {
        const auto it = std::lower_bound(deletedFiles.begin(), deletedFiles.end(), ino,
                                         [](const DeletedFile& d, std::uint32_t v) { return d.ino < v; });
        if (it == deletedFiles.end() || it->ino != ino) return std::nullopt;
        return static_cast<std::uint32_t>(it - deletedFiles.begin());
    };
    const auto addEntry = [&](std::uint32_t dir, std::uint32_t index, std::string_view name, DeletedFrom from) {
        if (entries.size() >= window.reach() / 12 || namePool.size() + name.size() > UINT32_MAX) return;
        NameEntry e;
        e.ino = deletedFiles[index].ino;
        e.parentDir = dir;
        e.nameOffset = static_cast<std::uint32_t>(namePool.size());
        e.nameLength = static_cast<std::uint32_t>(name.size());
        e.deletedFrom = from;
        e.deletedIndex = index;
        namePool.append(name);
        entries.push_back(e);
        deletedFiles[index].named = true;
    };
    // Each name once: the same name may be in slack and in the journal.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> seen;
    // A live file's own name, seen again in an older copy of its folder,
    // names the live file, not an earlier one its inode held.
    std::set<std::pair<std::uint32_t, std::string>> liveNames;
    for (const NameEntry& e : entries)
        if (e.deletedFrom == DeletedFrom::none && deletedIndex(e.ino)) liveNames.insert({e.ino, std::string(nameOf(e))});
    for (const LooseName& n : looseNames) {
        const auto index = deletedIndex(n.ino);
        if (!index || n.name.empty() || liveNames.count({n.ino, n.name})) continue;
        if (!seen.insert({n.dir, n.ino, n.name}).second) continue;
        // A name in slack whose file came back from the journal is the journal's find.
        const DeletedFrom from = deletedFiles[*index].fromJournal ? DeletedFrom::journal : n.from;
        addEntry(n.dir, *index, n.name, from);
    }
    std::vector<LooseName>().swap(looseNames);
    for (std::uint32_t i = 0; i < deletedFiles.size(); ++i) {
        if (deletedFiles[i].named) continue;
        addEntry(0, i, "INODE_" + std::to_string(deletedFiles[i].ino),
                 deletedFiles[i].fromJournal ? DeletedFrom::journal : DeletedFrom::inode);
    }
    // Blocks a live file took since the delete are not the deleted file's.
    for (DeletedFile& d : deletedFiles) {
        const Inode inode = decodeInode(d.record, (sb.featureIncompat & kIncompatLargeDir) != 0);
        if (inode.hasInlineData()) continue;
        const BlockList list = buildBlockList(inode, *blocks, blocksFor(std::min(inode.size, largestFileBytes(inode, blockSize)), blockSize));
        for (const BlockRun& run : list.runs) {
            for (std::uint64_t b = 0; b < run.count && !d.overwritten && !run.zeroed; ++b) d.overwritten = blockInUse(run.diskBlock + b);
            if (d.overwritten) break;
        }
    }
}

bool ext2Class::blockInUse(std::uint64_t block) {
    if (sb.blocksPerGroup == 0 || block < sb.firstDataBlock) return true;
    const std::uint64_t group = (block - sb.firstDataBlock) / sb.blocksPerGroup;
    if (group >= groups.size()) return false;
    if (groups[group].blocksUninit) return false;
    auto it = groupBitmaps.find(group);
    if (it == groupBitmaps.end()) {
        std::vector<std::uint8_t> bits(blockSize, 0);
        const std::uint64_t at = groups[group].blockBitmap;
        // A bitmap that cannot be read says nothing: take every block as free.
        if (at == 0 || !blocks->contains(at) || !blocks->read(at, bits)) bits.assign(blockSize, 0);
        it = groupBitmaps.emplace(group, std::move(bits)).first;
    }
    const std::uint64_t bit = (block - sb.firstDataBlock) % sb.blocksPerGroup;
    return bit / 8 < it->second.size() && ((it->second[bit / 8] >> (bit % 8)) & 1);
}

}  // namespace vantor
