/*
 * Builds in-memory HFS+ images for tests. Free functions encode catalog keys, folder, file and
 * thread records, overflow records and inline attribute records as big-endian bytes. Callers fill
 * a TinyHfs's trees, leaf record lists and block marks, then call build(). build() writes the
 * special-file forks into a 512-byte header and writes each tree that has extents as a header node
 * plus one leaf node per record list. It then sets the allocation bitmap from usedBlocks and
 * copies the header to byte 1024 and, if wanted, near the image's end. nodeOffset maps a node
 * number through a tree's extents to its image offset.
 */
#pragma once
// Hand-built HFS+ volumes in memory: a volume header (and its alternate),
// a catalog and an extents-overflow B-tree of leaf nodes laid out through
// the extents a test chooses, an attributes tree, an allocation bitmap and
// raw blocks. Just what a test needs to show one fault; fixtures made by
// real implementations cover the rest.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/bytes_builder.h"

namespace vantor::test {

struct TinyExtent {
    std::uint32_t start = 0, count = 0;
};

// HFS+ seconds for a Unix time.
inline std::uint32_t hfsSeconds(std::int64_t unix) { return static_cast<std::uint32_t>(unix + 2082844800); }

// Catalog key: a length field counting the bytes after itself, the parent id, the name length,
// then big-endian UTF-16 units; an empty name gives an 8-byte key.
inline std::vector<std::uint8_t> hfsKey(std::uint32_t parent, const std::u16string& name) {
    std::vector<std::uint8_t> key(8 + 2 * name.size());
    putBe(key, 0, 6 + 2 * name.size(), 2);
    putBe(key, 2, parent, 4);
    putBe(key, 6, name.size(), 2);
    for (std::size_t i = 0; i < name.size(); ++i) putBe(key, 8 + 2 * i, name[i], 2);
    return key;
}

// Folder record, type 1, with 88 data bytes; the four dates at 12, 16, 20 and 24 all take
// `modified`.
inline std::vector<std::uint8_t> hfsFolder(std::uint32_t parent, const std::u16string& name, std::uint32_t id,
                                           std::uint32_t modified = hfsSeconds(1700000000)) {
    std::vector<std::uint8_t> r = hfsKey(parent, name);
    std::vector<std::uint8_t> d(88, 0);
    putBe(d, 0, 1, 2);
    putBe(d, 8, id, 4);
    putBe(d, 12, modified, 4);
    putBe(d, 16, modified, 4);
    putBe(d, 20, modified, 4);
    putBe(d, 24, modified, 4);
    putBe(d, 42, 040755, 2);
    r.insert(r.end(), d.begin(), d.end());
    return r;
}

struct TinyFile {
    std::uint64_t size = 0;
    // Written as given, not summed from `extents`, so the two can disagree.
    std::uint32_t totalBlocks = 0;
    std::vector<TinyExtent> extents;  // at most eight
    std::uint32_t created = hfsSeconds(1600000000), modified = hfsSeconds(1700000000), changed = hfsSeconds(1700000500),
                  accessed = hfsSeconds(1700001000);
    std::uint16_t mode = 0100644;
    std::uint8_t ownerFlags = 0;
    std::uint32_t special = 0, type = 0, creator = 0;
    // The resource fork.
    std::uint64_t rsrcSize = 0;
    std::uint32_t rsrcBlocks = 0;
    std::vector<TinyExtent> rsrcExtents;
};

inline std::vector<std::uint8_t> hfsFile(std::uint32_t parent, const std::u16string& name, std::uint32_t id,
                                         const TinyFile& f) {
    std::vector<std::uint8_t> r = hfsKey(parent, name);
    std::vector<std::uint8_t> d(248, 0);
    putBe(d, 0, 2, 2);
    putBe(d, 8, id, 4);
    putBe(d, 12, f.created, 4);
    putBe(d, 16, f.modified, 4);
    putBe(d, 20, f.changed, 4);
    putBe(d, 24, f.accessed, 4);
    d[41] = f.ownerFlags;
    putBe(d, 42, f.mode, 2);
    putBe(d, 44, f.special, 4);
    putBe(d, 48, f.type, 4);
    putBe(d, 52, f.creator, 4);
    // Each fork is 80 bytes: the size, the block count at +12, and eight start/count pairs from
    // +16; the data fork is at 88 and the resource fork at 168. Extents past the eighth are
    // dropped.
    const auto fork = [&](std::size_t at, std::uint64_t size, std::uint32_t blocks, const std::vector<TinyExtent>& extents) {
        putBe(d, at, size, 8);
        putBe(d, at + 12, blocks, 4);
        for (std::size_t i = 0; i < extents.size() && i < 8; ++i) {
            putBe(d, at + 16 + 8 * i, extents[i].start, 4);
            putBe(d, at + 20 + 8 * i, extents[i].count, 4);
        }
    };
    fork(88, f.size, f.totalBlocks, f.extents);
    fork(168, f.rsrcSize, f.rsrcBlocks, f.rsrcExtents);
    r.insert(r.end(), d.begin(), d.end());
    return r;
}

inline std::vector<std::uint8_t> hfsThread(std::uint32_t id, std::uint32_t parent, const std::u16string& name,
                                           bool folder = true) {
    // Keyed by the item's own id and an empty name; type 3 marks a folder thread and 4 a file
    // thread. hfsThread(5, 2, u"x") gives 8 key bytes plus 12 data bytes.
    std::vector<std::uint8_t> r = hfsKey(id, u"");
    std::vector<std::uint8_t> d(10 + 2 * name.size(), 0);
    putBe(d, 0, folder ? 3 : 4, 2);
    putBe(d, 4, parent, 4);
    putBe(d, 8, name.size(), 2);
    for (std::size_t i = 0; i < name.size(); ++i) putBe(d, 10 + 2 * i, name[i], 2);
    r.insert(r.end(), d.begin(), d.end());
    return r;
}

inline std::vector<std::uint8_t> hfsOverflow(std::uint32_t fileId, std::uint8_t forkType, std::uint32_t startBlock,
                                             const std::vector<TinyExtent>& extents) {
    std::vector<std::uint8_t> r(12 + 64, 0);
    putBe(r, 0, 10, 2);
    r[2] = forkType;
    putBe(r, 4, fileId, 4);
    putBe(r, 8, startBlock, 4);
    for (std::size_t i = 0; i < extents.size() && i < 8; ++i) {
        putBe(r, 12 + 8 * i, extents[i].start, 4);
        putBe(r, 16 + 8 * i, extents[i].count, 4);
    }
    return r;
}

// An inline attribute record.
inline std::vector<std::uint8_t> hfsAttribute(std::uint32_t fileId, const std::u16string& name,
                                              const std::vector<std::uint8_t>& data) {
    // The key is 14 + 2n bytes with a length field of 12 + 2n, the file id at 4 and the name
    // length at 12; bytes 2 and 3 and 8 to 11 stay zero.
    std::vector<std::uint8_t> r(14 + 2 * name.size(), 0);
    putBe(r, 0, 12 + 2 * name.size(), 2);
    putBe(r, 4, fileId, 4);
    putBe(r, 12, name.size(), 2);
    for (std::size_t i = 0; i < name.size(); ++i) putBe(r, 14 + 2 * i, name[i], 2);
    // Data: a 16-byte head with the type word first and the byte count at 12, then the bytes
    // themselves.
    std::vector<std::uint8_t> d(16 + data.size(), 0);
    putBe(d, 0, 0x10, 4);
    putBe(d, 12, data.size(), 4);
    std::copy(data.begin(), data.end(), d.begin() + 16);
    r.insert(r.end(), d.begin(), d.end());
    return r;
}

// One B-tree file: node 0 is made by build(), node n (from 1) holds leaves[n - 1].
struct TinyTree {
    std::uint32_t nodeSize = 4096;
    std::vector<TinyExtent> extents;
    // leaves[i] is the record list of node i + 1.
    std::vector<std::vector<std::vector<std::uint8_t>>> leaves;
    std::map<std::uint32_t, std::vector<std::uint8_t>> slack;  // bytes after a node's last record
    std::set<std::uint32_t> freeNodes;                          // nodes the map shows free
    std::uint32_t totalNodes = 0;                               // 0: as many as there are
    std::size_t inHeader = 8;  // extents the volume header holds; the rest need overflow records
};

class TinyHfs {
public:
    // The image starts all zero; bitmap bits and headers appear only once build() runs.
    TinyHfs(std::uint32_t blockSize, std::uint32_t totalBlocks) : bs(blockSize), blocks(totalBlocks) {
        image.assign(std::size_t{bs} * blocks, 0);
    }

