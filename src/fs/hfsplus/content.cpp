// A file's content: its data fork through its runs, a hard link's
// indirect node, or a compressed file's decmpfs data (HFSP.h).
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// Content is copied in pieces of at most this size.
constexpr std::uint64_t kCopyPiece = std::uint64_t{1} << 20;
// A 64 KiB block that zlib made longer than this is not one.
constexpr std::uint64_t kMaxCompressedBlock = 2 * kCompressedBlockBytes;
// Block tables beyond this (files of more than 512 GiB) are not read.
constexpr std::uint64_t kMaxBlockTableBytes = std::uint64_t{64} << 20;
// Where the resource fork's block table ends at most, for `blocks` blocks.
constexpr std::uint64_t kBlockTableHead = 0x108;

// A zlib block may be stored as it is, after a marker no zlib header has.
bool storedBlock(Bytes block) { return !block.empty() && (block[0] & 0x0F) == 0x0F; }

// Inflates one zlib stream, handing out at most `limit` bytes in pieces;
// false when the stream is broken or `emit` refused a piece.
bool inflateStream(Bytes in, std::uint64_t limit, const std::function<bool(Bytes)>& emit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::vector<std::uint8_t> piece(kCompressedBlockBytes);
    std::uint64_t produced = 0;
    int status = Z_OK;
    bool ok = true;
    while (status == Z_OK && produced < limit) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(piece.size(), limit - produced));
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = static_cast<std::size_t>(z.next_out - piece.data());
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        if (got == 0 && status == Z_OK && z.avail_in == 0) {
            ok = false;  // the stream stops before its end
            break;
        }
        produced += got;
        if (got && !emit(Bytes(piece).first(got))) {
            ok = false;
            break;
        }
    }
    inflateEnd(&z);
    return ok;
}

// One compressed block of at most `limit` bytes once decoded, or nullopt.
std::optional<std::vector<std::uint8_t>> decodeBlock(Bytes block, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    if (storedBlock(block)) {
        bytes.assign(block.begin() + 1, block.begin() + 1 + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(block.size() - 1, limit)));
        return bytes;
    }
    const bool ok = inflateStream(block, limit, [&](Bytes piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    if (!ok) return std::nullopt;
    return bytes;
}

}  // namespace

ForkRuns HFSP::runsOf(const HfsCatalogEntry& e, const ForkData& fork, std::uint8_t forkType) const {
    // A deleted file's overflow records were removed with it; their copies
    // in the tree's free space serve.
    return forkRuns(fork, e.record.id, forkType, &overflow, volumeBlocks(), e.deleted);
}

ContentOutcome HFSP::writeContent(EntryRef ref, ContentSink& out) {
    if (!isSaveFile(ref)) return ContentOutcome::failed("not a file of this volume");
    const HfsCatalogEntry& e = contentOf(catalogEntries[ref]);
    if (e.overwritten) out.damaged(0, 0, "overwritten: some of its blocks belong to a live file now");
    const auto compressed = decmpfs.find(e.record.id);
    if (compressed != decmpfs.end() && (e.record.isCompressed() || e.record.dataFork.logicalSize == 0))
        return writeCompressed(e, compressed->second, out);
    if (e.record.isCompressed())
        out.damaged(0, 0, "it is compressed, but its decmpfs attribute was not found: saved as its data fork");
    return writeForkContent(e, out);
}

ContentOutcome HFSP::writeForkContent(const HfsCatalogEntry& e, ContentSink& out) {
    const ForkData& fork = e.record.dataFork;
    const ForkRuns runs = runsOf(e, fork, kDataFork);
    const ForkReader reader(window, blockBytes, runs.runs);
    const std::uint64_t held = std::min(fork.logicalSize, reader.allocatedBytes());
    std::vector<std::uint8_t> buffer;
    std::vector<ByteRange> unreadable;
    for (std::uint64_t at = 0; at < held;) {
        buffer.resize(static_cast<std::size_t>(std::min(kCopyPiece, held - at)));
        unreadable.clear();
        reader.readAt(at, buffer, &unreadable);
        if (!unreadable.empty()) out.unreadable(at, unreadable);
        if (!out.write(buffer)) return ContentOutcome::written();
        at += buffer.size();
    }
    if (held < fork.logicalSize)
        out.endsEarly(fork.logicalSize, runs.missingOverflow ? "an extents-overflow record it needs was not found"
                                        : runs.outsideVolume ? "its extents run past the volume's end"
                                                             : "its extents end early");
    return ContentOutcome::written();
}

