// The HFS+ reader on hand-built volumes: the catalog read through every
// extent whatever the block and node sizes, forks walked as runs matched by
// fork type, header values checked, content with its damage told, live
// records over stale ones, deleted records placed where their folder still
// is, hard links, decmpfs, and the deep mode without any header.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "device/FileReadSeek.h"
#include "fs/hfsplus/HFSP.h"
#include "results/entry_save.h"
#include "results/entry_walk.h"
#include "support/contract_invariants.h"
#include "support/faulty_reader.h"
#include "support/support.h"
#include "tiny_hfs.h"

namespace vantor {
namespace {

using namespace hfsplus;
using test::hfsFile;
using test::hfsFolder;
using test::hfsSeconds;
using test::hfsThread;
using test::TinyExtent;
using test::TinyFile;
using test::TinyHfs;

// Bytes that tell their position: a wrong block or a shifted byte shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> b(size);
    // The i / 4096 term makes each 4 KiB block differ from the last, since i * 7 alone repeats
    // every 256 bytes: with seed 1, byte 0 is 31 and byte 4096 is (31 + 28672 + 1) mod 256 = 32.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 4096);
    return b;
}

// A reader over an image in memory, scanned in one mode.
struct Scanned {
    // Members are built in declaration order, so source and state exist before context refers to
    // them, and the reader is made from that context. The scan and the tree walk both run here, so
    // a test only reads outcome, paths and the helpers.
    Scanned(std::vector<std::uint8_t> bytes, ScanMode mode = ScanMode::standard,
            std::vector<std::pair<std::uint64_t, std::uint64_t>> badSectors = {})
        : source(std::move(bytes), std::move(badSectors)),
          context{source, VolumeRecord{"HFS+", "", "0", "", 0, 0}, state, nullProgress(), silentMessages(), {}},
          reader(context) {
        // Left at failed by the field's initializer only if scan throws; otherwise it holds
        // whatever the chosen mode reports.
        outcome = reader.scan(mode);
        // Paths are filled only when the scan yields a root. Each visited entry's path, starting
        // from "ROOT", maps to its reference. A later entry with the same path replaces the
        // earlier one.
        if (const auto root = reader.rootEntry())
            visitEntries(reader, *root, "ROOT", true, [&](const VisitedEntry& v) { paths[v.path] = v.ref; });
    }
    // paths.at throws std::out_of_range for a path the walk never produced, so a missing entry
    // fails the test loudly instead of describing a default reference.
    RecoveredItem item(const std::string& path) const { return reader.describe(paths.at(path)); }
    // Returns the written bytes. When keep is given, the whole sink is copied there so the caller
    // can also check damage text and early end.
    std::vector<std::uint8_t> content(const std::string& path, MemorySink* keep = nullptr) {
        MemorySink sink(64 << 20);
        reader.writeContent(paths.at(path), sink);
        if (keep) *keep = sink;
        return sink.bytes();
    }
    // Substring match over every scan warning, so tests pin only the telling part of a message.
    bool warned(const std::string& part) const {
        for (const auto& w : reader.scanWarnings())
            if (w.find(part) != std::string::npos) return true;
        return false;
    }

