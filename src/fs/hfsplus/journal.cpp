// The journal of a journaled volume: a ring of transactions that hold whole
// copies of the metadata blocks they changed, catalog nodes among them. A
// node copied there before a delete still holds the deleted records, so the
// journal is swept for catalog leaf nodes as the deep mode sweeps the
// volume, and what it holds counts as older than the catalog (HFSP.h).
#include <algorithm>

#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// The journal info block (big-endian): where the journal lies.
constexpr std::uint32_t kJournalInFileSystem = 0x1;  // flags: not on another device
constexpr std::size_t kJournalOffsetField = 0x24;    // after flags and the device signature
constexpr std::size_t kJournalSizeField = 0x2C;
// Copies in the journal start on its sector boundaries.
constexpr std::uint64_t kCopyAlignment = 512;
constexpr std::uint64_t kSweepPiece = std::uint64_t{1} << 20;

}  // namespace

std::optional<ByteRange> HFSP::journalArea() {
    if (!header || !header->journaled() || header->journalInfoBlock == 0 || blockBytes == 0) return std::nullopt;
    std::vector<std::uint8_t> info(512);
    if (!window.readAll(std::uint64_t{header->journalInfoBlock} * blockBytes, info)) return std::nullopt;
    if ((be32(info, 0) & kJournalInFileSystem) == 0) return std::nullopt;
    const std::uint64_t offset = be64(info, kJournalOffsetField);
    const std::uint64_t size = be64(info, kJournalSizeField);
    const std::uint64_t volume = std::min(header->volumeBytes(), window.reach());
    if (offset == 0 || offset >= volume || size == 0 || size > volume - offset) return std::nullopt;
    return ByteRange{offset, size};
}

void HFSP::readJournalCopies() {
    journalBytes = journalArea();
    if (!journalBytes || nodeBytes == 0) return;
    std::vector<std::uint8_t> piece;
    const std::uint64_t end = journalBytes->end();
    for (std::uint64_t start = journalBytes->first; start < end; start += kSweepPiece) {
        if (control.pollAndTake()) return;
        piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kSweepPiece + nodeBytes, end - start)), 0);
        window.readAt(start, piece);
        for (std::uint64_t k = 0; k < kSweepPiece && k + nodeBytes <= piece.size(); k += kCopyAlignment) {
            const Bytes node = Bytes(piece).subspan(static_cast<std::size_t>(k), nodeBytes);
            if (u8(node, 8) == 0xFF && u8(node, 9) == 1 && be16(node, nodeBytes - 2) == kNodeDescriptorBytes)
                takeOlderNode(node);
        }
    }
}

void HFSP::takeOlderNode(Bytes node) {
    // Its records and its free space alike are older than the catalog:
    // only what the catalog no longer holds is taken, as deleted.
    takeStaleRecords(node.subspan(kNodeDescriptorBytes), 0, Source::journal);
}

}  // namespace vantor