ContentOutcome HFSP::writeCompressed(const HfsCatalogEntry& e, const std::vector<std::uint8_t>& attribute,
                                     ContentSink& out) {
    const auto h = decodeDecmpfsHeader(attribute);
    if (!h) {
        out.damaged(0, 0, "its decmpfs attribute is damaged: saved as its data fork");
        return writeForkContent(e, out);
    }
    const std::uint64_t size = h->uncompressedSize;
    const auto method = "compressed with a method this tool does not decode (type " + std::to_string(h->compressionType) + ")";
    bool refused = false;  // the target took no more: stop writing
    const auto writeAll = [&](Bytes bytes) { return !(refused = !out.write(bytes)); };
    if (h->inAttribute()) {
        const Bytes payload = Bytes(attribute).subspan(DecmpfsHeader::kBytes);
        if (h->zlib() && !storedBlock(payload)) {
            const bool whole = inflateStream(payload, size, writeAll);
            if (refused) return ContentOutcome::written();
            if (!whole && out.size() < size) out.endsEarly(size, "its compressed data is damaged");
        } else if (h->zlib() || h->stored()) {
            const Bytes bytes = h->zlib() ? payload.subspan(1) : payload;
            if (!out.write(bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size)))))
                return ContentOutcome::written();
        } else {
            out.damaged(0, 0, method + ": saved as it is stored");
            out.write(payload);
            return ContentOutcome::written();
        }
        if (out.size() < size && !out.endedEarly()) out.endsEarly(size, "its compressed data ends early");
        return ContentOutcome::written();
    }
    const ForkRuns runs = runsOf(e, e.record.resourceFork, kResourceFork);
    const ForkReader rsrc(window, blockBytes, runs.runs);
    const std::uint64_t forkBytes = std::min(e.record.resourceFork.logicalSize, rsrc.allocatedBytes());
    // Saves the resource fork as it lies, when it cannot be decoded.
    const auto rawFork = [&](const std::string& why) {
        out.damaged(0, 0, why + ": saved as its stored resource fork");
        std::vector<std::uint8_t> buffer;
        for (std::uint64_t at = 0; at < forkBytes; at += buffer.size()) {
            buffer.resize(static_cast<std::size_t>(std::min(kCopyPiece, forkBytes - at)));
            rsrc.readAt(at, buffer);
            if (!out.write(buffer)) break;
        }
        return ContentOutcome::written();
    };
    if (!h->inResourceFork() || !h->zlib()) return rawFork(method);
    const std::uint64_t blockCount = size / kCompressedBlockBytes + 1;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(
        std::min({forkBytes, kBlockTableHead + blockCount * 8, kMaxBlockTableBytes})));
    rsrc.readAt(0, table);
    const auto blocks = decodeResourceBlockTable(table, forkBytes, size);
    if (!blocks) return rawFork("its compressed blocks' table could not be read");
    std::vector<std::uint8_t> compressedBlock;
    std::vector<ByteRange> unreadable;
    for (const CompressedBlock& block : *blocks) {
        const std::uint64_t expected = std::min(kCompressedBlockBytes, size - out.size());
        if (expected == 0) break;
        std::optional<std::vector<std::uint8_t>> bytes;
        unreadable.clear();
        if (block.length <= kMaxCompressedBlock) {
            compressedBlock.resize(block.length);
            rsrc.readAt(block.offset, compressedBlock, &unreadable);
            if (unreadable.empty()) bytes = decodeBlock(compressedBlock, expected);
        }
        if (!bytes || bytes->size() != expected) {
            out.damaged(out.size(), expected, unreadable.empty() ? "a compressed block could not be decoded" : "unreadable");
            bytes.emplace(static_cast<std::size_t>(expected), 0);
        }
        if (!out.write(*bytes)) return ContentOutcome::written();
    }
    if (out.size() < size) out.endsEarly(size, "its compressed blocks end early");
    return ContentOutcome::written();
}

}  // namespace vantor
