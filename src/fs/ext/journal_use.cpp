// The journal as the reader uses it: replayed in memory over a volume that
// was not unmounted cleanly, so the tree is the one a mount would show; and
// swept for older copies of inode table and directory blocks, which hold
// files the kernel's delete wiped from their inodes.
#include <algorithm>
#include <cstring>
#include <map>

#include "fs/ext/directory.h"
#include "fs/ext/ext2Class.h"

namespace vantor {

using namespace ext;

namespace {

constexpr std::uint32_t kCompatHasJournal = 0x4;
constexpr std::uint32_t kIncompatRecover = 0x4;
// A journal no larger than this is read (mke2fs makes at most 1 GiB).
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{4} << 30;

// The source with the journal's replayed blocks laid over it: every read of
// a replayed block's bytes gets the journal's copy, as after a mount's replay.
class ReplayedSource final : public readWriteInterface {
public:
    // `copies`: the source offset of each replayed block, and where its copy lies.
    struct Copy {
        std::uint64_t from = 0;  // source offset of the journal's copy
        bool escaped = false;
    };
    ReplayedSource(readWriteInterface& source, std::uint32_t blockSize, std::map<std::uint64_t, Copy> copies)
        : inner(source), blockBytes(blockSize), laid(std::move(copies)) {
        totalSectors = source.deviceTotalSectors();
        totalBytes = source.sizeBytes();
    }
    bool open(const std::string&) override { return true; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        return overlay(offset, dest, inner.readAt(offset, dest));
    }
    std::size_t readSector(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        return overlay(offset, dest, inner.readSector(offset, dest));
    }
    std::uint64_t retryUnit() const override { return inner.retryUnit(); }

private:
    std::size_t overlay(std::uint64_t offset, std::span<std::uint8_t> dest, std::size_t arrived) {
        if (arrived == 0 || laid.empty()) return arrived;
        const std::uint64_t end = offset + arrived;
        auto it = laid.upper_bound(offset);
        if (it != laid.begin()) --it;
        std::vector<std::uint8_t> block(blockBytes);
        for (; it != laid.end() && it->first < end; ++it) {
            const std::uint64_t blockEnd = it->first + blockBytes;
            if (blockEnd <= offset) continue;
            if (inner.readAt(it->second.from, block) != block.size()) continue;  // the copy is unreadable: the block stands
            if (it->second.escaped) {
                block[0] = 0xC0, block[1] = 0x3B, block[2] = 0x39, block[3] = 0x98;
            }
            const std::uint64_t from = std::max(offset, it->first), to = std::min(end, blockEnd);
            std::memcpy(dest.data() + (from - offset), block.data() + (from - it->first), to - from);
        }
        return arrived;
    }
    readWriteInterface& inner;
    std::uint32_t blockBytes;
    std::map<std::uint64_t, Copy> laid;
};

}  // namespace

std::optional<JournalSuperblock> ext2Class::openJournal() {
    if (!(sb.featureCompat & kCompatHasJournal) || !blocks) return std::nullopt;
    if (journalRuns.empty()) {
        const std::optional<Inode> inode = readInode(kJournalInode);
        if (!inode || inode->size == 0 || inode->size > kMaxJournalBytes) return std::nullopt;
        const std::vector<std::uint8_t> record(inodeBuffer);
        const Inode journal = decodeInode(record, false);
        journalRuns = buildBlockList(journal, *blocks, blocksFor(journal.size, blockSize)).runs;
    }
    std::vector<std::uint8_t> first;
    if (!readJournalBlock(0, first)) return std::nullopt;
    const auto jsb = decodeJournalSuperblock(first);
    // An external journal, or one of another block size, is not ours to read.
    if (!jsb || jsb->blockSize != blockSize) return std::nullopt;
    return jsb;
}

bool ext2Class::readJournalBlock(std::uint32_t index, std::vector<std::uint8_t>& block) {
    block.assign(blockSize, 0);
    const auto run = std::upper_bound(journalRuns.begin(), journalRuns.end(), std::uint64_t{index},
                                      [](std::uint64_t i, const BlockRun& r) { return i < r.fileBlock; });
    if (run == journalRuns.begin()) return false;
    const BlockRun& r = *(run - 1);
    if (index >= r.fileBlock + r.count || r.zeroed) return false;
    return blocks->read(r.diskBlock + (index - r.fileBlock), block);
}

bool ext2Class::replayJournal() {
    if (!(sb.featureIncompat & kIncompatRecover)) return false;
    const auto jsb = openJournal();
    if (!jsb) {
        warnScan("the volume was not unmounted cleanly and its journal could not be read: "
                 "what its last transactions changed is missing");
        return false;
    }
    const auto replay = journalReplay(*jsb, [this](std::uint32_t i, std::vector<std::uint8_t>& b) { return readJournalBlock(i, b); });
    std::map<std::uint64_t, ReplayedSource::Copy> copies;
    for (const auto& [fsBlock, copy] : replay) {
        if (!blocks->contains(fsBlock)) continue;
        // Where the journal's copy lies on the volume.
        const auto run = std::upper_bound(journalRuns.begin(), journalRuns.end(), std::uint64_t{copy.journalBlock},
                                          [](std::uint64_t i, const BlockRun& r) { return i < r.fileBlock; });
        if (run == journalRuns.begin()) continue;
        const BlockRun& r = *(run - 1);
        if (copy.journalBlock >= r.fileBlock + r.count || r.zeroed) continue;
        const std::uint64_t at = window.start() + (r.diskBlock + (copy.journalBlock - r.fileBlock)) * blockSize;
        copies[window.start() + fsBlock * blockSize] = {at, copy.escaped};
    }
    if (copies.empty()) return false;
    replayedBlocks = copies.size();
    replayed = std::make_unique<ReplayedSource>(window.source(), blockSize, std::move(copies));
    // Read on through the replay: the superblock and descriptors may be among its blocks.
    window = VolumeWindow(*replayed, window.start(), window.length());
    blocks.emplace(window, blockSize, blocks->blockCount);
    noteScan("the volume was not unmounted cleanly: " + std::to_string(replayedBlocks) +
             " blocks of its journal's committed transactions were read in place of the volume's own, as a mount would");
    return true;
}

void ext2Class::readJournalCopies() {
    const auto jsb = openJournal();
    if (!jsb) return;
    progress.setStatus("reading older copies of inodes in the journal....");
    const auto copies = journalCopies(*jsb, [this](std::uint32_t i, std::vector<std::uint8_t>& b) { return readJournalBlock(i, b); });
    if (copies.empty()) return;
    // Which inode table each block belongs to.
    struct Table {
        std::uint64_t first = 0, blocks = 0, group = 0;
    };
    std::vector<Table> tables;
    const std::uint64_t tableBlocks = blocksFor(std::uint64_t{sb.inodesPerGroup} * inodeSize, blockSize);
    for (std::uint64_t g = 0; g < groups.size(); ++g)
        if (groups[g].inodeTable) tables.push_back({groups[g].inodeTable, tableBlocks, g});
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.first < b.first; });
    std::sort(wipedInodes.begin(), wipedInodes.end(), [](const WipedInode& a, const WipedInode& b) { return a.ino < b.ino; });
    std::sort(directoryBlockOwners.begin(), directoryBlockOwners.end());
    const bool largeDirs = (sb.featureIncompat & kIncompatLargeDir) != 0;
    const bool typed = sb.hasDirEntryType();
    const std::uint64_t perBlock = blockSize / inodeSize;
    // The newest copy with a map, per wiped inode.
    std::map<std::uint32_t, DeletedFile> found;
    std::vector<std::uint8_t> block;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> directoryCopies;  // for the names, once the folders are known
    for (const JournalCopy& copy : copies) {
        if (control.poll()) return;
        if (!readJournalBlock(copy.journalBlock, block)) continue;
        if (copy.escaped) block[0] = 0xC0, block[1] = 0x3B, block[2] = 0x39, block[3] = 0x98;
        const auto table = std::upper_bound(tables.begin(), tables.end(), copy.fsBlock,
                                            [](std::uint64_t b, const Table& t) { return b < t.first; });
        if (table != tables.begin() && copy.fsBlock < (table - 1)->first + (table - 1)->blocks) {
            const Table& t = *(table - 1);
            for (std::uint64_t slot = 0; slot < perBlock; ++slot) {
                const std::uint64_t ino = t.group * sb.inodesPerGroup + (copy.fsBlock - t.first) * perBlock + slot + 1;
                // A folder whose entries live in its inode: the older copy
                // still names the files removed from it since.
                const Inode copied = decodeInode(Bytes(block).subspan(slot * inodeSize, inodeSize), largeDirs);
                if (copied.isDirectory() && copied.hasInlineData() && copied.blockArea.size() > 4) {
                    const std::vector<std::uint8_t> tail(inlineDataTail(copied).begin(), inlineDataTail(copied).end());
                    const auto named = [&](const DirEntry& e) {
                        looseNames.push_back({static_cast<std::uint32_t>(ino), e.inode, std::string(e.name), e.fileType,
                                              DeletedFrom::journal});
                    };
                    parseDirectoryBlock(copied.blockArea.subspan(4), typed, sb.inodesCount, named);
                    if (!tail.empty()) parseDirectoryBlock(tail, typed, sb.inodesCount, named);
                }
                const Inode& older = copied;
                if (!older.mapsContent() || older.dtime != 0 || (!older.isRegular() && !older.isDirectory())) continue;
                // The same file (same generation) from before the delete wiped
                // it; or an earlier file whose inode a new file has taken.
                const auto wiped = std::lower_bound(wipedInodes.begin(), wipedInodes.end(), ino,
                                                    [](const WipedInode& w, std::uint64_t v) { return w.ino < v; });
                const bool wipedNow = wiped != wipedInodes.end() && wiped->ino == ino;
                const InodeInfo* now = wipedNow ? nullptr : findInfo(static_cast<std::uint32_t>(ino));
                if (wipedNow ? older.generation != wiped->generation : !now || now->generation == older.generation) continue;
                auto [it, added] = found.try_emplace(static_cast<std::uint32_t>(ino));
                if (!added && it->second.sequence > copy.sequence) continue;
                it->second.ino = static_cast<std::uint32_t>(ino);
                it->second.record.assign(older.record.begin(), older.record.end());
                it->second.info = infoOf(static_cast<std::uint32_t>(ino), decodeInode(it->second.record, largeDirs));
                it->second.fromJournal = true;
                it->second.sequence = copy.sequence;
            }
            continue;
        }
        if (directoryCopies.size() < (std::size_t{64} << 10)) directoryCopies.emplace_back(copy.fsBlock, block);
    }
    for (auto& [ino, d] : found) deletedFiles.push_back(std::move(d));
    // Which folder a copied directory block belonged to: a live folder's
    // block, a deleted folder's (its map from its older inode), or the block
    // whose "." entry says.
    for (const DeletedFile& d : deletedFiles) {
        const Inode inode = decodeInode(d.record, largeDirs);
        if (!inode.isDirectory() || inode.hasInlineData()) continue;
        const BlockList list = buildBlockList(inode, *blocks, std::min(blocksFor(inode.size, blockSize), blocks->blockCount));
        for (const BlockRun& run : list.runs)
            for (std::uint64_t i = 0; i < run.count && i < (std::uint64_t{1} << 16); ++i)
                directoryBlockOwners.emplace_back(run.diskBlock + i, d.ino);
    }
    std::sort(directoryBlockOwners.begin(), directoryBlockOwners.end());
    for (const auto& [fsBlock, bytes] : directoryCopies) {
        const auto owner = std::lower_bound(directoryBlockOwners.begin(), directoryBlockOwners.end(),
                                            std::pair<std::uint64_t, std::uint32_t>{fsBlock, 0});
        std::uint32_t dir = owner != directoryBlockOwners.end() && owner->first == fsBlock ? owner->second : 0;
        std::vector<LooseName> names;
        bool wellFormed = true;
        parseDirectoryBlock(bytes, typed, sb.inodesCount, [&](const DirEntry& e) {
            if (e.name == ".") {
                if (dir == 0) dir = e.inode;
                return;
            }
            if (e.name == ".." || e.name.find('/') != std::string_view::npos || e.name.find('\0') != std::string_view::npos) {
                wellFormed = wellFormed && e.name == "..";
                return;
            }
            names.push_back({0, e.inode, std::string(e.name), e.fileType, DeletedFrom::journal});
        });
        if (!wellFormed) continue;
        for (LooseName& n : names) {
            n.dir = dir;
            looseNames.push_back(std::move(n));
        }
    }
}

}  // namespace vantor
