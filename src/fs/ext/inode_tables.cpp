// The inode tables: the used part of every group's table read in large
// pieces, and single inodes read again when a file is saved.
#include "fs/ext/ext2Class.h"

#include <algorithm>

namespace vantor {

using namespace ext;

namespace {

// Inode tables are read in pieces of at most this size.
constexpr std::size_t kChunk = std::size_t{1} << 20;

}  // namespace

// Copies the fields a listing needs and records in extras which optional words the decoded inode
// had, so a zero extra word can be told from an absent one. For example, an inode with an mtime
// extra word and a creation time but no creation extra word gets extras 4 | 8 = 12.
ext2Class::InodeInfo ext2Class::infoOf(std::uint32_t ino, const Inode& inode) {
    InodeInfo info;
    info.ino = ino;
    info.mode = inode.mode;
    info.size = inode.size;
    info.atime = inode.atime;
    info.ctime = inode.ctime;
    info.mtime = inode.mtime;
    info.generation = inode.generation;
    if (inode.atimeExtra) info.extras |= 1, info.atimeExtra = *inode.atimeExtra;
    if (inode.ctimeExtra) info.extras |= 2, info.ctimeExtra = *inode.ctimeExtra;
    if (inode.mtimeExtra) info.extras |= 4, info.mtimeExtra = *inode.mtimeExtra;
    if (inode.crtime) info.extras |= 8, info.crtime = *inode.crtime;
    if (inode.crtimeExtra) info.extras |= 16, info.crtimeExtra = *inode.crtimeExtra;
    return info;
}

// Groups are read in order, and slots in order within each group, so inodes and directories come
// out ascending by inode number; scan() relies on that when it searches directories with
// binary_search for the root. Only a taken stop makes this return false: a skipped group, an
// unreadable piece or oversized tables only warn or leave inodes out.
bool ext2Class::readInodeTables() {
    const std::int64_t groupTotal = static_cast<std::int64_t>(groups.size());
    progress.setRange(0, groupTotal);
    const bool largeDirs = (sb.featureIncompat & kIncompatLargeDir) != 0;
    // With 256-byte inodes a piece holds 4096 slots; an inode size above 1 MiB still gets one slot
    // per piece.
    const std::size_t perChunk = std::max<std::size_t>(1, kChunk / inodeSize);
    std::vector<std::uint8_t> chunk(perChunk * inodeSize);
    std::vector<ByteRange> unreadable;
    std::uint64_t lostInodes = 0;
    std::uint64_t tableBytes = 0;
    bool stopped = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (control.pollAndTake()) {
            stopped = true;
            break;
        }
        progress.setStatus(printed("parsing group %lld  of %lld ", static_cast<long long>(g + 1), groupTotal));
        progress.setPosition(static_cast<std::int64_t>(g + 1));
        const GroupInfo& group = groups[g];
        // A group whose table is unset or lies outside the volume's blocks is skipped, so none of
        // its inodes are listed.
        if (group.inodeTable == 0 || !blocks->contains(group.inodeTable)) continue;
        for (std::uint32_t first = 0; first < group.usedSlots; first += static_cast<std::uint32_t>(perChunk)) {
            if (control.stopRequested.requested()) break;  // taken at the next group
            // The last piece of a group may be short: 5000 used slots at 4096 per piece give
            // pieces of 4096 and 904.
            const std::uint32_t slots = static_cast<std::uint32_t>(std::min<std::uint64_t>(perChunk, group.usedSlots - first));
            const std::uint64_t offset = group.inodeTable * blockSize + std::uint64_t{first} * inodeSize;
            const std::uint64_t endBlock = blocksFor(offset + std::uint64_t{slots} * inodeSize, blockSize);
            // endBlock is one past the piece's last block; a piece that reaches past the volume's
            // blocks ends this group's reading.
            if (!blocks->contains(group.inodeTable, endBlock - group.inodeTable)) break;
            const std::span<std::uint8_t> piece(chunk.data(), std::size_t{slots} * inodeSize);
            // Tables that overlap or repeat (only damage makes them) must not
            // make us read more than the volume holds.
            tableBytes += piece.size();
            if (tableBytes > window.reach()) {
                warnScan("the inode tables claim more than the volume holds; the rest were not read");
                // Setting g past the end also ends the group loop once this break leaves the piece
                // loop.
                g = groups.size();
                break;
            }
            unreadable.clear();
            if (window.readAt(offset, piece, &unreadable) != piece.size()) {
                std::uint64_t lost = 0;
                for (const ByteRange& r : unreadable) lost += r.length;
                // The lost bytes of a piece are rounded up to whole inodes, so 300 lost bytes with
                // 256-byte inodes count as 2; the piece is still decoded below.
                if (lost) lostInodes += blocksFor(lost, inodeSize);
            }
            for (std::uint32_t i = 0; i < slots; ++i) {
                // Inode numbers start at 1: with 8192 inodes per group, group 1 slot 0 is inode
                // 8193.
                const std::uint64_t ino = g * std::uint64_t{sb.inodesPerGroup} + first + i + 1;
                // The last group's slots can reach past the volume's inode count.
                if (ino > sb.inodesCount) break;
                const Inode inode = decodeInode(Bytes(piece).subspan(std::size_t{i} * inodeSize, inodeSize), largeDirs);
                if (inode.mode == 0) continue;  // never used, or cleared: nothing to show of it
                inodes.push_back(infoOf(static_cast<std::uint32_t>(ino), inode));
                // Deleted (or open but unlinked): perhaps a file to bring back.
                if (inode.linksCount == 0 || inode.dtime != 0) noteDeletedInode(static_cast<std::uint32_t>(ino), inode);
                // Deleted directories keep stale entries that would name live inodes.
                if (inode.isDirectory() && inode.linksCount > 0 && inode.dtime == 0) {
                    directories.push_back(static_cast<std::uint32_t>(ino));
                }
            }
        }
    }
    if (lostInodes)
        warnScan("unreadable sectors in the inode tables: up to " + std::to_string(lostInodes) + " inodes lost");
    return !stopped;
}

// Maps the number to its group and slot the same way the table pass does, then reads that one
// record. inodeReads counts every attempt that gets as far as the read, whether it fails or not,
// and inodeBuffer is overwritten on each call.
std::optional<Inode> ext2Class::readInode(std::uint32_t ino) {
    if (ino == 0 || ino > sb.inodesCount || !blocks) return std::nullopt;
    const std::uint64_t group = (ino - 1) / sb.inodesPerGroup;
    const std::uint64_t slot = (ino - 1) % sb.inodesPerGroup;
    if (group >= groups.size() || groups[group].inodeTable == 0 || !blocks->contains(groups[group].inodeTable)) {
        return std::nullopt;
    }
    const std::uint64_t offset = groups[group].inodeTable * blockSize + slot * inodeSize;
    if (!blocks->contains(offset / blockSize)) return std::nullopt;
    inodeBuffer.assign(inodeSize, 0);
    ++inodeReads;
    if (!window.readAll(offset, inodeBuffer)) return std::nullopt;
    return decodeInode(inodeBuffer, (sb.featureIncompat & kIncompatLargeDir) != 0);
}

}  // namespace vantor