    // Serves the image bytes and fails reads of the listed inclusive sector ranges.
    test::FaultyReader source;
    AppState state;
    ReaderContext context;
    HFSP reader;
    ScanOutcome outcome = ScanOutcome::failed;
    std::map<std::string, EntryRef> paths;
};

// The root folder record: parent kRootParentId, name "Vol", own ID kRootFolderId. Every tree below
// hangs from it.
std::vector<std::uint8_t> rootRecord() { return hfsFolder(kRootParentId, u"Vol", kRootFolderId); }

TEST(HfsPlusReader, ReadsTheCatalogThroughEveryExtentWhenBlocksAreLargerThanNodes) {
    // 8 KiB blocks hold two 4 KiB nodes each; the catalog lies in three
    // pieces, the third known only from an overflow record of file 4.
    TinyHfs v(8192, 256);
    // Three one-block extents of 8 KiB give six 4 KiB node slots: the header node and five leaves.
    // Node 1 is in block 8, nodes 2-3 in block 20, nodes 4-5 in block 30.
    v.catalog.extents = {{8, 1}, {20, 1}, {30, 1}};
    // Only the first two extents are in the header's fork record. Block 30, and with it nodes 4
    // and 5, can only be reached through the overflow record below.
    v.catalog.inHeader = 2;
    v.overflow.extents = {{4, 1}};
    v.overflow.nodeSize = 4096;
    // The catalog file's data-fork record starting at fork block 2, the first block the two header
    // extents do not cover.
    v.overflow.leaves = {{test::hfsOverflow(kCatalogFileId, kDataFork, 2, {{30, 1}})}};
    v.catalog.leaves = {
        {rootRecord(), hfsFolder(kRootFolderId, u"a", 16)},
        {hfsFolder(16, u"in node 2", 17)},
        {hfsFolder(16, u"in node 3", 18)},
        {hfsFolder(16, u"in node 4", 19)},
        {hfsFolder(16, u"in node 5", 20)},
    };
    Scanned s(v.build());
    ASSERT_EQ(s.outcome, ScanOutcome::done);
    // Nodes 4 and 5 appear only if the overflow extent was followed and each 8 KiB block was split
    // into two nodes.
    for (const char* path : {"ROOT/a/in node 2", "ROOT/a/in node 3", "ROOT/a/in node 4", "ROOT/a/in node 5"})
        EXPECT_TRUE(s.paths.count(path)) << path;
    EXPECT_TRUE(s.reader.scanWarnings().empty());
}

TEST(HfsPlusReader, ForksAreRunsMatchedByForkTypeAndEndWhereTheyStopAdvancing) {
    // Builds a fork record whose unused extent slots stay default, with totalBlocks possibly
    // larger than the extents cover, so overflow is needed.
    const auto fork = [](std::uint32_t total, std::vector<Extent> extents) {
        ForkData f;
        f.totalBlocks = total;
        for (std::size_t i = 0; i < extents.size(); ++i) f.extents[i] = extents[i];
        return f;
    };
    // An overflow record for file 20, keyed by fork type and the fork block it starts at.
    const auto record = [](std::uint8_t type, std::uint32_t start, std::vector<Extent> extents) {
        OverflowRecord r;
        r.forkType = type;
        r.fileId = 20;
        r.startBlock = start;
        for (std::size_t i = 0; i < extents.size(); ++i) r.extents[i] = extents[i];
        return r;
    };
    OverflowIndex index;
    index.add(record(kResourceFork, 8, {{900, 5}}), true);  // the other fork's, at the same start
    index.add(record(kDataFork, 8, {{500, 2}}), true);
    // Its first extent is empty, so it contributes no blocks even though later slots hold some.
    index.add(record(kDataFork, 10, {{0, 0}, {700, 3}}), true);  // adds nothing: the walk ends
    const std::vector<Extent> eight{{100, 1}, {110, 1}, {120, 1}, {130, 1}, {140, 1}, {150, 1}, {160, 1}, {170, 1}};

    struct Case {
        const char* what;
        ForkData fork;
        std::uint8_t type;
        std::uint64_t volumeBlocks;
        std::uint64_t blocks;
        bool missing, outside;
    };
    // Traces: 8 listed + 2 from the data record at 8 = 10; 8 + 5 from the resource record = 13; 8
    // + 2, then the record at 10 adds 0, so 10 not 15; 7 listed with no record at 7 gives 7 and
    // missing; 90 + 50 on a 100-block volume keeps 10 and flags outside.
    const Case cases[] = {
        {"eight extents, then the data fork's record", fork(10, eight), kDataFork, 1000, 10, false, false},
        {"the resource fork's record for the resource fork", fork(13, eight), kResourceFork, 1000, 13, false, false},
        {"a record that adds nothing ends the walk", fork(15, eight), kDataFork, 1000, 10, false, false},
        {"no record where one is needed", fork(9, {{100, 7}}), kDataFork, 1000, 7, true, false},
        {"a terabyte in one run", fork(1u << 28, {{16, 1u << 28}}), kDataFork, 1u << 29, 1u << 28, false, false},
        {"an extent past the volume is cut there", fork(50, {{90, 50}}), kDataFork, 100, 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The overflow index is looked up only for file 20's fork of the given type. volumeBlocks
        // bounds every run.
        const ForkRuns runs = forkRuns(c.fork, 20, c.type, &index, c.volumeBlocks);
        EXPECT_EQ(runs.blocks, c.blocks);
        EXPECT_EQ(runs.missingOverflow, c.missing);
        EXPECT_EQ(runs.outsideVolume, c.outside);
        // Eight extent runs plus one from overflow is the most any case can produce. The bound
        // catches a walk that keeps appending runs past where it should stop.
        EXPECT_LE(runs.runs.size(), 10u);
    }
    // The resource fork's record never serves the data fork.
    const ForkRuns data = forkRuns(fork(10, eight), 20, kDataFork, &index, 1000);
    // The run after the eight listed extents must come from the data record's extent at block 500,
    // not from the resource record at block 900 with the same start.
    EXPECT_EQ(data.runs.back(), (ForkRun{8, 500, 2}));
}

// A volume of 4 KiB blocks with the files the content tests read.
struct ContentVolume {
    ContentVolume() : v(4096, 2048) {
        // The overflow file sits at blocks 6-7. Its one record gives frag.bin (ID 21) fork blocks
        // 8 and 9 at volume blocks 900 and 905.
        v.overflow.extents = {{6, 2}};
        v.overflow.leaves = {{test::hfsOverflow(21, kDataFork, 8, {{900, 1}, {905, 1}})}};
        TinyFile a;
        a.size = 5000;
        // 5000 bytes need two 4 KiB blocks. The second holds 904 content bytes and then pattern
        // bytes that must not be returned.
        a.totalBlocks = 2;
        a.extents = {{300, 2}};
        v.putBlocks(300, pattern(8192, 1));
        TinyFile frag;  // ten one-block pieces, the last two from the overflow record
        // 40960 - 100 = 40860 bytes, so the tenth block is cut 100 bytes short.
        frag.size = 10 * 4096 - 100;
        frag.totalBlocks = 10;
        // Extents at 400, 402, ..., 414, with a gap after each, so reading blocks as one
        // contiguous span would return the wrong bytes.
        for (std::uint32_t i = 0; i < 8; ++i) frag.extents.push_back({400 + 2 * i, 1});
        const auto fragBytes = pattern(10 * 4096, 2);
        // Fork blocks 0-7 go to 400 + 2i; blocks 8 and 9 go to 900 and 905 as the overflow record
        // says.
        for (std::uint32_t i = 0; i < 10; ++i)
            v.putBlocks(i < 8 ? 400 + 2 * i : 900 + 5 * (i - 8),
                        std::vector<std::uint8_t>(fragBytes.begin() + i * 4096, fragBytes.begin() + (i + 1) * 4096));
        // Same ten-block fork as frag.bin, but under ID 22. No overflow record exists for that ID,
        // so only the eight listed blocks can be read.
        TinyFile cut = frag;  // needs an overflow record nobody wrote
        TinyFile empty;
        TinyFile bad;
        bad.size = 3 * 4096;
        bad.totalBlocks = 3;
        bad.extents = {{600, 3}};
        v.putBlocks(600, pattern(3 * 4096, 3));
        // IDs 20-24 tie each record to its overflow record or lack of one.
        v.catalog.leaves = {{rootRecord(), hfsFile(kRootFolderId, u"a.txt", 20, a), hfsFile(kRootFolderId, u"bad.bin", 24, bad),
                             hfsFile(kRootFolderId, u"cut.bin", 22, cut), hfsFile(kRootFolderId, u"empty.txt", 23, empty),
                             hfsFile(kRootFolderId, u"frag.bin", 21, frag)}};
        // The expected frag.bin bytes: the first 40860 of the ten blocks' pattern.
        fragContent.assign(fragBytes.begin(), fragBytes.begin() + static_cast<std::ptrdiff_t>(frag.size));
    }
    TinyHfs v;
    std::vector<std::uint8_t> fragContent;
};

TEST(HfsPlusReader, SavesContentThroughItsRunsAndTellsWhatIsMissing) {
    ContentVolume cv;
    // Sector 2 of block 601 (of bad.bin) fails.
    const std::uint64_t badSector = (601 * 4096) / 512 + 2;
    // A one-sector range. Sector 4810 is at byte 4096 + 2 * 512 = 5120 of bad.bin.
    Scanned s(cv.v.build(), ScanMode::standard, {{badSector, badSector}});
    ASSERT_EQ(s.outcome, ScanOutcome::done);

    const auto a = pattern(8192, 1);
    EXPECT_EQ(s.content("ROOT/a.txt"), std::vector<std::uint8_t>(a.begin(), a.begin() + 5000));
    EXPECT_EQ(s.content("ROOT/frag.bin"), cv.fragContent);

    MemorySink bad(1 << 20);
    const auto badBytes = s.content("ROOT/bad.bin", &bad);
    ASSERT_EQ(badBytes.size(), 3u * 4096) << "a failed read must not shift the bytes after it";
    auto expected = pattern(3 * 4096, 3);
    // The failed sector's 512 bytes, 5120 to 5631, read back as zeros. The 6656 bytes after it
    // stay in place.
    std::fill(expected.begin() + 4096 + 1024, expected.begin() + 4096 + 1536, 0);
    EXPECT_EQ(badBytes, expected);
    // The reported range is inclusive: 5120 + 512 - 1 = 5631.
    EXPECT_NE(bad.damageText().find("unreadable: bytes 5120-5631"), std::string::npos) << bad.damageText();

    MemorySink cut(1 << 20);
    // Eight of cut.bin's ten blocks are readable (32768 bytes). The sink records the early end and
    // names the missing overflow record.
    EXPECT_EQ(s.content("ROOT/cut.bin", &cut).size(), 8u * 4096);
    EXPECT_TRUE(cut.endedEarly());
    EXPECT_NE(cut.damageText().find("extents-overflow record"), std::string::npos) << cut.damageText();

    test::ScratchDir out;
    EXPECT_TRUE(saveEntryToFile(s.reader, s.paths.at("ROOT/empty.txt"), out.path() / "empty.txt").written);
    EXPECT_TRUE(std::filesystem::exists(out.path() / "empty.txt")) << "an empty file is still a file";

    // The saved times are the ones the list shows, in UTC.
    ASSERT_TRUE(saveEntryToFile(s.reader, s.paths.at("ROOT/a.txt"), out.path() / "a.txt").written);
    struct stat st {};
    ASSERT_EQ(stat((out.path() / "a.txt").c_str(), &st), 0);
    // No times are set on a in this test, so these are the times TinyFile supplies by default,
    // written to the saved file.
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(st.st_atime, 1700001000);
    const RecoveredItem item = s.item("ROOT/a.txt");
    EXPECT_EQ(item.modification->seconds, 1700000000);
    EXPECT_EQ(item.creation->seconds, 1600000000);
    EXPECT_EQ(item.attributeText.empty(), true);  // texts are made by results/, not the reader
}

TEST(HfsPlusReader, HeaderValuesAndRecordOffsetsAreCheckedBeforeUse) {
    TinyHfs v(4096, 256);
    v.catalog.extents = {{8, 3}};
    v.catalog.totalNodes = 100000;  // far more than three blocks hold
    v.catalog.leaves = {{rootRecord(), hfsFolder(kRootFolderId, u"kept", 16)},
                        {hfsFolder(kRootFolderId, u"first", 17), hfsFolder(kRootFolderId, u"second", 18)}};
    // build returns a reference to the image, so the offset written below lands in the same bytes
    // the scan then copies.
    auto& image = v.build();
    // Node 2's second record offset points past the offset table.
    const std::size_t node2 = v.nodeOffset(v.catalog, 2);
    // Record offsets are 2-byte big-endian values packed backwards from the node's end. Bytes
    // 4092-4093 hold record 1's offset. With two records plus the free-space entry, the table
    // begins at 4096 - 6 = 4090, so record 1 now points into the table itself.
    test::putBe(image, node2 + 4096 - 4, 4090, 2);
    Scanned s(image);
    ASSERT_EQ(s.outcome, ScanOutcome::done);
    EXPECT_TRUE(s.paths.count("ROOT/kept"));
    EXPECT_TRUE(s.paths.count("ROOT/first")) << "the records before a bad offset are kept";
    EXPECT_FALSE(s.paths.count("ROOT/second"));
    // Three blocks hold only 12 KiB of nodes against the header's claim of 100000 nodes.
    EXPECT_TRUE(s.warned("claims 100000 nodes"));
    EXPECT_TRUE(s.warned("catalog node 2 holds 1 of its 2 records"));
}

TEST(HfsPlusReader, LiveRecordsWinAndDeletedOnesHangUnderTheirFolder) {
    TinyHfs v(4096, 1024);
    TinyFile a;
    a.size = 100;
    a.totalBlocks = 1;
    a.extents = {{300, 1}};
    // Block 300 is marked in use. The blocks of gone (310-311) are left free, so its content can
    // be trusted.
    v.markUsed({300, 1});
    TinyFile gone;
    gone.size = 6000;
    gone.totalBlocks = 2;
    gone.extents = {{310, 2}};
    v.putBlocks(310, pattern(8192, 7));
    TinyFile reused = gone;
    reused.extents = {{320, 2}};
    // Only block 321 of reused's 320-321 is marked in use, which is what makes its data count as
    // overwritten.
    v.markUsed({321, 1});
    TinyFile old = a;
    // Same ID 17 as the live a.txt, with an older change time, so it must lose to the live record.
    old.changed = hfsSeconds(1500000000);
    // Node 1: the live tree, with stale bytes after its last record.
    std::vector<std::uint8_t> slack = hfsFile(16, u"an older name of a", 17, old);
    const auto goneRecord = hfsFile(16, u"gone.txt", 18, gone);
    slack.insert(slack.end(), goneRecord.begin(), goneRecord.end());
    // Node 1 also has a live file whose parent ID 60 has no folder or thread. Node 2 has a thread
    // giving folder 40 the name "vanished" under the root, so inside.txt can be placed.
    v.catalog.leaves = {
        {rootRecord(), hfsFolder(kRootFolderId, u"docs", 16), hfsFile(16, u"a.txt", 17, a),
         hfsFile(60, u"lost parent.txt", 25, a)},
        // Node 2, free: a deleted folder's thread, a file inside it, and a
        // file whose folder is known by nothing.
        {hfsThread(40, kRootFolderId, u"vanished"), hfsFile(40, u"inside.txt", 19, gone),
         hfsFile(50, u"stray.bin", 21, gone), hfsFile(16, u"reused.txt", 22, reused)},
    };
    v.catalog.slack[1] = slack;
    // Listing node 2 as free is what makes its records count as deleted ones.
    v.catalog.freeNodes = {2};
    Scanned s(v.build());
    ASSERT_EQ(s.outcome, ScanOutcome::done);

    EXPECT_FALSE(s.paths.count("ROOT/docs/an older name of a")) << "a stale copy of a live record is not a file";
    EXPECT_FALSE(s.item("ROOT/docs/a.txt").isDeleted);
    const RecoveredItem goneItem = s.item("ROOT/docs/gone.txt");
    EXPECT_TRUE(goneItem.isDeleted);
    EXPECT_EQ(goneItem.deletedFrom, "slack");
    // No warning, because the blocks of gone were never marked in use.
    EXPECT_TRUE(goneItem.warnings.empty());
    const auto goneBytes = pattern(8192, 7);
    EXPECT_EQ(s.content("ROOT/docs/gone.txt"), std::vector<std::uint8_t>(goneBytes.begin(), goneBytes.begin() + 6000));
    EXPECT_TRUE(s.item("ROOT/vanished").isDeleted);
    EXPECT_EQ(s.item("ROOT/vanished/inside.txt").deletedFrom, "free-node");
    EXPECT_TRUE(s.item("ROOT/ORPHAN_ENTRY").isOrphanGroup);
    // Folder 50 has neither a record nor a thread, so its file is grouped under a made-up
    // FOLDER_50 below the orphan node.
    EXPECT_TRUE(s.paths.count("ROOT/ORPHAN_ENTRY/FOLDER_50/stray.bin"));
    EXPECT_FALSE(s.item("ROOT/ORPHAN_ENTRY/FOLDER_60/lost parent.txt").isDeleted)
        << "a live file whose folder is missing is shown, not hidden";
    const RecoveredItem reusedItem = s.item("ROOT/docs/reused.txt");
    ASSERT_EQ(reusedItem.warnings.size(), 1u);
    EXPECT_NE(reusedItem.warnings[0].find("overwritten"), std::string::npos);
    MemorySink sink(1 << 20);
    s.content("ROOT/docs/reused.txt", &sink);
    EXPECT_TRUE(sink.isDamaged());
}

TEST(HfsPlusReader, TheJournalsOlderNodeCopiesGiveDeletedFiles) {
    TinyHfs v(4096, 1024);
    TinyFile a;
    a.size = 100;
    a.totalBlocks = 1;
    a.extents = {{300, 1}};
    v.markUsed({300, 1});
    TinyFile gone = a;
    gone.extents = {{310, 1}};
    v.putBlocks(310, pattern(4096, 9));
    v.catalog.leaves = {{rootRecord(), hfsFile(kRootFolderId, u"a.txt", 17, a)}};
    // The journal: its info block at block 40, its ring at blocks 41-48
    // holding, 1536 bytes in, a copy of the leaf node from before the delete.
    v.attributesWord = 0x2000;
    v.journalInfoBlock = 40;
    std::vector<std::uint8_t> info(512, 0);
    // Journal info block fields, big-endian: flags 1 at offset 0, the journal's byte offset at
    // 0x24 (block 41), and its size at 0x2C (eight blocks).
    test::putBe(info, 0, 1, 4);
    test::putBe(info, 0x24, 41 * 4096, 8);
    test::putBe(info, 0x2C, 8 * 4096, 8);
    v.putBlocks(40, info);
    const auto older = TinyHfs::leafNode(4096, {rootRecord(), hfsFile(kRootFolderId, u"a.txt", 17, a),
                                                hfsFile(kRootFolderId, u"journaled.txt", 30, gone)});
    // The older leaf is written at an offset that is not block-aligned, so it is found only by
    // scanning the ring, not by reading whole blocks.
    test::putBytes(v.image, 41 * 4096 + 1536, older);
    const auto image = v.build();
    for (const ScanMode mode : {ScanMode::standard, ScanMode::deep}) {
        SCOPED_TRACE(mode == ScanMode::standard ? "standard" : "deep");
        Scanned s(image, mode);
        ASSERT_EQ(s.outcome, ScanOutcome::done);
        EXPECT_FALSE(s.item("ROOT/a.txt").isDeleted) << "a live file's older copy is not a second file";
        const RecoveredItem item = s.item("ROOT/journaled.txt");
        EXPECT_TRUE(item.isDeleted);
        EXPECT_EQ(item.deletedFrom, "journal");
        const auto bytes = pattern(4096, 9);
        EXPECT_EQ(s.content("ROOT/journaled.txt"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
        // The journal's copies of the root and of a.txt add no paths. Only journaled.txt is new.
        EXPECT_EQ(s.paths.size(), 2u);
    }
}

TEST(HfsPlusReader, FoldersThatNameEachOtherAsParentsEndUnderTheOrphanNode) {
    TinyHfs v(4096, 256);
    // A's parent is B (17) and B's parent is A (16), so neither reaches the root. The walk must
    // stop the cycle and place both under the orphan node.
    v.catalog.leaves = {{rootRecord(), hfsFolder(17, u"A", 16), hfsFolder(16, u"B", 17),
                         hfsFile(16, u"in A.txt", 18, TinyFile{})}};
    Scanned s(v.build());
    ASSERT_EQ(s.outcome, ScanOutcome::done);
    bool found = false;
    // Where the cycle is broken decides the file's exact path, so only its name is looked for.
    for (const auto& [path, ref] : s.paths) found |= path.find("in A.txt") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_TRUE(s.paths.count("ROOT/ORPHAN_ENTRY"));
    test::ScratchDir scratch;
    const auto tally = test::expectContractInvariants(s.reader, scratch.path());
    EXPECT_EQ(tally.entries, 5u);  // the root, the orphan node, A, B and the file
}

std::vector<std::uint8_t> zlibCompress(const std::vector<std::uint8_t>& in) {
    // compressBound gives the worst-case output size. compress2 then shrinks size to the bytes
    // actually written, and the vector is cut to that.
    uLongf size = compressBound(in.size());
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, in.data(), in.size(), 9);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> decmpfsHeader(std::uint32_t type, std::uint64_t size) {
    // A 16-byte little-endian header: the magic at 0, the compression type at 4, and the
    // uncompressed size at 8.
    std::vector<std::uint8_t> h(16, 0);
    test::putLe(h, 0, 0x636D7066, 4);
    test::putLe(h, 4, type, 4);
    test::putLe(h, 8, size, 8);
    return h;
}

TEST(HfsPlusReader, HardLinksAndCompressedFilesAreSavedWithTheirContent) {
    TinyHfs v(4096, 1024);
    v.attributes.extents = {{16, 2}};
    const auto small = pattern(3000, 4);
    // 70000 bytes split into one 65536-byte block and one of 4464 bytes, each compressed on its
    // own.
    const auto big = pattern(70000, 5);  // two 64 KiB blocks
    // A small file compressed into its attribute; one stored there as it is.
    auto inlineZlib = decmpfsHeader(3, small.size());
    const auto z = zlibCompress(small);
    inlineZlib.insert(inlineZlib.end(), z.begin(), z.end());
    auto inlineStored = decmpfsHeader(3, 5);
    // The leading 0xFF marks the rest as stored uncompressed. hello.txt's expected content shows
    // it is not part of the data.
    for (const int b : {0xFF, int{'h'}, int{'e'}, int{'l'}, int{'l'}, int{'o'}}) inlineStored.push_back(static_cast<std::uint8_t>(b));
    // A larger one in its resource fork: the header, the block table, the blocks.
    std::vector<std::uint8_t> rsrc(0x100 + 4 + 4 + 16, 0);
    test::putBe(rsrc, 0, 0x100, 4);
    test::putLe(rsrc, 0x104, 2, 4);
    std::vector<std::vector<std::uint8_t>> blocks{
        zlibCompress({big.begin(), big.begin() + 65536}), zlibCompress({big.begin() + 65536, big.end()})};
    // Table offsets count from 0x104, so the first block starts at 0x104 + 20 = 0x118, exactly
    // where the compressed blocks are appended.
    std::uint32_t at = 4 + 16;
    for (std::size_t i = 0; i < 2; ++i) {
        test::putLe(rsrc, 0x108 + 8 * i, at, 4);
        test::putLe(rsrc, 0x10C + 8 * i, blocks[i].size(), 4);
        at += static_cast<std::uint32_t>(blocks[i].size());
    }
    for (const auto& b : blocks) rsrc.insert(rsrc.end(), b.begin(), b.end());
    v.putBlocks(500, rsrc);
    // Rounded up to whole 4 KiB blocks.
    const auto rsrcBlocks = static_cast<std::uint32_t>((rsrc.size() + 4095) / 4096);
    // Keyed by file ID: 30 small.txt (inline zlib), 31 big.txt (type 4, in the resource fork), 32
    // lzvn.bin (type 8), and 33 hello.txt (inline stored).
    v.attributes.leaves = {{test::hfsAttribute(30, u"com.apple.decmpfs", inlineZlib),
                            test::hfsAttribute(31, u"com.apple.decmpfs", decmpfsHeader(4, big.size())),
                            test::hfsAttribute(32, u"com.apple.decmpfs", decmpfsHeader(8, 10)),
                            test::hfsAttribute(33, u"com.apple.decmpfs", inlineStored)}};
    TinyFile compressed;
    compressed.ownerFlags = kCompressedFlag;
    TinyFile inRsrc = compressed;
    inRsrc.rsrcSize = rsrc.size();
    inRsrc.rsrcBlocks = rsrcBlocks;
    inRsrc.rsrcExtents = {{500, rsrcBlocks}};
    // Keeps big.txt's resource fork, but its attribute names type 8, so the raw fork is what gets
    // saved.
    TinyFile lzvn = inRsrc;  // a method without a decoder here
    TinyFile node;
    node.size = 4000;
    node.totalBlocks = 1;
    node.extents = {{700, 1}};
    node.modified = hfsSeconds(1650000000);
    v.putBlocks(700, pattern(4096, 6));
    TinyFile link;
    link.type = kHardLinkType;
    link.creator = kHardLinkCreator;
    // Points the link at file ID 25, the iNode25 record in the private folder, whose size, time
    // and data the link takes.
    link.special = 25;
    // An explicit length of 21 keeps the four leading NULs, which a NUL-terminated literal alone
    // would cut off.
    const std::u16string privateFolder(u"\0\0\0\0HFS+ Private Data", 21);
    v.catalog.leaves = {{rootRecord(), hfsFile(kRootFolderId, u"big.txt", 31, inRsrc),
                         hfsFile(kRootFolderId, u"hello.txt", 33, compressed), hfsFile(kRootFolderId, u"link.txt", 26, link),
                         hfsFile(kRootFolderId, u"lzvn.bin", 32, lzvn), hfsFile(kRootFolderId, u"small.txt", 30, compressed),
                         hfsFolder(kRootFolderId, privateFolder, 18), hfsFile(18, u"iNode25", 25, node)}};
    Scanned s(v.build());
    ASSERT_EQ(s.outcome, ScanOutcome::done);

    EXPECT_EQ(s.content("ROOT/small.txt"), small);
    EXPECT_EQ(s.item("ROOT/small.txt").size, small.size());
    EXPECT_EQ(s.content("ROOT/big.txt"), big);
    EXPECT_EQ(s.content("ROOT/hello.txt"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    MemorySink raw(1 << 20);
    // The raw fork has rsrcSize = rsrc.size() bytes, so the saved bytes equal rsrc exactly.
    EXPECT_EQ(s.content("ROOT/lzvn.bin", &raw), rsrc) << "what cannot be decoded is saved as its stored fork";
    EXPECT_NE(raw.damageText().find("type 8"), std::string::npos) << raw.damageText();

    const auto linked = pattern(4096, 6);
    // The link has no data fork of its own. All three checks pass only if the reader follows
    // special 25 to the node file.
    EXPECT_EQ(s.content("ROOT/link.txt"), std::vector<std::uint8_t>(linked.begin(), linked.begin() + 4000));
    EXPECT_EQ(s.item("ROOT/link.txt").size, 4000u);
    EXPECT_EQ(s.item("ROOT/link.txt").modification->seconds, 1650000000);
    // The private folder is shown with its name as stored.
    EXPECT_TRUE(s.paths.count("ROOT/" + std::string("\0\0\0\0HFS+ Private Data", 21) + "/iNode25"));
}

TEST(HfsPlusDeepMode, RebuildsTheTreeWithoutAnyVolumeHeader) {
    // 512-byte blocks with 4 KiB nodes, the catalog starting at an odd
    // block: its nodes lie across block boundaries a rounded node number misses.
    TinyHfs v(512, 8192);
    // 64 blocks of 512 bytes hold eight 4 KiB nodes. Block 41 starts at byte 20992, which is not a
    // multiple of 4096.
    v.catalog.extents = {{41, 64}};
    v.overflow.extents = {{100, 16}};
    // File 40's fork blocks 8 and 9 at volume blocks 3000-3001. With no header, the deep scan must
    // find this record by sweeping.
    v.overflow.leaves = {{test::hfsOverflow(40, kDataFork, 8, {{3000, 2}})}};
    // 5090 bytes, so the tenth block holds 482 content bytes and zero padding.
    const auto bytes = pattern(10 * 512 - 30, 8);
    TinyFile f;
    f.size = bytes.size();
    f.totalBlocks = 10;
    for (std::uint32_t i = 0; i < 8; ++i) f.extents.push_back({2000 + 4 * i, 1});
    for (std::uint32_t i = 0; i < 10; ++i) {
        std::vector<std::uint8_t> block(512, 0);
        // Each block is zero-filled past the end of the content.
        for (std::size_t k = 0; k < 512 && i * 512 + k < bytes.size(); ++k) block[k] = bytes[i * 512 + k];
        v.putBlocks(i < 8 ? 2000 + 4 * i : 3000 + (i - 8), block);
    }
    TinyFile small;
    small.size = 700;
    small.totalBlocks = 2;
    small.extents = {{2500, 2}};
    // Folders made after the files inside them: ID order says nothing of the tree.
    v.catalog.leaves = {
        {rootRecord(), hfsFolder(kRootFolderId, u"top", 45), hfsFile(kRootFolderId, u"root file.txt", 41, small)},
        {hfsFolder(45, u"inner", 46), hfsFile(46, u"deep.bin", 40, f)},
    };
    auto image = v.build();
    // Zeroes the primary header at byte 1024.
    std::fill(image.begin() + 1024, image.begin() + 1536, 0);
    // Zeroes the alternate header, 1024 bytes before the image's end.
    std::fill(image.end() - 1024, image.end() - 512, 0);

    Scanned standard(image);
    // With both headers gone, the standard mode does not take the image as HFS+ at all.
    EXPECT_EQ(standard.outcome, ScanOutcome::wrongKind);
    Scanned s(image, ScanMode::deep);
    ASSERT_EQ(s.outcome, ScanOutcome::done);
    // Both sizes are inferred from the nodes found in the sweep, since no header is left to give
    // them.
    EXPECT_EQ(s.reader.blockSize(), 512u);
    EXPECT_EQ(s.reader.catalogNodeSize(), 4096u);
    EXPECT_TRUE(s.paths.count("ROOT/root file.txt"));
    EXPECT_EQ(s.content("ROOT/top/inner/deep.bin"), bytes) << "overflow extents found by the sweep serve too";
    EXPECT_FALSE(s.item("ROOT/top/inner/deep.bin").isDeleted);
}

TEST(HfsPlusReader, TheAlternateHeaderServesWhenTheFirstIsGone) {
    TinyHfs v(4096, 512);
    v.catalog.leaves = {{rootRecord(), hfsFolder(kRootFolderId, u"kept", 16)}};
    auto image = v.build();
    // Only the primary header is wiped. The alternate near the end is intact and must be used.
    std::fill(image.begin() + 1024, image.begin() + 1536, 0);
    Scanned s(image);
    ASSERT_EQ(s.outcome, ScanOutcome::done);
    EXPECT_TRUE(s.reader.usedAlternateHeader());
    EXPECT_TRUE(s.paths.count("ROOT/kept"));
}

}  // namespace
}  // namespace vantor
