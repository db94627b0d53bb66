// Directory block parsing (directory.h).
#include "fs/ext/directory.h"

#include "fs/ext/layout.h"

namespace vantor::ext {

namespace {

constexpr std::size_t kEntryHead = 8;
// The untyped form allows 16-bit name lengths; no name is longer than this.
constexpr std::size_t kMaxUntypedName = 1024;

}  // namespace

void parseDirectoryBlock(Bytes block, bool typed, std::uint32_t inodeCount,
                         const std::function<void(const DirEntry&)>& found) {
    std::size_t at = 0;
    while (fits(block, at, kEntryHead)) {
        const DirEntryHead head = decodeDirEntryHead(block, at, typed);
        std::size_t recLen = head.recLen;
        // A record spanning a whole 64 KiB block cannot say 65536 in 16 bits:
        // it is stored as 65535 or 0.
        if (block.size() >= 65536 && (recLen == 65535 || recLen == 0)) recLen = 65536;
        if (recLen == 0) return;
        // An unused record (its inode 0; the kernel clears the name length
        // too when it removes an entry from an inline folder) is passed over.
        if (head.nameLen == 0) {
            if (head.inode != 0 || recLen < kEntryHead || (recLen & 3) != 0) return;
            at += recLen;
            continue;
        }
        if (!typed && head.nameLen > kMaxUntypedName) return;
        const auto name = slice(block, at + kEntryHead, head.nameLen);
        if (!name) return;
        if (typed && head.inode > inodeCount) return;

        std::size_t next = recLen;
        if (typed) {
            // A record length below the entry's own size is damage; step over
            // the entry itself so the rest of the block can still be read.
            const std::size_t minimum = (kEntryHead + head.nameLen + 3) & ~std::size_t{3};
            if (recLen < minimum + 4) next = minimum;
        }
        if (head.inode != 0 && head.inode <= inodeCount) {
            found(DirEntry{head.inode,
                           std::string_view(reinterpret_cast<const char*>(name->data()), name->size()),
                           typed ? head.fileType : std::uint8_t{0}});
        }
        at += next;
    }
}

namespace {

std::size_t recordFor(std::size_t nameLength) { return (kEntryHead + nameLength + 3) & ~std::size_t{3}; }

// The entries that hold together in [from, to) of a block.
void slackBetween(Bytes block, std::size_t from, std::size_t to, bool typed, std::uint32_t inodeCount,
                  const std::function<void(const DirEntry&)>& found) {
    constexpr std::uint8_t kLastFileType = 7;  // socket; 0 is "unknown"
    for (std::size_t at = from; at + kEntryHead <= to;) {
        const DirEntryHead head = decodeDirEntryHead(block, at, typed);
        const std::size_t own = recordFor(head.nameLen);
        const bool plausible = head.inode != 0 && head.inode <= inodeCount && head.nameLen > 0 && head.nameLen <= 255 &&
                               head.recLen >= own && (head.recLen & 3) == 0 && at + head.recLen <= to &&
                               (!typed || (head.fileType > 0 && head.fileType <= kLastFileType));
        const auto name = plausible ? slice(block, at + kEntryHead, head.nameLen) : std::nullopt;
        bool clean = name.has_value();
        for (std::size_t i = 0; clean && i < name->size(); ++i) clean = (*name)[i] != '/' && (*name)[i] != 0;
        if (!clean) {
            at += 4;
            continue;
        }
        found(DirEntry{head.inode, std::string_view(reinterpret_cast<const char*>(name->data()), name->size()),
                       typed ? head.fileType : std::uint8_t{0}});
        // Its own record may have held an entry removed before it.
        at += own;
    }
}

}  // namespace

void parseDirectorySlack(Bytes block, bool typed, std::uint32_t inodeCount,
                         const std::function<void(const DirEntry&)>& found) {
    std::size_t at = 0;
    while (fits(block, at, kEntryHead)) {
        const DirEntryHead head = decodeDirEntryHead(block, at, typed);
        std::size_t recLen = head.recLen;
        if (block.size() >= 65536 && (recLen == 65535 || recLen == 0)) recLen = 65536;
        if (recLen < kEntryHead || (recLen & 3) != 0 || at + recLen > block.size()) return;
        // A record whose name is gone (inode 0 at a block's start) still has
        // room past it; one without a name at all (a checksum tail) has none.
        if (head.nameLen > 0) {
            const std::size_t own = recordFor(head.nameLen);
            if (recLen > own) slackBetween(block, at + own, at + recLen, typed, inodeCount, found);
        }
        at += recLen;
    }
}

}  // namespace vantor::ext
