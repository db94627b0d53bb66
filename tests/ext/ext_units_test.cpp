// The ext reader's pieces on tiny hand-built buffers: the superblock search,
// descriptor and inode geometry, block maps and extent trees, directory
// blocks, and the list texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/FileReadSeek.h"
#include "fs/ext/block_map.h"
#include "fs/ext/directory.h"
#include "fs/ext/ext2Class.h"
#include "fs/ext/layout.h"
#include "results/entry_texts.h"
#include "support/bytes_builder.h"

namespace vantor {
namespace {

using namespace ext;
using Buffer = std::vector<std::uint8_t>;

using test::putBytes;
using test::putLe;
using test::putText;

// Defaults describe one small volume: 1 KiB blocks (log 0; the cases below show log 2 giving
// 4096-byte blocks), a single group of 8192 blocks, first data block 1, and only the file-type
// feature. Each test overrides just the fields it varies. A descSize of 0 leaves the descriptor
// size at 32 unless 64bit is set.
struct SuperblockFields {
    std::uint32_t logBlockSize = 0;
    std::uint32_t blocksCount = 8192;
    std::uint32_t firstDataBlock = 1;
    std::uint32_t blocksPerGroup = 8192;
    std::uint32_t inodesPerGroup = 256;
    std::uint32_t inodesCount = 256;
    std::uint32_t revLevel = 1;
    std::uint16_t inodeSize = 256;
    std::uint16_t groupNr = 0;
    std::uint32_t incompat = kIncompatFileType;
    std::uint16_t descSize = 0;
};

// Builds a 1024-byte superblock with each field little-endian and the magic always present. All
// other bytes stay zero, so every feature not named is off. Tests that need the compat, ro-compat,
// first-meta-group or sparse_super2 words write them into the returned buffer afterwards.
Buffer superblockBytes(const SuperblockFields& f) {
    Buffer b(1024, 0);
    putLe(b, 0x00, f.inodesCount, 4);
    putLe(b, 0x04, f.blocksCount, 4);
    putLe(b, 0x14, f.firstDataBlock, 4);
    putLe(b, 0x18, f.logBlockSize, 4);
    putLe(b, 0x20, f.blocksPerGroup, 4);
    putLe(b, 0x28, f.inodesPerGroup, 4);
    putLe(b, 0x38, kSuperblockMagic, 2);
    putLe(b, 0x4C, f.revLevel, 4);
    putLe(b, 0x58, f.inodeSize, 2);
    putLe(b, 0x5A, f.groupNr, 2);
    putLe(b, 0x60, f.incompat, 4);
    putLe(b, 0xFE, f.descSize, 2);
    return b;
}

// A reader over an in-memory volume, kept together with what it refers to.
struct MemoryVolume {
    // Members are initialised in declaration order, so source and state exist before reader's
    // context is built from them. Moving reader above them would hand it members not yet
    // constructed.
    explicit MemoryVolume(Buffer bytes, std::string sizeText = "0")
        : source(std::move(bytes)), reader(ReaderContext{source, VolumeRecord{"extX", "", "0", sizeText, 0}, state}) {}
    MemoryReader source;
    AppState state;
    ext2Class reader;
};

// The volume start is where the found superblock lies minus 1024. For example, a copy at 1536
// means the volume begins at 512. The descriptor table is given relative to that start: block 2
// for 1 KiB blocks, block 1 (one block size) for larger ones. Log sizes 0 to 6 are accepted and 7
// is refused.
TEST(ExtSuperblock, SearchFindsItAtEachPlaceAVolumeCanHaveIt) {
    struct Case {
        const char* what;
        std::size_t placedAt;
        std::uint32_t logBlockSize;
        bool found;
        std::uint64_t baseOffset;       // where the volume turns out to start
        std::uint64_t descriptorTable;  // relative to that start
    };
    const Case cases[] = {
        {"1 KiB blocks at byte 1024", 1024, 0, true, 0, 2048},
        {"4 KiB blocks at byte 1024", 1024, 2, true, 0, 4096},
        {"start one sector early", 1536, 0, true, 512, 2048},
        {"start eight sectors early", 1024 + 4096, 2, true, 4096, 4096},
        {"16 KiB blocks", 1024, 4, true, 0, 16384},
        {"64 KiB blocks", 1024, 6, true, 0, 65536},
        {"128 KiB blocks are not accepted", 1024, 7, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SuperblockFields f;
        f.logBlockSize = c.logBlockSize;
        // With 1 KiB blocks the superblock fills block 1, so data starts there. With larger blocks
        // it lies inside block 0.
        f.firstDataBlock = c.logBlockSize == 0 ? 1 : 0;
        // 256 KiB holds the largest accepted block size four times over, so every placement fits.
        Buffer volume(256 * 1024, 0);
        const Buffer sb = superblockBytes(f);
        putBytes(volume, c.placedAt, sb);
        MemoryVolume v(volume);
        // The reader must be attached to its source before the search can read anything.
        ASSERT_TRUE(v.reader.attachVolume());
        ASSERT_EQ(v.reader.findSuperblock(), c.found);
        // A refused geometry is checked only through the return value. The offsets are left
        // unasked.
        if (!c.found) continue;
        EXPECT_EQ(v.reader.superblockOffset(), c.placedAt);
        EXPECT_EQ(v.reader.volumeStart(), c.baseOffset);
        EXPECT_EQ(v.reader.descriptorTableOffset(), c.descriptorTable);
    }
}

// Group 1 begins at firstDataBlock + blocksPerGroup = 1 + 8192 = 8193. The copy there names group
// 1, so the reader places the volume start at 0 rather than at 8192 KiB. 16384 blocks make two
// groups, so group 1 exists, and 8200 KiB just holds the copy.
TEST(ExtSuperblock, BackupCopyServesWhenThePrimaryIsGone) {
    // Group 1's copy of a 1 KiB-block volume sits at block 8193.
    SuperblockFields f;
    f.blocksCount = 16384;
    f.inodesCount = 512;
    f.groupNr = 1;
    Buffer volume(std::size_t{8200} * 1024, 0);
    const Buffer sb = superblockBytes(f);
    putBytes(volume, std::size_t{8193} * 1024, sb);
    MemoryVolume v(volume);
    ASSERT_TRUE(v.reader.attachVolume());
    ASSERT_TRUE(v.reader.findSuperblock());
    EXPECT_EQ(v.reader.volumeStart(), 0u);
    // The descriptor table used is the one right behind the backup copy, not the one behind the
    // zeroed primary.
    EXPECT_EQ(v.reader.descriptorTableOffset(), std::uint64_t{8194} * 1024);
}

// The group count is the blocks after the first data block divided by blocks per group, rounded
// up. (10000 - 1) / 8192 rounds up to 2, but (8193 - 1) / 8192 is exactly 1. Without subtracting
// the first data block, 8193 would give 2.
TEST(ExtSuperblock, GeometryFromTheFields) {
    SuperblockFields f;
    f.blocksCount = 10000;
    EXPECT_EQ(decodeSuperblock(superblockBytes(f)).groupCount(), 2u);
    f.blocksCount = 8193;
    EXPECT_EQ(decodeSuperblock(superblockBytes(f)).groupCount(), 1u);

    struct Case {
        const char* what;
        std::uint32_t rev;
        std::uint16_t inodeSize;
        std::uint32_t incompat;
        std::uint16_t descSize;
        std::uint32_t expectInode;
        std::uint32_t expectDesc;
    };
    const Case cases[] = {
        {"revision 0 has 128-byte inodes whatever the field", 0, 0, 0, 0, 128, 32},
        {"dynamic revision with 256-byte inodes", 1, 256, 0, 0, 256, 32},
        {"a zero inode size falls back to 128", 1, 0, 0, 0, 128, 32},
        {"64bit with 64-byte descriptors", 1, 256, kIncompat64Bit, 64, 256, 64},
        {"64bit with a damaged descriptor size", 1, 256, kIncompat64Bit, 48, 256, 64},
        {"descriptor size ignored without 64bit", 1, 256, 0, 64, 256, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SuperblockFields g;
        g.revLevel = c.rev;
        g.inodeSize = c.inodeSize;
        g.incompat = c.incompat;
        g.descSize = c.descSize;
        // Only decoding is exercised here. No volume or reader is involved.
        const Superblock s = decodeSuperblock(superblockBytes(g));
        EXPECT_EQ(s.inodeSize(), c.expectInode);
        EXPECT_EQ(s.descriptorSize(), c.expectDesc);
    }
}

// The first meta group is 1, so descriptor block 0 sits in a row after the primary superblock at
// block 2. Blocks 1 and 2 start meta groups 1 and 2, i.e. groups 16 and 32. Each group begins at 1
// + g × 1024.
TEST(ExtGroupDescriptor, SpreadTablesAreFoundInTheirMetaGroups) {
    SuperblockFields f;
    f.incompat = kIncompatFileType | kIncompat64Bit | kIncompatMetaBg;
    f.descSize = 64;
    f.blocksPerGroup = 1024;
    Buffer bytes = superblockBytes(f);
    putLe(bytes, 0x64, kRoCompatSparseSuper, 4);
    putLe(bytes, 0x104, 1, 4);  // the first descriptor block still lies in a row
    const Superblock s = decodeSuperblock(bytes);
    // 16 descriptors a 1 KiB block: block 1 describes groups 16..31 and lies
    // in group 16 (no superblock copy there), block 2 in group 32.
    EXPECT_EQ(s.descriptorBlock(0, 2), 2u);
    EXPECT_EQ(s.descriptorBlock(1, 2), 1u + 16 * 1024);
    EXPECT_EQ(s.descriptorBlock(2, 2), 1u + 32 * 1024);
    // Under sparse_super only groups 0 and 1 and the powers of 3, 5 and 7 keep a copy: 3, 9 and
    // 27; 5 and 25; 7 and 49.
    for (std::uint64_t g : {0, 1, 3, 5, 7, 9, 25, 27, 49}) EXPECT_TRUE(s.groupHasSuperblock(g)) << g;
    for (std::uint64_t g : {2, 4, 6, 15, 16, 21, 32}) EXPECT_FALSE(s.groupHasSuperblock(g)) << g;
}

// Where copies of a descriptor block lie, in the order they are tried: one
// behind each superblock copy, or in the second and last group of a meta group.
TEST(ExtGroupDescriptor, CopiesLieWhereTheFeaturesPutThem) {
    struct Case {
        const char* what;
        std::uint32_t incompat, compat, roCompat;
        std::uint32_t sparse2[2];
        std::uint64_t index, groups;
        std::vector<std::uint64_t> copyGroups;
    };
    // A combined feature word for the meta_bg cases, with 64-byte descriptors giving 16 per 1 KiB
    // block.
    const std::uint32_t metaBg = kIncompatFileType | kIncompat64Bit | kIncompatMetaBg;
    const Case cases[] = {
        {"every group keeps a copy", kIncompatFileType, 0, 0, {}, 0, 40, {0, 1, 2, 3, 4}},
        {"sparse: 1 and the powers of 3, 5 and 7", kIncompatFileType, 0, kRoCompatSparseSuper, {}, 0, 40,
         {0, 1, 3, 5, 7}},
        {"sparse, few groups", kIncompatFileType, 0, kRoCompatSparseSuper, {}, 1, 4, {0, 1, 3}},
        {"sparse_super2: the two it names", kIncompatFileType, kCompatSparseSuper2, 0, {1, 39}, 0, 40, {0, 1, 39}},
        {"meta_bg: the second and last group of its meta group", metaBg, 0, kRoCompatSparseSuper, {}, 1, 40, {17, 31}},
        {"meta_bg: the last meta group cut short", metaBg, 0, kRoCompatSparseSuper, {}, 2, 40, {33}},
        {"meta_bg: blocks before the first meta group lie in a row", metaBg, 0, kRoCompatSparseSuper, {}, 0, 40,
         {0, 1, 3, 5, 7}},
    };
    // Each list is capped by the last argument of descriptorCopies. With 40 groups and no
    // sparse_super, only groups 0 to 4 appear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SuperblockFields f;
        f.incompat = c.incompat;
        // A descriptor size is only meaningful with 64bit. Otherwise it stays 0.
        f.descSize = (c.incompat & kIncompat64Bit) ? 64 : 0;
        f.blocksPerGroup = 1024;
        Buffer bytes = superblockBytes(f);
        putLe(bytes, 0x5C, c.compat, 4);
        putLe(bytes, 0x64, c.roCompat, 4);
        // The first meta group is 1 only for the meta_bg case of descriptor block 0. That puts
        // block 0 before the meta groups and blocks 1 and 2 inside them.
        putLe(bytes, 0x104, (c.incompat & kIncompatMetaBg) && c.index == 0 ? 1 : 0, 4);
        putLe(bytes, 0x24C, c.sparse2[0], 4);
        putLe(bytes, 0x250, c.sparse2[1], 4);
        const Superblock s = decodeSuperblock(bytes);
        std::vector<std::uint64_t> groups;
        for (const auto& copy : s.descriptorCopies(c.index, c.groups, 5)) {
            groups.push_back(copy.group);
            // Behind the superblock copy where the group keeps one.
            const bool inRow = !(c.incompat & kIncompatMetaBg) || c.index == 0;
            // In a row, the copy sits 1 + index blocks after its group's start, past the
            // superblock copy. Inside a meta group it is the group's first block, or the second
            // when that group keeps a superblock copy. For example, group 17 is not a sparse
            // group, so its copy is groupStart(17) itself.
            const std::uint64_t expected =
                s.groupStart(copy.group) + (inRow ? 1 + c.index : (s.groupHasSuperblock(copy.group) ? 1 : 0));
            EXPECT_EQ(copy.block, expected) << "group " << copy.group;
        }
        // Meta group 2 spans groups 32 to 47, but only 40 groups exist. Its last group is past the
        // end, so only the second group, 33, is listed.
        EXPECT_EQ(groups, c.copyGroups);
    }
}

// The 64-byte form joins each low word with its high half: 0x2 at 0x28 above 0x1234 gives
// 0x200001234, and 0x1 at 0x32 above 0x10 gives 0x10010. With the 32-byte form the high halves are
// never read.
TEST(ExtGroupDescriptor, SixtyFourByteFormTakesTheHighHalves) {
    Buffer d(64, 0);
    putLe(d, 0x08, 0x1234, 4);
    putLe(d, 0x28, 0x2, 4);
    putLe(d, 0x1C, 0x10, 2);
    putLe(d, 0x32, 0x1, 2);
    EXPECT_EQ(decodeGroupDescriptor(d, 32).inodeTable, 0x1234u);
    EXPECT_EQ(decodeGroupDescriptor(d, 64).inodeTable, 0x200001234u);
    EXPECT_EQ(decodeGroupDescriptor(d, 64).itableUnused, 0x10010u);
}

// An inode record of 256 bytes whose block area the test fills.
Buffer inodeRecord(std::uint16_t mode, std::uint64_t size, std::uint32_t flags) {
    // The size is split into a low word at 0x04 and a high word at 0x6C. The block area from 0x28
    // starts zeroed, so unset pointers read as holes.
    Buffer r(256, 0);
    putLe(r, 0x00, mode, 2);
    putLe(r, 0x04, static_cast<std::uint32_t>(size), 4);
    putLe(r, 0x6C, static_cast<std::uint32_t>(size >> 32), 4);
    putLe(r, 0x20, flags, 4);
    return r;
}

// Decodes the record without the large-directory rule and reads the whole buffer as the volume
// from offset 0. It asks for as many blocks as the size covers, so walks reach every range the
// size spans.
std::vector<BlockRun> runsOf(const Buffer& record, const Buffer& volume, std::uint32_t blockSize,
                             bool* damaged = nullptr) {
    MemoryReader source(volume);
    VolumeWindow window(source, 0, 0);
    VolumeBlocks blocks(window, blockSize, volume.size() / blockSize);
    const Inode inode = decodeInode(record, false);
    const BlockList list = buildBlockList(inode, blocks, blocksFor(inode.size, blockSize));
    if (damaged) *damaged = list.damaged;
    return list.runs;
}

// The zeroed flag is compared too, so an unwritten run differs from a written one at the same
// place.
bool sameRuns(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].fileBlock != b[i].fileBlock || a[i].diskBlock != b[i].diskBlock || a[i].count != b[i].count ||
            a[i].zeroed != b[i].zeroed) {
            return false;
        }
    }
    return true;
}

