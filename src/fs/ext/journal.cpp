// The jbd2 journal (journal.h).
#include "fs/ext/journal.h"

#include <algorithm>

namespace vantor::ext {

namespace {

// A journal block header is three big-endian 32-bit words: magic, block type and sequence.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kUuidBytes = 16;
// In a revoke block this word gives the bytes in use, counted from the block's start, and the
// block numbers follow it.
constexpr std::size_t kRevokeCountField = 0x0C;

// The journal block after `at`, the log wrapping from its end to its first block.
std::uint32_t following(const JournalSuperblock& sb, std::uint32_t at, std::uint32_t step = 1) {
    // Wrapping skips the blocks before first: with first 1 and maxLength 1024, one step from 1023
    // gives 1, so block 0 is never visited again.
    const std::uint64_t next = std::uint64_t{at} + step;
    if (next < sb.maxLength) return static_cast<std::uint32_t>(next);
    const std::uint64_t span = sb.maxLength - sb.first;
    return static_cast<std::uint32_t>(sb.first + (next - sb.maxLength) % span);
}

}  // namespace

JournalHeader decodeJournalHeader(Bytes b) { return {be32(b, 0x00), be32(b, 0x04), be32(b, 0x08)}; }

// A tag is 16 bytes with checksum version 3. Otherwise it is 12 bytes, plus 2 for a version 2
// checksum, less 4 without the 64-bit high word, so a plain 32-bit log has 8-byte tags. The
// 16-byte UUID that may follow a tag is not counted here.
std::size_t JournalSuperblock::tagBytes() const {
    if (csumV3()) return 16;
    const std::size_t bytes = 12 + (csumV2() ? 2 : 0);
    return is64Bit() ? bytes : bytes - 4;
}

std::optional<JournalSuperblock> decodeJournalSuperblock(Bytes b) {
    const JournalHeader h = decodeJournalHeader(b);
    if (!h.is(JournalBlockType::superblockV1) && !h.is(JournalBlockType::superblockV2)) return std::nullopt;
    JournalSuperblock sb;
    sb.blockSize = be32(b, 0x0C);
    sb.maxLength = be32(b, 0x10);
    sb.first = be32(b, 0x14);
    sb.sequence = be32(b, 0x18);
    sb.start = be32(b, 0x1C);
    if (h.is(JournalBlockType::superblockV2)) {
        sb.featureCompat = be32(b, 0x24);
        sb.featureIncompat = be32(b, 0x28);
    }
    // These checks keep following() well defined: first below maxLength makes its wrap span
    // nonzero, and a nonzero start must lie inside the log.
    if (sb.blockSize < 1024 || sb.blockSize > 65536 || !isPowerOfTwo(sb.blockSize)) return std::nullopt;
    if (sb.first == 0 || sb.first >= sb.maxLength) return std::nullopt;
    if (sb.start != 0 && (sb.start < sb.first || sb.start >= sb.maxLength)) return std::nullopt;
    return sb;
}

std::vector<JournalTag> decodeDescriptorTags(Bytes block, const JournalSuperblock& sb) {
    std::vector<JournalTag> tags;
    const std::size_t tagBytes = sb.tagBytes();
    // Tags stop before the checksum tail; a block no bigger than the tail gives no tags.
    const std::size_t end = block.size() > sb.tailBytes() ? block.size() - sb.tailBytes() : 0;
    for (std::size_t at = kHeaderBytes; at + tagBytes <= end;) {
        JournalTag t;
        t.fsBlock = be32(block, at);
        // Version 3 tags keep 32 bits of flags; the others keep 16, after a
        // 16-bit checksum (or zeros).
        t.flags = sb.csumV3() ? be32(block, at + 4) : be16(block, at + 6);
        if (sb.is64Bit()) t.fsBlock |= std::uint64_t{be32(block, at + 8)} << 32;
        tags.push_back(t);
        at += tagBytes;
        // A tag without the same-UUID flag is followed by a 16-byte UUID.
        if (!(t.flags & kTagSameUuid)) at += kUuidBytes;
        if (t.flags & kTagLast) break;
    }
    return tags;
}

std::vector<std::uint64_t> decodeRevokeBlock(Bytes block, const JournalSuperblock& sb) {
    std::vector<std::uint64_t> revoked;
    const std::size_t recordBytes = sb.is64Bit() ? 8 : 4;
    // The count is clamped to the block less its tail. With 4-byte records and a count of 0x18,
    // records sit at 0x10 and 0x14.
    const std::size_t used = std::min<std::size_t>(be32(block, kRevokeCountField), block.size() - sb.tailBytes());
    for (std::size_t at = kRevokeCountField + 4; at + recordBytes <= used; at += recordBytes)
        revoked.push_back(sb.is64Bit() ? be64(block, at) : be32(block, at));
    return revoked;
}

// Walks the log from start, following sequences one by one. A failed read, wrong magic, unexpected
// sequence or unknown block type ends the walk, and a transaction without its commit block is
// dropped. Each descriptor's tags name the log blocks right after it, in order.
std::map<std::uint64_t, JournalCopy> journalReplay(const JournalSuperblock& sb, const JournalBlockReader& read) {
    std::map<std::uint64_t, JournalCopy> replay;
    if (sb.start == 0) return replay;  // unmounted cleanly: nothing to replay
    struct Transaction {
        std::vector<JournalCopy> copies;
        std::vector<std::uint64_t> revoked;
        std::uint32_t sequence = 0;
    };
    std::vector<Transaction> committed;
    Transaction open;
    open.sequence = sb.sequence;
    std::vector<std::uint8_t> block;
    std::uint32_t at = sb.start;
    // No walk visits more blocks than the log holds.
    for (std::uint64_t visited = 0; visited < sb.maxLength; ++visited) {
        if (!read(at, block)) break;
        const JournalHeader h = decodeJournalHeader(block);
        if (h.magic != kJournalMagic || h.sequence != open.sequence) break;
        if (h.is(JournalBlockType::descriptor)) {
            const std::vector<JournalTag> tags = decodeDescriptorTags(block, sb);
            std::uint32_t copyAt = at;
            for (const JournalTag& t : tags) {
                copyAt = following(sb, copyAt);
                open.copies.push_back({t.fsBlock, copyAt, open.sequence, (t.flags & kTagEscaped) != 0});
            }
            // The data blocks after a descriptor are counted too, so the walk stays bounded by the
            // log's length.
            visited += tags.size();
            at = following(sb, copyAt);
        } else if (h.is(JournalBlockType::revoke)) {
            const auto revoked = decodeRevokeBlock(block, sb);
            open.revoked.insert(open.revoked.end(), revoked.begin(), revoked.end());
            at = following(sb, at);
        } else if (h.is(JournalBlockType::commit)) {
            committed.push_back(std::move(open));
            open = Transaction{};
            open.sequence = committed.back().sequence + 1;
            at = following(sb, at);
        } else {
            break;
        }
    }
    // A revoke in a transaction cancels the copies of that transaction and
    // of every earlier one.
    std::map<std::uint64_t, std::uint32_t> revokedUpTo;
    for (const Transaction& t : committed)
        for (const std::uint64_t b : t.revoked) revokedUpTo[b] = std::max(revokedUpTo[b], t.sequence);
    for (const Transaction& t : committed) {
        for (const JournalCopy& c : t.copies) {
            const auto r = revokedUpTo.find(c.fsBlock);
            // A copy is dropped when a revoke in its own or a later transaction names its block.
            // For example, block 500 copied in sequences 10 and 12 and revoked in 11 keeps only
            // the copy from 12. Committed transactions are ascending, so a later copy replaces an
            // earlier one in the map.
            if (r != revokedUpTo.end() && c.sequence <= r->second) continue;
            replay[c.fsBlock] = c;
        }
    }
    return replay;
}

// Unlike journalReplay, this scans every log block from first without regard to start, sequence or
// commits. It therefore gathers old and uncommitted copies too, in log order, and one file-system
// block can appear several times.
std::vector<JournalCopy> journalCopies(const JournalSuperblock& sb, const JournalBlockReader& read) {
    std::vector<JournalCopy> copies;
    std::vector<std::uint8_t> block;
    for (std::uint32_t at = sb.first; at < sb.maxLength; ++at) {
        if (!read(at, block)) continue;
        const JournalHeader h = decodeJournalHeader(block);
        if (!h.is(JournalBlockType::descriptor)) continue;
        std::uint32_t copyAt = at;
        for (const JournalTag& t : decodeDescriptorTags(block, sb)) {
            copyAt = following(sb, copyAt);
            copies.push_back({t.fsBlock, copyAt, h.sequence, (t.flags & kTagEscaped) != 0});
        }
        // The copies are not descriptors, whatever they hold (an escaped
        // copy's first word is not the magic); the log may have wrapped.
        if (copyAt > at) at = copyAt;
    }
    return copies;
}

}  // namespace vantor::ext
