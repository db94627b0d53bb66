#pragma once
// The jbd2 journal of ext3 and ext4 (big-endian): its superblock, and the
// descriptor, commit and revoke blocks of the transactions logged in it.
// Each descriptor block names the volume blocks whose copies follow it in
// the log. Walked from its start, the log says what a mount would replay;
// swept whole, it holds older copies of metadata blocks long after they
// were checkpointed: inode table blocks from before a file was deleted, and
// the directory blocks that named it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/bytes.h"

namespace vantor::ext {

inline constexpr std::uint32_t kJournalMagic = 0xC03B3998;
inline constexpr std::uint32_t kJournalInode = 8;

enum class JournalBlockType : std::uint32_t {
    descriptor = 1,
    commit = 2,
    superblockV1 = 3,
    superblockV2 = 4,
    revoke = 5,
};

struct JournalHeader {
    std::uint32_t magic = 0;      // 0x00
    std::uint32_t blockType = 0;  // 0x04
    std::uint32_t sequence = 0;   // 0x08
    bool is(JournalBlockType t) const { return magic == kJournalMagic && blockType == static_cast<std::uint32_t>(t); }
};
JournalHeader decodeJournalHeader(Bytes block);

struct JournalSuperblock {
    std::uint32_t blockSize = 0;       // 0x0C
    std::uint32_t maxLength = 0;       // 0x10, blocks of the journal
    std::uint32_t first = 0;           // 0x14, first block of the log
    std::uint32_t sequence = 0;        // 0x18, first transaction to replay
    std::uint32_t start = 0;           // 0x1C, where it lies; 0: nothing to replay
    std::uint32_t featureCompat = 0;   // 0x24 (version 2 only)
    std::uint32_t featureIncompat = 0; // 0x28
    // 0x2C read-only compatible features, 0x30 UUID, ...

    bool hasRevoke() const { return (featureIncompat & 0x1) != 0; }
    bool is64Bit() const { return (featureIncompat & 0x2) != 0; }
    bool csumV2() const { return (featureIncompat & 0x8) != 0; }
    bool csumV3() const { return (featureIncompat & 0x10) != 0; }
    // Bytes of one descriptor tag, without the UUID that may follow it.
    std::size_t tagBytes() const;
    // Descriptor and revoke blocks end in a 4-byte checksum with v2 and v3.
    std::size_t tailBytes() const { return csumV2() || csumV3() ? 4 : 0; }
};
// A journal superblock, or nullopt when the block is none or its geometry
// is impossible.
std::optional<JournalSuperblock> decodeJournalSuperblock(Bytes block);

inline constexpr std::uint32_t kTagEscaped = 0x1;   // the copy's first word was the magic: put it back
inline constexpr std::uint32_t kTagSameUuid = 0x2;  // no UUID follows this tag
inline constexpr std::uint32_t kTagLast = 0x8;

struct JournalTag {
    std::uint64_t fsBlock = 0;
    std::uint32_t flags = 0;
};
// The tags of a descriptor block, in order, up to the one flagged last or
// the end of the block.
std::vector<JournalTag> decodeDescriptorTags(Bytes block, const JournalSuperblock& sb);
// The volume blocks a revoke block names.
std::vector<std::uint64_t> decodeRevokeBlock(Bytes block, const JournalSuperblock& sb);

// One copy of a volume block the log holds.
struct JournalCopy {
    std::uint64_t fsBlock = 0;
    std::uint32_t journalBlock = 0;  // where the copy lies, in journal blocks
    std::uint32_t sequence = 0;      // the transaction that logged it
    bool escaped = false;
};

// Reads journal block `index` (its block number within the journal) into
// the buffer; false when it could not be read.
using JournalBlockReader = std::function<bool(std::uint32_t index, std::vector<std::uint8_t>& block)>;

// What a mount would replay: the log walked from its start, transaction by
// transaction while each one's commit block follows; for each volume block
// the copy of the newest transaction that no later revoke cancels.
std::map<std::uint64_t, JournalCopy> journalReplay(const JournalSuperblock& sb, const JournalBlockReader& read);

// Every copy the log still holds, committed or not, old or new: each
// descriptor block met in a sweep of the whole log, with the copies that
// follow it.
std::vector<JournalCopy> journalCopies(const JournalSuperblock& sb, const JournalBlockReader& read);

}  // namespace vantor::ext