// Disk blocks 100 and 101 are consecutive, so file blocks 0 and 1 merge into one run of 2. Entry 3
// of the single indirect block is file block 12 + 3 = 15. Triple entry 0, then double entry 0,
// then entry 2 gives 65804 + 2 = 65806. The zero double pointer skips its 65536 blocks without
// ending the walk.
TEST(ExtBlockMap, HolesKeepTheirPlaceInEveryIndirectRange) {
    // 1 KiB blocks: 256 pointers a block. Single indirect covers file blocks
    // 12..267, double 268..65803, triple from 65804.
    constexpr std::uint32_t bs = 1024;
    Buffer volume(std::size_t{400} * bs, 0);
    // The size reaches three blocks past the triple range's start, so file block 65806 lies inside
    // it.
    Buffer record = inodeRecord(kTypeRegular | 0644, std::uint64_t{65804 + 3} * bs, 0);
    putLe(record, 0x28 + 0 * 4, 100, 4);  // file block 0
    putLe(record, 0x28 + 1 * 4, 101, 4);  // file block 1, contiguous with 0
    putLe(record, 0x28 + 5 * 4, 150, 4);  // file block 5 after a hole
    putLe(record, 0x28 + 12 * 4, 200, 4);  // single indirect
    putLe(volume, std::size_t{200} * bs + 4 * 3, 160, 4);  // file block 15
    putLe(record, 0x28 + 13 * 4, 0, 4);    // no double indirect at all...
    putLe(record, 0x28 + 14 * 4, 210, 4);  // ...yet a triple indirect one
    putLe(volume, std::size_t{210} * bs + 0, 211, 4);
    putLe(volume, std::size_t{211} * bs + 0, 212, 4);
    putLe(volume, std::size_t{212} * bs + 2 * 4, 170, 4);  // file block 65806
    const std::vector<BlockRun> expected = {
        {0, 100, 2, false}, {5, 150, 1, false}, {15, 160, 1, false}, {65806, 170, 1, false}};
    EXPECT_TRUE(sameRuns(runsOf(record, volume, bs), expected));
}

