// The free space of an ext volume (ext2Class.h): every group's block bitmap,
// one bit per block of the group, a clear bit a free block. A group whose
// bitmap was never written (BLOCK_UNINIT) has all its data blocks free; one
// whose bitmap lies outside the volume or cannot be read adds nothing.
#include "fs/ext/ext2Class.h"

#include <algorithm>

namespace vantor {

std::optional<std::vector<ByteRange>> ext2Class::freeSpace() {
    if (groups.empty() || blockSize == 0 || sb.blocksPerGroup == 0 || sb.blocksPerGroup > 8u * blockSize)
        return std::nullopt;
    std::vector<ByteRange> free;
    std::vector<std::uint8_t> bits(blockSize);
    const auto addBlocks = [&](std::uint64_t block, std::uint64_t count) {
        appendRange(free, window.start() + block * blockSize, count * blockSize);
    };
    for (std::uint64_t g = 0; g < groups.size(); ++g) {
        const std::uint64_t first = sb.groupStart(g);
        if (first >= sb.blocksCount) break;
        const std::uint64_t count = std::min<std::uint64_t>(sb.blocksPerGroup, sb.blocksCount - first);
        const GroupInfo& group = groups[g];
        if (group.blocksUninit) {
            addBlocks(first, count);
            continue;
        }
        if (group.blockBitmap == 0 || group.blockBitmap >= sb.blocksCount) continue;
        if (!window.readAll(group.blockBitmap * blockSize, bits)) continue;
        for (std::uint64_t i = 0; i < count;) {
            if (bits[i / 8] == 0xFF && i % 8 == 0 && i + 8 <= count) {
                i += 8;  // eight blocks in use
                continue;
            }
            if (!((bits[i / 8] >> (i % 8)) & 1)) addBlocks(first + i, 1);
            ++i;
        }
    }
    return free;
}

}  // namespace vantor
