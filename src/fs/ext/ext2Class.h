#pragma once
// The ext2/ext3/ext4 reader. It finds the superblock, reads the group
// descriptors and the used part of every inode table, walks every live
// directory, and chains each named entry under the folder it was found in.
// Content is read again from the volume when a file is saved.
//
// Files: layout.h/records.cpp (on-disk records), block_map.* (where an inode's
// data lies), directory.* (directory blocks), superblock_search.cpp,
// inode_tables.cpp, names.cpp (the life cycle's steps), content.cpp (a file's
// content), ext2Class.cpp (the life cycle and the results contract).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recovered.h"
#include "device/reader_context.h"
#include "fs/ext/block_map.h"
#include "fs/ext/journal.h"
#include "fs/ext/layout.h"

namespace vantor {

class ext2Class final : public VolumeReader {
public:
    explicit ext2Class(const ReaderContext& context);

    ScanOutcome scan(ScanMode mode) override;

    // The life cycle, in the order scan() runs it.
    // superblock_search.cpp
    bool attachVolume();
    bool findSuperblock();
    bool readGroupDescriptors();
    // inode_tables.cpp
    // False when a stop ended it early.
    bool readInodeTables();
    // journal_use.cpp: a volume not unmounted cleanly is read as a mount
    // would see it, its journal's committed transactions laid over it in memory.
    bool replayJournal();
    // names.cpp
    bool walkDirectories();
    // deleted.cpp: deleted files from their inodes, directory slack and the
    // journal's older copies, placed under their folders or the orphan node.
    void findDeletedFiles();
    bool buildEntryMap();
    bool linkParentsAndChildren();

    // Where a deleted entry was found.
    enum class DeletedFrom : std::uint8_t { none, inode, slack, journal };

    // The results contract. EntryRef 0 is the root folder; every other ref is
    // one directory entry, so each name of a hard-linked file has its own.
    std::optional<EntryRef> rootEntry() const override;
    std::optional<EntryRef> firstChild(EntryRef folder) const override;
    std::optional<EntryRef> nextSibling(EntryRef entry) const override;
    RecoveredItem describe(EntryRef entry) const override;
    bool isSaveFolder(EntryRef entry) const override;
    bool isSaveFile(EntryRef entry) const override;
    ContentOutcome writeContent(EntryRef entry, ContentSink& sink) override;
    // block_bitmaps.cpp: the blocks every group's bitmap shows free.
    std::optional<std::vector<ByteRange>> freeSpace() override;
    TreeTraits treeTraits() const override;


    // What the scan found, for tests and diagnostics.
    std::uint64_t superblockOffset() const { return foundSuperblockAt; }
    // Where the volume turned out to start on the source.
    std::uint64_t volumeStart() const { return window.start(); }
    const ext::Superblock& superblock() const { return sb; }
    std::uint64_t descriptorTableOffset() const { return descriptorTableAt; }
    // Inodes read one at a time since the scan began (saves, missing inodes).
    std::uint32_t singleInodeReads() const { return inodeReads; }

private:
    // What a listing needs of one inode, kept from the inode-table pass.
    struct InodeInfo {
        std::uint32_t ino = 0;
        std::uint16_t mode = 0;
        std::uint8_t extras = 0;  // bit 0 atime, 1 ctime, 2 mtime, 4 crtime: an extra word is present;
                                  // bit 3: a creation time at all
        std::uint64_t size = 0;
        std::uint32_t atime = 0, ctime = 0, mtime = 0;
        std::uint32_t atimeExtra = 0, ctimeExtra = 0, mtimeExtra = 0;
        std::uint32_t crtime = 0, crtimeExtra = 0;
        std::uint32_t generation = 0;  // tells a later file in the same inode from this one
    };
    // One directory entry; entries[0] is the root folder.
    struct NameEntry {
        std::uint32_t ino = 0;
        std::uint32_t parentDir = 0;  // inode of the directory it was found in
        std::uint32_t nameOffset = 0; // into namePool
        std::uint32_t nameLength = 0;
        std::int32_t firstChild = -1;
        std::int32_t nextSibling = -1;
        std::uint8_t fileType = 0;    // from the entry, 0 when the volume has none
        DeletedFrom deletedFrom = DeletedFrom::none;  // none: a live name
        std::uint32_t deletedIndex = 0;  // into deletedFiles, for a deleted entry
        bool orphanNode = false;         // the node entries without a folder hang under
    };
    // A deleted file or folder whose inode still says where its content was:
    // the inode on disk (deleted by debugfs, or on ext2), or an older copy of
    // its inode in the journal (deleted by the kernel on ext3 and ext4).
    struct DeletedFile {
        std::uint32_t ino = 0;
        std::vector<std::uint8_t> record;  // the inode as found
        InodeInfo info;
        bool fromJournal = false;
        std::uint32_t sequence = 0;        // the journal transaction of the copy
        bool named = false;
        bool overwritten = false;          // some of its blocks belong to a live file now
    };
    // A name no live directory holds: from directory slack or the journal.
    struct LooseName {
        std::uint32_t dir = 0;  // 0: the folder is not known
        std::uint32_t ino = 0;
        std::string name;
        std::uint8_t fileType = 0;
        DeletedFrom from = DeletedFrom::slack;
    };
    struct GroupInfo {
        std::uint64_t inodeTable = 0;
        std::uint32_t usedSlots = 0;  // slots worth reading (all, unless the checksummed hints say fewer)
        std::uint64_t blockBitmap = 0;
        bool blocksUninit = false;    // no bitmap was written: all its data blocks are free
    };