// Each triple entry spans 256 × 256 = 65536 file blocks, so entry 3's data starts at tripleStart +
// 3 × 65536. The size covers four such spans. The zero entries 1 and 2 must count as holes for
// entry 3 to land there.
TEST(ExtBlockMap, ZeroEntryInTheTripleBlockDoesNotEndTheWalk) {
    constexpr std::uint32_t bs = 1024;
    Buffer volume(std::size_t{400} * bs, 0);
    const std::uint64_t tripleStart = 12 + 256 + 65536;
    Buffer record = inodeRecord(kTypeRegular | 0644, (tripleStart + 4 * 65536) * bs, 0);
    putLe(record, 0x28 + 14 * 4, 300, 4);
    putLe(volume, std::size_t{300} * bs + 0 * 4, 301, 4);  // first double block
    // entry 1 and 2 are zero (holes), entry 3 is not
    putLe(volume, std::size_t{300} * bs + 3 * 4, 302, 4);
    putLe(volume, std::size_t{301} * bs, 303, 4);
    putLe(volume, std::size_t{302} * bs, 304, 4);
    putLe(volume, std::size_t{303} * bs, 120, 4);
    putLe(volume, std::size_t{304} * bs, 130, 4);
    const std::vector<BlockRun> expected = {{tripleStart, 120, 1, false}, {tripleStart + 3 * 65536, 130, 1, false}};
    EXPECT_TRUE(sameRuns(runsOf(record, volume, bs), expected));
}

