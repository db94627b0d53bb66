// HFS+ structures from hand-built bytes: the volume header's forks, B-tree
// nodes whose record offsets are checked before any record is handed out,
// and catalog and overflow records refused unless whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/hfsplus/btree.h"
#include "fs/hfsplus/catalog.h"
#include "support/bytes_builder.h"

namespace vantor {
namespace {

using namespace hfsplus;
using test::putBe;

// A node of `size` bytes with the given records laid out after the descriptor.
std::vector<std::uint8_t> nodeWith(std::size_t size, std::int8_t kind, const std::vector<std::vector<std::uint8_t>>& records) {
    std::vector<std::uint8_t> node(size, 0);
    node[8] = static_cast<std::uint8_t>(kind);
    putBe(node, 10, records.size(), 2);
    std::size_t at = kNodeDescriptorBytes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Record i's offset goes 2 * (i + 1) bytes from the end, so the table grows backward;
        // three records of 20, 30 and 40 bytes get 14, 34 and 64.
        putBe(node, size - 2 * (i + 1), at, 2);
        std::copy(records[i].begin(), records[i].end(), node.begin() + static_cast<std::ptrdiff_t>(at));
        // Records are padded to even lengths, e.g. a 21-byte record advances `at` by 22, which
        // keeps every offset even.
        at += (records[i].size() + 1) & ~std::size_t{1};
    }
    // In the example above this entry is 104, so the last record's length reads 104 - 64 = 40.
    putBe(node, size - 2 * (records.size() + 1), at, 2);  // where free space starts
    return node;
}

// A catalog key for `name` under `parent`.
std::vector<std::uint8_t> keyFor(std::uint32_t parent, const std::u16string& name) {
    // The length field counts the bytes after itself: 4 for the parent, 2 for the name length, and
    // 2 per big-endian UTF-16 unit.
    std::vector<std::uint8_t> key(8 + 2 * name.size());
    putBe(key, 0, 6 + 2 * name.size(), 2);
    putBe(key, 2, parent, 4);
    putBe(key, 6, name.size(), 2);
    for (std::size_t i = 0; i < name.size(); ++i) putBe(key, 8 + 2 * i, name[i], 2);
    return key;
}

// A file record, type 2: the data fork's logical size sits at 88, its block count at 100 and its
// first start/count pair at 104.
std::vector<std::uint8_t> fileRecord(std::uint32_t parent, const std::u16string& name, std::uint32_t id) {
    std::vector<std::uint8_t> r = keyFor(parent, name);
    std::vector<std::uint8_t> d(248, 0);
    putBe(d, 0, 2, 2);
    putBe(d, 8, id, 4);
    putBe(d, 16, 3786912000u, 4);  // contentModDate: 2024-01-01 00:00:00 UTC
    putBe(d, 42, 0100644, 2);
    putBe(d, 88, 10000, 8);        // data fork: 10000 bytes
    putBe(d, 100, 3, 4);           // in 3 blocks
    putBe(d, 104, 500, 4);         // first extent: blocks 500..502
    putBe(d, 108, 3, 4);
    r.insert(r.end(), d.begin(), d.end());
    return r;
}

TEST(HfsPlusNodes, RecordOffsetsAreCheckedBeforeUse) {
    const std::vector<std::vector<std::uint8_t>> three{std::vector<std::uint8_t>(20, 1), std::vector<std::uint8_t>(30, 2),
                                                       std::vector<std::uint8_t>(40, 3)};
    const std::vector<std::uint8_t> sound = nodeWith(512, -1, three);
    const auto records = nodeRecords(sound);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].offset, 14);
    EXPECT_EQ(records[1].offset, 34);
    EXPECT_EQ(records[2].length, 40);
    struct Case {
        const char* what;
        std::size_t at;       // byte of the offset table changed (from the node's end)
        std::uint16_t value;
        std::size_t kept;
    };
    // `at` counts back from the node's end: 2 is record 0's offset, 4 is record 1's, and 8 is the
    // free-space entry. `kept` shows that records before the broken entry are still returned, e.g.
    // an odd second offset keeps one.
    const Case cases[] = {
        {"second record before the first: the first has no end", 4, 10, 0},
        {"an odd offset", 4, 35, 1},
        {"free space past the offset table", 8, 511, 2},
        {"first record inside the descriptor", 2, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> node = sound;
        putBe(node, node.size() - c.at, c.value, 2);
        EXPECT_EQ(nodeRecords(node).size(), c.kept);
    }
    // More records than the node has room for offsets: none.
    std::vector<std::uint8_t> crowded = sound;
    // A count of 0xFFFF needs more offset entries than 512 bytes can hold.
    putBe(crowded, 10, 0xFFFF, 2);
    EXPECT_TRUE(nodeRecords(crowded).empty());
}

TEST(HfsPlusNodes, TheHeaderNodeGivesTheTreeShape) {
    // These field offsets are within the 106-byte header record, which nodeWith puts at node byte
    // 14.
    std::vector<std::uint8_t> record(106, 0);
    putBe(record, 0x00, 3, 2);       // depth
    putBe(record, 0x02, 17, 4);      // root node
    putBe(record, 0x12, 4096, 2);    // node size
    putBe(record, 0x16, 1200, 4);    // total nodes
    record[0x25] = 0xBC;             // binary names (HFSX)
    const auto node = nodeWith(4096, 1, {record});
    const auto h = decodeHeaderNode(node);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->treeDepth, 3);
    EXPECT_EQ(h->rootNode, 17u);
    EXPECT_EQ(h->totalNodes, 1200u);
    EXPECT_EQ(h->keyCompareType, 0xBC);
    // 4096 passes above; each of these sizes must make the whole header be refused.
    for (const std::uint16_t bad : {0, 256, 1000, 65535}) {
        std::vector<std::uint8_t> other = node;
        putBe(other, kNodeDescriptorBytes + 0x12, bad, 2);
        EXPECT_FALSE(decodeHeaderNode(other)) << bad;
    }
    EXPECT_FALSE(decodeHeaderNode(nodeWith(4096, -1, {record})));  // a leaf is no header
}