    // superblock_search.cpp: one block of the descriptor table, or a copy of it.
    bool readDescriptorBlock(std::uint64_t index, std::uint64_t groupCount, std::span<std::uint8_t> table,
                             bool& fromCopy);
    // A status line with two numbers.
    static std::string printed(const char* format, long long a, long long b);
    // Reads one inode record into inodeBuffer; nullopt when it lies nowhere (inode_tables.cpp).
    std::optional<ext::Inode> readInode(std::uint32_t ino);
    static InodeInfo infoOf(std::uint32_t ino, const ext::Inode& inode);
    const InodeInfo* findInfo(std::uint32_t ino) const;
    std::uint16_t typeOf(const NameEntry& e) const;
    bool validRef(EntryRef ref) const { return ref < entries.size(); }
    std::string_view nameOf(const NameEntry& e) const;
    void recordName(std::uint32_t dir, std::uint32_t ino, std::string_view name, std::uint8_t fileType);
    void walkOneDirectory(std::uint32_t dir);
    // The directory entries and slack of one directory's blocks.
    void readDirectoryBlocks(std::uint32_t dir, const ext::Inode& inode, bool live);
    // deleted.cpp
    void noteDeletedInode(std::uint32_t ino, const ext::Inode& inode);
    void walkDeletedFolders();
    void placeDeletedFiles();
    const DeletedFile* deletedOf(const NameEntry& e) const;
    bool blockInUse(std::uint64_t block);
    // The inode an entry stands for: its live one, or the deleted one found.
    const InodeInfo* infoFor(const NameEntry& e) const;
    // journal_use.cpp
    std::optional<ext::JournalSuperblock> openJournal();
    bool readJournalBlock(std::uint32_t index, std::vector<std::uint8_t>& block);
    void readJournalCopies();
    bool copyRuns(const ext::BlockList& list, std::uint64_t size, ContentSink& out);

    VolumeWindow window;
    VolumeRecord volume;
    AppState& state;
    ProgressSink& progress;
    Messages& messages;

    std::uint64_t foundSuperblockAt = 0;
    std::uint64_t descriptorTableAt = 0;
    ext::Superblock sb;
    std::uint32_t blockSize = 0;
    std::uint32_t inodeSize = 0;
    std::optional<ext::VolumeBlocks> blocks;
    std::vector<GroupInfo> groups;
    std::vector<InodeInfo> inodes;         // ascending ino
    std::vector<std::uint32_t> directories;  // live directory inodes, ascending
    std::vector<NameEntry> entries;
    std::string namePool;
    std::vector<std::uint8_t> inodeBuffer;
    std::vector<std::uint8_t> dataBuffer;
    std::uint32_t inodeReads = 0;
    std::uint64_t directoryBlocksRead = 0;
    // Deleted files (deleted.cpp, journal_use.cpp).
    std::vector<DeletedFile> deletedFiles;  // ascending ino once the scan ends
    struct WipedInode {
        std::uint32_t ino = 0;
        std::uint32_t generation = 0;
    };
    std::vector<WipedInode> wipedInodes;    // deleted, their map cleared: the journal may hold it
    std::vector<LooseName> looseNames;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> directoryBlockOwners;  // block, directory inode
    std::map<std::uint64_t, std::vector<std::uint8_t>> groupBitmaps;  // read when a deleted file is checked
    // The journal: where its blocks lie, and the replay laid over the source.
    std::vector<ext::BlockRun> journalRuns;
    std::unique_ptr<readWriteInterface> replayed;
    std::uint64_t replayedBlocks = 0;
};

}  // namespace vantor