// Writes a 12-byte extent header: magic, entry count, a capacity of 4, and depth. The magic can be
// swapped to test its check.
void putExtentHeader(Buffer& b, std::size_t at, std::uint16_t entries, std::uint16_t depth,
                     std::uint16_t magic = kExtentMagic) {
    putLe(b, at, magic, 2);
    putLe(b, at + 2, entries, 2);
    putLe(b, at + 4, 4, 2);
    putLe(b, at + 6, depth, 2);
}
// A leaf is 12 bytes: first file block, length, the high 16 bits of the start, then its low 32
// bits.
void putLeaf(Buffer& b, std::size_t at, std::uint32_t fileBlock, std::uint16_t length, std::uint64_t start) {
    putLe(b, at, fileBlock, 4);
    putLe(b, at + 4, length, 2);
    putLe(b, at + 6, static_cast<std::uint16_t>(start >> 32), 2);
    putLe(b, at + 8, static_cast<std::uint32_t>(start), 4);
}

TEST(ExtExtents, LeavesIndexNodesAndUnwrittenExtents) {
    constexpr std::uint32_t bs = 1024;
    struct Case {
        const char* what;
        std::function<void(Buffer& record, Buffer& volume)> build;
        std::vector<BlockRun> expected;
        bool damaged;
    };
    const Case cases[] = {
        {"two leaves in the inode",
         [](Buffer& r, Buffer&) {
             putExtentHeader(r, 0x28, 2, 0);
             putLeaf(r, 0x28 + 12, 0, 3, 100);
             putLeaf(r, 0x28 + 24, 3, 1, 50);
         },
         {{0, 100, 3, false}, {3, 50, 1, false}},
         false},
        {"a hole between leaves stays at its place",
         [](Buffer& r, Buffer&) {
             putExtentHeader(r, 0x28, 2, 0);
             putLeaf(r, 0x28 + 12, 0, 1, 100);
             putLeaf(r, 0x28 + 24, 7, 2, 200);
         },
         {{0, 100, 1, false}, {7, 200, 2, false}},
         false},
        {"a length above 32768 is allocated but unwritten",
         [](Buffer& r, Buffer&) {
             putExtentHeader(r, 0x28, 1, 0);
             // 32768 + 5 marks the extent unwritten. Its 5 blocks come out as a run with zeroed
             // set.
             putLeaf(r, 0x28 + 12, 0, 32768 + 5, 100);
         },
         {{0, 100, 5, true}},
         false},
        {"an index node read from the volume",
         [](Buffer& r, Buffer& v) {
             putExtentHeader(r, 0x28, 1, 1);
             // An index entry holds its first file block at +0 and the child's block number at +4,
             // here block 300.
             putLe(r, 0x28 + 12, 0, 4);
             putLe(r, 0x28 + 16, 300, 4);  // child block
             putExtentHeader(v, std::size_t{300} * bs, 2, 0);
             putLeaf(v, std::size_t{300} * bs + 12, 0, 2, 110);
             putLeaf(v, std::size_t{300} * bs + 24, 2, 1, 120);
         },
         {{0, 110, 2, false}, {2, 120, 1, false}},
         false},
        {"an index that points at itself ends as damage",
         [](Buffer& r, Buffer& v) {
             putExtentHeader(r, 0x28, 1, 2);
             putLe(r, 0x28 + 16, 300, 4);
             putExtentHeader(v, std::size_t{300} * bs, 1, 2);  // wrong depth: should be 1
             putLe(v, std::size_t{300} * bs + 16, 300, 4);
         },
         {},
         true},
        {"no extent magic lists nothing",
         [](Buffer& r, Buffer&) {
             // Without the magic no entry is trusted. The list is empty and marked damaged.
             putExtentHeader(r, 0x28, 1, 0, 0x1234);
             putLeaf(r, 0x28 + 12, 0, 3, 100);
         },
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer volume(std::size_t{400} * bs, 0);
        // Every case uses a 10-block file with the extents flag set, so the block area is read as
        // a tree.
        Buffer record = inodeRecord(kTypeRegular | 0644, 10 * bs, kInodeExtents);
        c.build(record, volume);
        bool damaged = false;
        EXPECT_TRUE(sameRuns(runsOf(record, volume, bs, &damaged), c.expected));
        EXPECT_EQ(damaged, c.damaged);
    }
}

// The high half 3 at leaf offset +6 must reach the run as 3 << 32 | 7. The block count is set to
// 2^36 so that start lies within the volume. A depth-0 tree inside the inode needs no read from
// the 4096-byte source.
TEST(ExtExtents, FortyEightBitStartsAreKept) {
    Buffer record = inodeRecord(kTypeRegular | 0644, 4096, kInodeExtents);
    putExtentHeader(record, 0x28, 1, 0);
    putLeaf(record, 0x28 + 12, 0, 1, (std::uint64_t{3} << 32) | 7);
    MemoryReader source(Buffer(4096, 0));
    VolumeWindow window(source, 0, 0);
    VolumeBlocks blocks(window, 4096, std::uint64_t{1} << 36);
    const BlockList list = buildBlockList(decodeInode(record, false), blocks, 1);
    ASSERT_EQ(list.runs.size(), 1u);
    EXPECT_EQ(list.runs[0].diskBlock, (std::uint64_t{3} << 32) | 7);
}

// A directory entry as the typed or untyped form stores it.
void putEntry(Buffer& b, std::size_t at, std::uint32_t inode, std::uint16_t recLen, const std::string& name,
              std::uint8_t type, bool typed) {
    // Typed blocks keep the name length in one byte followed by the file type. Untyped blocks use
    // both bytes for the length. The name always starts at +8.
    putLe(b, at, inode, 4);
    putLe(b, at + 4, recLen, 2);
    if (typed) {
        b[at + 6] = static_cast<std::uint8_t>(name.size());
        b[at + 7] = type;
    } else {
        putLe(b, at + 6, static_cast<std::uint16_t>(name.size()), 2);
    }
    putText(b, at + 8, name);
}

// Renders each entry as inode:name:type, so one string comparison checks all three. inodeCount is
// the highest inode number accepted.
std::vector<std::string> entriesOf(const Buffer& block, bool typed, std::uint32_t inodeCount) {
    std::vector<std::string> seen;
    parseDirectoryBlock(block, typed, inodeCount, [&](const DirEntry& e) {
        seen.push_back(std::to_string(e.inode) + ":" + std::string(e.name) + ":" + std::to_string(e.fileType));
    });
    return seen;
}

TEST(ExtDirectory, TypedAndUntypedBlocks) {
    struct Case {
        const char* what;
        bool typed;
        std::function<void(Buffer&)> build;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a root directory", true,
         [](Buffer& b) {
             putEntry(b, 0, 2, 12, ".", 2, true);
             putEntry(b, 12, 2, 12, "..", 2, true);
             putEntry(b, 24, 11, 20, "lost+found", 2, true);
             putEntry(b, 44, 12, 1024 - 44, "a.txt", 1, true);
         },
         {"2:.:2", "2:..:2", "11:lost+found:2", "12:a.txt:1"}},
        {"the last inode is read, one past it ends the block", true,
         [](Buffer& b) {
             // 2048 equals the count passed below, so it is valid. 2049 ends the block, and
             // "after" is never reached.
             putEntry(b, 0, 2048, 16, "last", 1, true);
             putEntry(b, 16, 2049, 16, "past", 1, true);
             putEntry(b, 32, 20, 1024 - 32, "after", 1, true);
         },
         {"2048:last:1"}},
        {"a record length short of the name steps over the name", true,
         [](Buffer& b) {
             // Eight header bytes plus a five-byte name round up to 16. The short record length of
             // 12 is overridden, and the parser resumes at 16, where b.txt lies.
             putEntry(b, 0, 12, 12, "a.txt", 1, true);  // needs 16
             putEntry(b, 16, 13, 1024 - 16, "b.txt", 1, true);
         },
         {"12:a.txt:1", "13:b.txt:1"}},
        {"removed entries and the checksum tail are passed over", true,
         [](Buffer& b) {
             putEntry(b, 0, 0, 16, "gone", 1, true);
             putEntry(b, 16, 14, 1024 - 16 - 12, "kept", 1, true);
             putEntry(b, 1024 - 12, 0, 12, "", 0xDE, true);
         },
         {"14:kept:1"}},
        {"a zero record length ends the block", true,
         [](Buffer& b) {
             // A zero length would never advance, so the parser stops here instead.
             putEntry(b, 0, 12, 0, "loop", 1, true);
         },
         {}},
        {"untyped names carry a 16-bit length", false,
         [](Buffer& b) {
             putEntry(b, 0, 2, 12, ".", 0, false);
             putEntry(b, 12, 2, 12, "..", 0, false);
             // A 300-byte name is only possible because the untyped length is 16 bits wide.
             putEntry(b, 24, 300, 1024 - 24, std::string(300, 'n'), 0, false);
         },
         {"2:.:0", "2:..:0", "300:" + std::string(300, 'n') + ":0"}},
        {"untyped: an inode past the count is skipped, not the block", false,
         [](Buffer& b) {
             // Unlike the typed case above, an out-of-range inode here skips only that entry, and
             // parsing goes on to "after".
             putEntry(b, 0, 5000, 16, "past", 0, false);
             putEntry(b, 16, 20, 1024 - 16, "after", 0, false);
         },
         {"20:after:0"}},
        {"a name running off the block ends it", true,
         [](Buffer& b) {
             // The entry at 1012 claims a 200-byte name with only 4 bytes of the block left, so
             // parsing stops after "a".
             putEntry(b, 0, 12, 1012, "a", 1, true);
             putLe(b, 1012, 13, 4);
             putLe(b, 1016, 12, 2);
             b[1018] = 200;  // 200-byte name in the last 12 bytes
         },
         {"12:a:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer block(1024, 0);
        c.build(block);
        // 2048 is the inode count for every case.
        EXPECT_EQ(entriesOf(block, c.typed, 2048), c.expected);
    }
}

TEST(ExtTexts, AttributesAndTimes) {
    // Bits are written others first, then group, then user, each as execute, write, read. 0644
    // thus gives OR, GR, UW, UR. A zero mode gives an empty text.
    EXPECT_EQ(attributeText(AttributeKind::unixMode, 0644), "-OR-GR-UW-UR");
    EXPECT_EQ(attributeText(AttributeKind::unixMode, 0755), "-OE-OR-GE-GR-UE-UW-UR");
    EXPECT_EQ(attributeText(AttributeKind::unixMode, 0), "");

    // Without an extra word the seconds are unsigned; with it, two epoch
    // bits carry them past 2038 and the rest holds nanoseconds.
    EXPECT_EQ(inodeTime(0x80000000u, std::nullopt).seconds, 2147483648);
    // With epoch bits 1, the stored word 0x80000000 still gives 2^31 seconds, the same as the
    // unsigned reading without an extra word.
    EXPECT_EQ(inodeTime(0x80000000u, 1u).seconds, 2147483648);
    // The two low bits of the extra word are epoch bits. 5 << 2 leaves 5 nanoseconds above them.
    EXPECT_EQ(inodeTime(100, (5u << 2)).nanoseconds, 5u);
    EXPECT_EQ(inodeTime(0, std::nullopt), fromUnix(0));
    // The date is month/day/year, two spaces, then a 12-hour clock: midnight prints as 12:00 AM.
    EXPECT_EQ(formatTimeText(fromUnix(0)), "01/01/1970  12:00 AM");  // midnight
}

// A directory's high size word is used only when the feature flag is passed. A regular file's high
// word counts either way.
TEST(ExtInode, LargeDirectorySizeWordOnlyWithTheFeature) {
    Buffer dir = inodeRecord(kTypeDirectory | 0755, (std::uint64_t{1} << 32) + 4096, 0);
    EXPECT_EQ(decodeInode(dir, false).size, 4096u);
    EXPECT_EQ(decodeInode(dir, true).size, (std::uint64_t{1} << 32) + 4096);
    Buffer file = inodeRecord(kTypeRegular | 0644, (std::uint64_t{5} << 32) + 1, 0);
    EXPECT_EQ(decodeInode(file, false).size, (std::uint64_t{5} << 32) + 1);
}

}  // namespace
}  // namespace vantor
