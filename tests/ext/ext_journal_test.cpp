// The jbd2 journal from hand-built blocks: tags of every size the features
// give, what a replay takes (committed transactions only, revokes honoured,
// the newest copy winning, the log wrapping), and every copy a sweep finds.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fs/ext/journal.h"
#include "support/bytes_builder.h"

namespace vantor {
namespace {

using namespace ext;
using test::putBe;

constexpr std::size_t kBlock = 1024;

std::vector<std::uint8_t> header(JournalBlockType type, std::uint32_t sequence) {
    std::vector<std::uint8_t> b(kBlock, 0);
    putBe(b, 0, kJournalMagic, 4);
    putBe(b, 4, static_cast<std::uint32_t>(type), 4);
    putBe(b, 8, sequence, 4);
    return b;
}

// A journal in memory: block 0 its superblock, the log from block 1.
struct Log {
    // Writes the block size at 0x0C, the total block count at 0x10, the first log block (1) at
    // 0x14 and the incompatible feature bits at 0x28. Sequence and start stay zero until
    // superblock() sets them.
    explicit Log(std::uint32_t blocks, std::uint32_t incompat = 0) : image(blocks, std::vector<std::uint8_t>(kBlock, 0)) {
        auto sb = header(JournalBlockType::superblockV2, 0);
        putBe(sb, 0x0C, kBlock, 4);
        putBe(sb, 0x10, blocks, 4);
        putBe(sb, 0x14, 1, 4);
        putBe(sb, 0x28, incompat, 4);
        image[0] = sb;
    }
    // Dereferences the decode without a check, so the fields written must form a superblock the
    // decoder accepts. Start 0 is the clean case.
    JournalSuperblock superblock(std::uint32_t sequence, std::uint32_t start) {
        putBe(image[0], 0x18, sequence, 4);
        putBe(image[0], 0x1C, start, 4);
        return *decodeJournalSuperblock(image[0]);
    }
    // A descriptor at `at` for `blocks`, the copies after it (each filled with its block number).
    std::uint32_t descriptor(std::uint32_t at, std::uint32_t sequence, const std::vector<std::uint64_t>& blocks) {
        auto d = header(JournalBlockType::descriptor, sequence);
        const JournalSuperblock sb = *decodeJournalSuperblock(image[0]);
        // Tags begin right after the 12-byte header.
        std::size_t off = 12;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const bool last = i + 1 == blocks.size();
            // Every tag after the first carries the same-UUID flag, so only the first is followed
            // by the 16-byte UUID added to the offset below. The last tag ends the list.
            const std::uint32_t flags = (i > 0 ? kTagSameUuid : 0) | (last ? kTagLast : 0);
            putBe(d, off, blocks[i] & 0xFFFFFFFF, 4);
            // With checksum v3 the flags fill four bytes after the low block number. Otherwise
            // they are the two bytes at off+6, after a two-byte field left zero.
            if (sb.csumV3()) putBe(d, off + 4, flags, 4);
            else putBe(d, off + 6, flags, 2);
            // The high 32 bits are written only on 64-bit journals: (3<<32)|700 stores 700 low and
            // 3 high.
            if (sb.is64Bit()) putBe(d, off + 8, blocks[i] >> 32, 4);
            off += sb.tagBytes() + (i == 0 ? 16 : 0);
        }
        image[at] = d;
        std::uint32_t copy = at;
        for (const std::uint64_t b : blocks) {
            // Copies follow the descriptor and wrap from the last block back to 1, not 0, since
            // block 0 is the superblock. Each copy is filled with the low byte of its block
            // number, so a test can tell which block landed where.
            copy = copy + 1 < image.size() ? copy + 1 : 1;
            image[copy].assign(kBlock, static_cast<std::uint8_t>(b));
        }
        // Returns where the next block goes, wrapping the same way. For 8 blocks and a descriptor
        // at 5 with three tags, copies land at 6, 7 and 1, and the return is 2.
        return copy + 1 < image.size() ? copy + 1 : 1;
    }
    std::uint32_t revoke(std::uint32_t at, std::uint32_t sequence, const std::vector<std::uint64_t>& blocks) {
        auto r = header(JournalBlockType::revoke, sequence);
        // The count field includes the 16-byte header, so three revoked blocks give 28. Entries
        // are 4 bytes each, and this helper does not wrap.
        putBe(r, 12, 16 + 4 * blocks.size(), 4);
        for (std::size_t i = 0; i < blocks.size(); ++i) putBe(r, 16 + 4 * i, blocks[i], 4);
        image[at] = r;
        return at + 1;
    }
    std::uint32_t commit(std::uint32_t at, std::uint32_t sequence) {
        image[at] = header(JournalBlockType::commit, sequence);
        return at + 1 < image.size() ? at + 1 : 1;
    }
    JournalBlockReader reader() {
        return [this](std::uint32_t i, std::vector<std::uint8_t>& out) {
            // An index past the image reports a failed read.
            if (i >= image.size()) return false;
            out = image[i];
            return true;
        };
    }
    std::vector<std::vector<std::uint8_t>> image;
};

TEST(ExtJournal, TagsOfEveryFeatureSetDecode) {
    struct Case { const char* what; std::uint32_t incompat; std::size_t tagBytes; std::uint64_t block; };
    // Incompat bits 0x2, 0x8 and 0x10 are jbd2's 64-bit, checksum v2 and checksum v3 features, and
    // each case's tag size follows from its set.
    const Case cases[] = {
        {"32-bit", 0x0, 8, 700},
        {"64-bit", 0x2, 12, (std::uint64_t{3} << 32) | 700},
        {"checksum v2, 64-bit", 0x2 | 0x8, 14, (std::uint64_t{5} << 32) | 9},
        {"checksum v3", 0x10, 16, 1234},
        {"checksum v3, 64-bit", 0x2 | 0x10, 16, (std::uint64_t{7} << 32) | 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log(64, c.incompat);
        const JournalSuperblock sb = log.superblock(1, 0);
        EXPECT_EQ(sb.tagBytes(), c.tagBytes);
        // Three tags, the last a plain 42 with no high half, so the 64-bit cases also check that a
        // zero high word decodes as zero.
        log.descriptor(1, 1, {c.block, c.block + 1, 42});
        const auto tags = decodeDescriptorTags(log.image[1], sb);
        ASSERT_EQ(tags.size(), 3u);
        EXPECT_EQ(tags[0].fsBlock, c.block);
        EXPECT_EQ(tags[1].fsBlock, c.block + 1);
        EXPECT_EQ(tags[2].fsBlock, 42u);
        EXPECT_TRUE(tags[2].flags & kTagLast);
    }
}

TEST(ExtJournal, ReplayTakesCommittedTransactionsWithTheirRevokes) {
    Log log(32);
    std::uint32_t at = 1;
    at = log.descriptor(at, 10, {100, 200, 300});  // transaction 10
    at = log.commit(at, 10);
    at = log.descriptor(at, 11, {100});            // 11 writes 100 again, revokes 200
    at = log.revoke(at, 11, {200});
    at = log.commit(at, 11);
    at = log.descriptor(at, 12, {300, 400});       // 12 has no commit: never replayed
    // Sequence 10 at start block 1 makes transaction 10 the first one replayed. The revoke in 11
    // drops 200 even though 10 wrote it, and 11's newer copy of 100 wins.
    const JournalSuperblock sb = log.superblock(10, 1);
    const auto replay = journalReplay(sb, log.reader());
    ASSERT_EQ(replay.size(), 2u);
    EXPECT_EQ(replay.at(100).sequence, 11u);
    EXPECT_EQ(replay.at(100).journalBlock, 7u);  // 1 desc, 2-4 copies, 5 commit, 6 desc, 7 copy
    EXPECT_EQ(replay.at(300).sequence, 10u);
    EXPECT_FALSE(replay.count(200));
    EXPECT_FALSE(replay.count(400));
    // A clean journal replays nothing; a start whose sequence is not there neither.
    EXPECT_TRUE(journalReplay(log.superblock(10, 0), log.reader()).empty());
    EXPECT_TRUE(journalReplay(log.superblock(9, 1), log.reader()).empty());
}

TEST(ExtJournal, TheLogWrapsToItsFirstBlock) {
    Log log(8);  // the log is blocks 1-7
    std::uint32_t at = log.descriptor(5, 3, {50, 60, 70});  // copies at 6, 7, then 1
    EXPECT_EQ(at, 2u);
    log.commit(at, 3);
    const auto replay = journalReplay(log.superblock(3, 5), log.reader());
    // The common jbd2 block header, all fields big-endian: magic at 0, block type at 4,
    // transaction sequence at 8. The rest of the block stays zero.
    ASSERT_EQ(replay.size(), 3u);
    // Block 70's copy wrapped past block 7 to the log's first block, and its bytes hold 70, the
    // marker the descriptor helper wrote.
    EXPECT_EQ(replay.at(70).journalBlock, 1u);
    EXPECT_EQ(log.image[1][0], 70);
}

TEST(ExtJournal, ASweepFindsEveryCopyOldOrNew) {
    Log log(32);
    std::uint32_t at = 1;
    at = log.descriptor(at, 10, {100, 200});
    at = log.commit(at, 10);
    at = log.descriptor(at, 11, {100});
    log.commit(at, 11);
    // Checkpointed and unmounted: the superblock says nothing is left to
    // replay, but the log still holds every copy.
    const JournalSuperblock sb = log.superblock(12, 0);
    EXPECT_TRUE(journalReplay(sb, log.reader()).empty());
    const auto copies = journalCopies(sb, log.reader());
    // Copies come back in log order, so 100 appears twice: from transaction 10 at index 0 and from
    // 11 at index 2, with 200 between.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].fsBlock, 100u);
    EXPECT_EQ(copies[0].sequence, 10u);
    EXPECT_EQ(copies[2].fsBlock, 100u);
    EXPECT_EQ(copies[2].sequence, 11u);
}

TEST(ExtJournal, ImpossibleSuperblocksAreRefused) {
    struct Case { const char* what; std::size_t at; std::uint32_t value; };
    const Case cases[] = {
        {"block size 512", 0x0C, 512},
        {"block size 3000", 0x0C, 3000},
        {"first block past the end", 0x14, 64},
        {"no start: a clean journal", 0x1C, 0},  // allowed
        {"start past the end", 0x1C, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log(64);
        putBe(log.image[0], c.at, c.value, 4);
        // Only the zero start is accepted. Block sizes 512 and 3000, a first log block of 64 in a
        // 64-block journal, and a start of 70 are all refused.
        const bool allowed = c.at == 0x1C && c.value == 0;
        EXPECT_EQ(decodeJournalSuperblock(log.image[0]).has_value(), allowed);
    }
}

}  // namespace
}  // namespace vantor
