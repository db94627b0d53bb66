#pragma once
// Where a fork's bytes lie: its eight extents from the catalog record or the
// volume header, continued by extents-overflow records keyed by (file ID,
// fork type, first fork block). Forks are walked as runs of blocks, never
// listed block by block, and every walk ends at a limit the volume gives.
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "core/bytes.h"
#include "device/VolumeWindow.h"
#include "fs/hfsplus/catalog.h"

namespace vantor::hfsplus {

// `count` allocation blocks from `volumeBlock` on, holding the fork's blocks
// from `forkBlock` on.
struct ForkRun {
    std::uint64_t forkBlock = 0;
    std::uint32_t volumeBlock = 0;
    std::uint32_t count = 0;
    bool operator==(const ForkRun&) const = default;
};

// The extents-overflow records, live ones (from the tree's records) apart
// from those only found in free space (a deleted file's).
class OverflowIndex {
public:
    void add(const OverflowRecord& record, bool live);
    // The eight extents of a fork from `startBlock` on; null when no record has them.
    const ExtentRecord* find(std::uint32_t fileId, std::uint8_t forkType, std::uint32_t startBlock,
                             bool staleToo) const;
    std::size_t size() const { return live.size() + stale.size(); }

private:
    using Key = std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>;
    std::map<Key, ExtentRecord> live, stale;
};

// How a fork's runs came out.
struct ForkRuns {
    std::vector<ForkRun> runs;
    std::uint64_t blocks = 0;   // blocks the runs hold
    bool missingOverflow = false;  // an overflow record the fork needs was not found
    bool outsideVolume = false;    // an extent ran past the volume's last block
};

// The runs of a fork: its own extents, then overflow records from the
// block after them on, until `totalBlocks` are held. A zero-length extent
// ends a record, a record that adds nothing ends the walk, and no run
// reaches past `volumeBlocks`.
ForkRuns forkRuns(const ForkData& fork, std::uint32_t fileId, std::uint8_t forkType, const OverflowIndex* overflow,
                  std::uint64_t volumeBlocks, bool staleToo = false);

// Reads a fork through its runs: byte offsets within the fork in, volume
// reads out.
class ForkReader {
public:
    ForkReader() = default;
    ForkReader(VolumeWindow& window, std::uint32_t blockSize, std::vector<ForkRun> runs);

    // Bytes the runs hold.
    std::uint64_t allocatedBytes() const { return allocated; }
    const std::vector<ForkRun>& runs() const { return forkRuns; }
    // Reads dest.size() bytes at `offset` of the fork. Bytes no run holds
    // read as zeros and are not counted; ranges (relative to dest) the
    // source could not deliver are appended to `unreadable`. Returns the
    // bytes that arrived.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest,
                       std::vector<ByteRange>* unreadable = nullptr) const;
    // The volume offset of a fork offset, where a run holds it.
    std::optional<std::uint64_t> volumeOffset(std::uint64_t offset) const;

private:
    VolumeWindow* window = nullptr;
    std::uint64_t blockSize = 0;
    std::vector<ForkRun> forkRuns;
    std::uint64_t allocated = 0;
};

}  // namespace vantor::hfsplus
