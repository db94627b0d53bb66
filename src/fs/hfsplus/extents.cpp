// Fork extents as runs, and reads through them (extents.h).
#include "fs/hfsplus/extents.h"

#include <algorithm>

namespace vantor::hfsplus {

void OverflowIndex::add(const OverflowRecord& r, bool isLive) {
    const Key key{r.fileId, r.forkType, r.startBlock};
    // A live record replaces any earlier live one with the same key; live and stale copies sit in
    // separate maps so that a lookup can prefer the live one.
    if (isLive) live[key] = r.extents;
    else stale.emplace(key, r.extents);  // the first copy found stays
}

const ExtentRecord* OverflowIndex::find(std::uint32_t fileId, std::uint8_t forkType, std::uint32_t startBlock,
                                        bool staleToo) const {
    const Key key{fileId, forkType, startBlock};
    // A live record wins over a stale one with the same key. Stale copies are consulted only when
    // the caller passes staleToo.
    if (const auto it = live.find(key); it != live.end()) return &it->second;
    if (!staleToo) return nullptr;
    if (const auto it = stale.find(key); it != stale.end()) return &it->second;
    return nullptr;
}

ForkRuns forkRuns(const ForkData& fork, std::uint32_t fileId, std::uint8_t forkType, const OverflowIndex* overflow,
                  std::uint64_t volumeBlocks, bool staleToo) {
    ForkRuns out;
    // The walk never wants more blocks than the volume has. A fork that claims 1000 blocks on a
    // 600-block volume wants 600 and is flagged outsideVolume at once.
    const std::uint64_t wanted = std::min<std::uint64_t>(fork.totalBlocks, volumeBlocks);
    if (fork.totalBlocks > volumeBlocks) out.outsideVolume = true;
    // Takes a record's extents in order; false when it added nothing or
    // the walk must end (an extent past the volume).
    const auto take = [&](const ExtentRecord& record) {
        const std::uint64_t before = out.blocks;
        for (const Extent& e : record) {
            if (e.blockCount == 0 || out.blocks >= wanted) break;  // a record's extents end at the first empty one
            std::uint64_t count = std::min<std::uint64_t>(e.blockCount, wanted - out.blocks);
            // An extent is clipped where it leaves the volume. With 600 volume blocks, an extent
            // of 20 blocks starting at 590 keeps 10, and one starting at 600 or later keeps none.
            if (e.startBlock >= volumeBlocks || count > volumeBlocks - e.startBlock) {
                out.outsideVolume = true;
                count = e.startBlock >= volumeBlocks ? 0 : volumeBlocks - e.startBlock;
            }
            if (count > 0) {
                // forkBlock is the count of blocks taken so far, so runs come out in rising,
                // contiguous fork-block order. ForkReader's binary searches depend on that order.
                out.runs.push_back({out.blocks, e.startBlock, static_cast<std::uint32_t>(count)});
                out.blocks += count;
            }
            if (out.outsideVolume) return false;
        }
        return out.blocks > before;
    };
    // When the fork's own extents add nothing, no overflow lookup is made.
    if (!take(fork.extents)) return out;
    // Each lookup asks for a larger first block, so no record serves twice.
    while (out.blocks < wanted) {
        // The key is the fork block the record starts at, which is the count of blocks held so
        // far. After the first extents hold 120 blocks, the lookup asks for (fileId, forkType,
        // 120).
        const ExtentRecord* next =
            overflow ? overflow->find(fileId, forkType, static_cast<std::uint32_t>(out.blocks), staleToo) : nullptr;
        if (!next) {
            out.missingOverflow = true;
            break;
        }
        if (!take(*next)) break;
    }
    return out;
}

ForkReader::ForkReader(VolumeWindow& w, std::uint32_t blockBytes, std::vector<ForkRun> runs)
    : window(&w), blockSize(blockBytes), forkRuns(std::move(runs)) {
    // allocated is the byte end of the furthest run. With 4096-byte blocks and a last run of 3
    // blocks at fork block 10, it is 13 × 4096 = 53248.
    for (const ForkRun& r : forkRuns) allocated = std::max(allocated, (r.forkBlock + r.count) * blockSize);
}

std::optional<std::uint64_t> ForkReader::volumeOffset(std::uint64_t offset) const {
    const std::uint64_t block = blockSize ? offset / blockSize : 0;
    // upper_bound finds the first run that starts after the block. Only the run before it can hold
    // the block, and only when the block lies before that run's end.
    const auto after = std::upper_bound(forkRuns.begin(), forkRuns.end(), block,
                                        [](std::uint64_t b, const ForkRun& r) { return b < r.forkBlock; });
    if (after == forkRuns.begin()) return std::nullopt;
    const ForkRun& run = *(after - 1);
    if (block >= run.forkBlock + run.count) return std::nullopt;
    // Example: with 4096-byte blocks, offset 20000 is fork block 4. A run at fork block 4 and
    // volume block 100 maps it to 409600 + (20000 − 16384) = 413216.
    return std::uint64_t{run.volumeBlock} * blockSize + (offset - run.forkBlock * blockSize);
}

std::size_t ForkReader::readAt(std::uint64_t offset, std::span<std::uint8_t> dest,
                               std::vector<ByteRange>* unreadable) const {
    // dest is zeroed first, so the gaps between runs read as zeros without being counted.
    std::fill(dest.begin(), dest.end(), std::uint8_t{0});
    if (!window || blockSize == 0) return 0;
    std::size_t arrived = 0;
    std::vector<ByteRange> failed;
    for (std::size_t done = 0; done < dest.size();) {
        const std::uint64_t at = offset + done;
        const auto volumeAt = volumeOffset(at);
        // The rest of this block's run, or of the gap before the next run.
        const std::uint64_t block = at / blockSize;
        const auto after = std::upper_bound(forkRuns.begin(), forkRuns.end(), block,
                                            [](std::uint64_t b, const ForkRun& r) { return b < r.forkBlock; });
        std::uint64_t pieceEnd;
        // Each pass reads only up to a run boundary. Inside a run it reads to that run's end; in a
        // gap it reads to the next run's start, or to the end of dest after the last run.
        if (volumeAt) pieceEnd = ((after - 1)->forkBlock + (after - 1)->count) * blockSize;
        else pieceEnd = after == forkRuns.end() ? UINT64_MAX : after->forkBlock * blockSize;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size() - done, pieceEnd - at));
        if (volumeAt) {
            failed.clear();
            arrived += window->readAt(*volumeAt, dest.subspan(done, piece), &failed);
            if (unreadable)
                for (const ByteRange& r : failed) unreadable->push_back({r.first + done, r.length});
        }
        done += piece;
    }
    return arrived;
}

}  // namespace vantor::hfsplus
