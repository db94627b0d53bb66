// The standard mode's reading of the catalog: every node, the records of
// the leaf nodes in use, and what deleted records left in free space (HFSP.h).
#include <algorithm>

#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// Node damage is told for this many nodes, then counted.
constexpr std::uint32_t kToldNodes = 8;
// 2040-01-01 in HFS+ seconds: the kernel and macOS write no later dates
// on a volume made before it, and a loose record with one is noise.
constexpr std::uint32_t kLatestPlausibleDate = 2208988800u + 2082844800u;

}  // namespace

bool HFSP::readCatalogRecords() {
    ctx.progress.setRange(0, catalog.nodeCount());
    // Every file and folder has a thread record beside its own: half the
    // leaf records are entries, no more than the catalog's bytes can hold.
    const std::uint64_t expected = std::min<std::uint64_t>(catalog.header().leafRecords / 2 + 16,
                                                           std::uint64_t{catalog.nodeCount()} * catalog.nodeSize() / 128);
    catalogEntries.reserve(static_cast<std::size_t>(expected));
    nextLeaf.assign(catalog.nodeCount(), 0);
    byId.reserve(static_cast<std::size_t>(expected));
    std::uint32_t reported = 0;
    const bool finished = catalog.forEachNode(control, [&](std::uint32_t n, Bytes node, bool damaged) {
        takeNode(n, node, damaged);
        if (n - reported >= 256) {
            ctx.progress.setPosition(n);
            reported = n;
        }
    });
    if (!finished) control.stopRequested.take();
    ctx.progress.setPosition(catalog.nodeCount());
    if (damagedNodes > kToldNodes)
        warnScan(std::to_string(damagedNodes - kToldNodes) + " more catalog nodes were damaged");
    return finished;
}

void HFSP::takeNode(std::uint32_t n, Bytes node, bool damaged) {
    const NodeDescriptor d = decodeNodeDescriptor(node);
    const std::uint64_t order = std::uint64_t{n} << 16;
    if (!catalog.nodeInUse(n)) {
        // A free node keeps whatever it held when it was freed.
        takeStaleRecords(node.subspan(kNodeDescriptorBytes), order, Source::freeNode);
        return;
    }
    if (!d.isLeaf()) {
        if (!d.knownKind() || damaged) {
            if (++damagedNodes <= kToldNodes)
                warnScan("catalog node " + std::to_string(n) + (damaged ? " could not be read whole" : " is not a node") +
                         ": records in it may be missing");
        }
        return;
    }
    nextLeaf[n] = d.forwardLink;
    const auto records = nodeRecords(node);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = decodeCatalogRecord(node.subspan(records[i].offset, records[i].length));
        if (!record) continue;
        ++taken;
        if (record->isThread()) addThread(*record, Source::live);
        else addRecord(*record, Source::live, order + i);
    }
    if (damaged || taken < d.numRecords) {
        if (++damagedNodes <= kToldNodes)
            warnScan("catalog node " + std::to_string(n) + " holds " + std::to_string(taken) + " of its " +
                     std::to_string(d.numRecords) + " records" + (damaged ? " (unreadable sectors)" : ""));
    }
    // Between the last record and the offset table: bytes of records that
    // were removed, or moved to another node.
    if (records.size() == d.numRecords && d.numRecords > 0) {
        const std::size_t from = records.back().offset + records.back().length;
        const std::size_t to = node.size() - 2 * (std::size_t{d.numRecords} + 1);
        if (to > from) takeStaleRecords(node.subspan(from, to - from), order + 0x8000, Source::nodeSlack);
    }
}

bool HFSP::plausibleLoose(const CatalogRecord& r) const {
    if (r.isThread()) return true;
    const auto sane = [](std::uint32_t date) { return date <= kLatestPlausibleDate; };
    if (r.createDate == 0 || !sane(r.createDate) || !sane(r.contentModDate) || !sane(r.attributeModDate) ||
        !sane(r.accessDate))
        return false;
    if (r.id < kFirstUserId && r.id != kRootFolderId) return false;
    if (r.isFolder()) return true;
    // A file's forks must fit the volume, where its blocks are known.
    if (blockBytes == 0) return true;
    const std::uint64_t blocks = volumeBlocks();
    for (const ForkData* fork : {&r.dataFork, &r.resourceFork}) {
        if (fork->totalBlocks > blocks) return false;
        if (fork->logicalSize > std::uint64_t{fork->totalBlocks} * blockBytes) return false;
        for (const Extent& e : fork->extents)
            if (e.blockCount > 0 && (e.startBlock >= blocks || e.blockCount > blocks - e.startBlock)) return false;
    }
    return true;
}

void HFSP::takeStaleRecords(Bytes region, std::uint64_t order, Source source) {
    for (std::size_t at = 0; at + 8 <= region.size(); at += 2) {
        const auto record = decodeLooseCatalogRecord(region.subspan(at));
        if (!record || !plausibleLoose(*record)) continue;
        if (record->isThread()) addThread(*record, source);
        else addRecord(*record, source, order + at);
        at += (record->bytes & ~std::size_t{1}) - 2;
    }
}

}  // namespace vantor