TEST(HfsPlusCatalog, RecordsAreTakenOnlyWhole) {
    const auto file = decodeCatalogRecord(fileRecord(kRootFolderId, u"re\u0301sume\u0301.txt", 42));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isFile());
    EXPECT_EQ(file->parentId, kRootFolderId);
    EXPECT_EQ(file->name, u"re\u0301sume\u0301.txt");  // decomposed, as stored
    EXPECT_EQ(file->id, 42u);
    EXPECT_EQ(file->fileMode, 0100644);
    EXPECT_EQ(file->dataFork.logicalSize, 10000u);
    EXPECT_EQ(file->dataFork.extents[0], (Extent{500, 3}));
    // 3786912000 minus the 2082844800 offset that hfsSeconds also uses gives the Unix 1704067200.
    EXPECT_EQ(hfsTime(file->contentModDate)->seconds, 1704067200);

    std::vector<std::uint8_t> thread = keyFor(42, u"");
    // Type 4, two zero bytes, parent 2 (which the assertions equate with kRootFolderId), then a
    // one-unit name; the key's empty name makes its length field 6.
    const std::vector<std::uint8_t> threadData{0, 4, 0, 0, 0, 0, 0, 2, 0, 1, 0, 'a'};
    thread.insert(thread.end(), threadData.begin(), threadData.end());
    const auto t = decodeCatalogRecord(thread);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isThread());
    EXPECT_EQ(t->threadParentId, kRootFolderId);
    EXPECT_EQ(t->threadName, u"a");

    struct Case {
        const char* what;
        std::size_t at;
        std::uint16_t value;
        std::size_t cut;  // bytes cut off the end
    };
    // resume.text has 11 units, so the key is 30 bytes with length field 28, and the record type
    // starts at 8 + 2 * 11 = 30; byte 6 is the name length.
    const Case cases[] = {
        {"key shorter than its fixed part", 0, 4, 0},
        {"key longer than the record", 0, 2000, 0},
        {"name longer than its key", 6, 200, 0},
        {"name longer than any name", 6, 256, 0},
        {"an unknown record type", 8 + 2 * 11, 9, 0},
        {"a file record cut short", 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> r = fileRecord(kRootFolderId, u"resume.text", 7);
        // The cut-only case has `at` and `value` both 0, so nothing is written and only the 10
        // missing bytes spoil the record.
        if (c.at || c.value) putBe(r, c.at, c.value, 2);
        r.resize(r.size() - c.cut);
        EXPECT_FALSE(decodeCatalogRecord(r));
    }
}

TEST(HfsPlusCatalog, OverflowRecordsAndDates) {
    // Key length 10 covers the 12-byte key less its length field: the fork type at 2, a pad byte,
    // the file id at 4 and the start block at 8; eight 8-byte extents follow.
    std::vector<std::uint8_t> r(12 + 64, 0);
    putBe(r, 0, 10, 2);
    r[2] = kResourceFork;
    putBe(r, 4, 99, 4);
    putBe(r, 8, 800, 4);
    putBe(r, 12, 4000, 4);
    putBe(r, 16, 16, 4);
    const auto o = decodeOverflowRecord(r);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->forkType, kResourceFork);
    EXPECT_EQ(o->fileId, 99u);
    EXPECT_EQ(o->startBlock, 800u);
    EXPECT_EQ(o->extents[0], (Extent{4000, 16}));
    putBe(r, 0, 12, 2);
    EXPECT_FALSE(decodeOverflowRecord(r));  // not an extents key
    // 0 stands for no date, while 2082844800 is the HFS+ value of Unix time 0.
    EXPECT_FALSE(hfsTime(0));
    EXPECT_EQ(hfsTime(2082844800u)->seconds, 0);
}

TEST(HfsPlusHeader, TheForksOfTheSpecialFiles) {
    std::vector<std::uint8_t> h(512, 0);
    putBe(h, 0x00, 0x482B, 2);
    putBe(h, 0x02, 4, 2);
    putBe(h, 0x04, 0x2000, 4);   // journaled
    // The block size is at 0x28 and the count at 0x2C; 4096 * 8192 bytes make the 32 MiB noted.
    putBe(h, 0x28, 4096, 4);
    putBe(h, 0x2C, 8192, 4);     // 32 MiB
    // The catalog fork sits at 0x110: the size, the block count at +0x0C and start/count pairs
    // from +0x10; 256 blocks of 4096 bytes give the 1 MiB, split 128 + 128.
    putBe(h, 0x110, 1u << 20, 8);             // catalog: 1 MiB
    putBe(h, 0x110 + 0x0C, 256, 4);
    putBe(h, 0x110 + 0x10, 100, 4);           // in two extents
    putBe(h, 0x110 + 0x14, 128, 4);
    putBe(h, 0x110 + 0x18, 900, 4);
    putBe(h, 0x110 + 0x1C, 128, 4);
    putBe(h, 0xC0 + 0x10, 50, 4);             // extents file at block 50
    const auto v = decodeVolumeHeader(h);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->journaled());
    EXPECT_EQ(v->catalogFile.logicalSize, 1u << 20);
    EXPECT_EQ(v->catalogFile.extents[1], (Extent{900, 128}));
    EXPECT_EQ(v->extentsFile.extents[0].startBlock, 50u);
}

}  // namespace
}  // namespace vantor