    std::uint32_t bs, blocks;
    std::vector<std::uint8_t> image;
    // Only the catalog starts with an extent, blocks 8 to 15; the other trees have none, so
    // writeTree skips them and their header forks stay zero.
    TinyTree catalog{4096, {{8, 8}}, {}, {}, {}, 0, 8};
    TinyTree overflow{4096, {}, {}, {}, {}, 0, 8};
    TinyTree attributes{4096, {}, {}, {}, {}, 0, 8};
    TinyExtent allocationFile{2, 1};
    std::set<std::uint32_t> usedBlocks;  // besides the special files' own
    bool writeAlternate = true;
    std::uint32_t attributesWord = 0;    // the header's attributes (0x2000: journaled)
    std::uint32_t journalInfoBlock = 0;

    void putBlocks(std::uint32_t block, const std::vector<std::uint8_t>& bytes) {
        putBytes(image, std::size_t{block} * bs, bytes);
    }
    void markUsed(TinyExtent e) {
        for (std::uint32_t b = e.start; b < e.start + e.count; ++b) usedBlocks.insert(b);
    }

    // Returns a reference to `image`. A second call writes over the same image and only adds to
    // usedBlocks, so block marks never clear.
    std::vector<std::uint8_t>& build() {
        std::vector<std::uint8_t> header(512, 0);
        putText(header, 0, "H+");
        putBe(header, 2, 4, 2);
        putBe(header, 0x04, attributesWord, 4);
        putBe(header, 0x0C, journalInfoBlock, 4);
        putBe(header, 0x28, bs, 4);
        putBe(header, 0x2C, blocks, 4);
        // The counts add every extent, including those past `inHeader` that go unlisted: extents
        // {8,8} and {40,4} with inHeader 1 report 12 blocks and 12 * bs bytes, while only the
        // first extent is listed.
        const auto fork = [&](std::size_t at, const std::vector<TinyExtent>& extents, std::size_t inHeader = 8) {
            // Extents past the eighth are the overflow tree's to give.
            std::uint64_t count = 0;
            for (std::size_t i = 0; i < extents.size(); ++i) {
                if (i < inHeader) {
                    putBe(header, at + 16 + 8 * i, extents[i].start, 4);
                    putBe(header, at + 20 + 8 * i, extents[i].count, 4);
                }
                count += extents[i].count;
            }
            for (const TinyExtent& e : extents) markUsed(e);
            putBe(header, at, count * bs, 8);
            putBe(header, at + 12, count, 4);
        };
        fork(0x70, {allocationFile});
        fork(0xC0, overflow.extents, overflow.inHeader);
        fork(0x110, catalog.extents, catalog.inHeader);
        fork(0x160, attributes.extents, attributes.inHeader);
        writeTree(overflow);
        writeTree(catalog);
        writeTree(attributes);
        markUsed({0, 1});
        // One bit per block, highest bit first: block 10 sets 0x20 in byte 1. Blocks whose byte
        // lies past the bitmap's bs * count bytes are skipped.
        for (const std::uint32_t b : usedBlocks)
            if (std::size_t{b} / 8 < std::size_t{bs} * allocationFile.count)
                image[std::size_t{allocationFile.start} * bs + b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
        // The header goes in last; the alternate copy sits 1024 bytes before the image's end.
        putBytes(image, 1024, header);
        if (writeAlternate) putBytes(image, image.size() - 1024, header);
        return image;
    }

    // A leaf node holding `records`, with `slack` after the last of them.
    static std::vector<std::uint8_t> leafNode(std::uint32_t nodeSize, const std::vector<std::vector<std::uint8_t>>& records,
                                              const std::vector<std::uint8_t>& slack = {}) {
        std::vector<std::uint8_t> node(nodeSize, 0);
        // 0xFF is kind -1, a leaf, at height 1.
        node[8] = 0xFF;
        node[9] = 1;
        putBe(node, 10, records.size(), 2);
        std::size_t at = 14;
        for (std::size_t i = 0; i < records.size(); ++i) {
            putBe(node, nodeSize - 2 * (i + 1), at, 2);
            putBytes(node, at, records[i]);
            at += (records[i].size() + 1) & ~std::size_t{1};
        }
        putBe(node, nodeSize - 2 * (records.size() + 1), at, 2);
        // Slack is written from the free-space start, right after the last record.
        putBytes(node, at, slack);
        return node;
    }

    // The byte offset in the image of a tree's node, through its extents.
    std::size_t nodeOffset(const TinyTree& t, std::uint32_t n) const {
        // Nodes run end to end through the extents. With 4096-byte nodes and blocks and extents
        // {8,2} then {20,3}, node 3 starts 12288 bytes in, passes the first extent's 8192 bytes,
        // and lands at 20 * 4096 + 4096 = 86016.
        std::uint64_t at = std::uint64_t{n} * t.nodeSize;
        for (const TinyExtent& e : t.extents) {
            const std::uint64_t bytes = std::uint64_t{e.count} * bs;
            if (at < bytes) return static_cast<std::size_t>(std::uint64_t{e.start} * bs + at);
            at -= bytes;
        }
        // A node past the last extent throws, so build() fails if a tree's extents hold too few
        // nodes for its leaves.
        throw std::out_of_range("node " + std::to_string(n) + " lies outside its tree's extents");
    }

private:
    void writeTree(const TinyTree& t) {
        if (t.extents.empty()) return;
        // A nonzero totalNodes is written as given, even if it disagrees with the number of
        // leaves.
        const std::uint32_t total = t.totalNodes ? t.totalNodes : static_cast<std::uint32_t>(t.leaves.size() + 1);
        std::vector<std::uint8_t> head(t.nodeSize, 0);
        head[8] = 1;  // header node
        putBe(head, 10, 3, 2);
        putBe(head, 14 + 0x00, 1, 2);   // depth
        // The root is leaf node 1 at depth 1, or 0 when there are no leaves.
        putBe(head, 14 + 0x02, t.leaves.empty() ? 0 : 1, 4);
        putBe(head, 14 + 0x12, t.nodeSize, 2);
        putBe(head, 14 + 0x16, total, 4);
        // Records: header (106 bytes), user data (128), map (the rest).
        const std::size_t mapAt = 14 + 106 + 128;
        const std::size_t mapEnd = t.nodeSize - 8;
        putBe(head, t.nodeSize - 2, 14, 2);
        putBe(head, t.nodeSize - 4, 14 + 106, 2);
        putBe(head, t.nodeSize - 6, mapAt, 2);
        putBe(head, t.nodeSize - 8, mapEnd, 2);
        // Node 0, the header node, is always marked in use.
        head[mapAt] |= 0x80;
        // Leaf n's map bit is in byte n / 8 with mask 0x80 >> (n % 8); nodes in freeNodes stay
        // clear in the map but are still written below.
        for (std::uint32_t n = 1; n <= t.leaves.size(); ++n)
            if (!t.freeNodes.count(n) && mapAt + n / 8 < mapEnd)
                head[mapAt + n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        putBytes(image, nodeOffset(t, 0), head);
        for (std::uint32_t n = 1; n <= t.leaves.size(); ++n) {
            const auto s = t.slack.find(n);
            putBytes(image, nodeOffset(t, n), leafNode(t.nodeSize, t.leaves[n - 1], s != t.slack.end() ? s->second : std::vector<std::uint8_t>{}));
        }
    }
};

}  // namespace vantor::test
