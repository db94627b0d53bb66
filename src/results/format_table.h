#pragma once
// The one place that knows every file system this tool reads: one row per
// format with its names, its reader, the recovery modes it offers, its
// candidate searches and how its scan ends. The session, the recovery-mode
// page, `vantor candidates` and the volume options all read this table;
// adding a reader is one row here plus its own folder under fs/.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/recovered.h"
#include "device/reader_context.h"

namespace vantor {

// Where the structures of a lost file system might start, for the advanced mode.
struct CandidateList {
    std::string labelPrefix;                        // "FAT_ENTRY", "FAT32_ENTRY", "MFT_ENTRY", "FAT64_ENTRY"
    std::vector<std::int64_t> sectors;              // volume-relative; what --candidate takes
    std::vector<std::uint32_t> sectorsPerCluster;   // choices to offer, the likeliest first
    // exFAT: where the cluster heap might start (what --heap takes), each
    // with the sectors per cluster its structures imply.
    struct Heap {
        std::int64_t sector = 0;
        std::uint32_t sectorsPerCluster = 0;
    };
    std::string heapLabelPrefix;                    // "HEAP_OFFSET_ENTRY"
    std::vector<Heap> heaps;
    // What each of `sectors` stands for, where the search can tell (NTFS,
    // FAT): the volume it belongs to, so the user picks knowingly.
    struct Detail {
        std::int64_t originSector = 0;  // where its volume starts, sectors into this one
        std::uint64_t clusterBytes = 0; // 0: nothing on the volume says
        std::uint64_t recordBytes = 0;  // NTFS
        std::uint64_t records = 0;      // NTFS: its MFT's length in records
        std::string label;              // the volume's label, where one is found
        std::string foundBy;            // "boot sector", "backup boot sector", "sweep"
        bool bootIntact = false;
        std::uint64_t clusters = 0;     // FAT: the data clusters its boot sector describes
        bool originKnown = true;        // false: found by the sweep, nothing says where its volume starts
    };
    std::vector<Detail> details;                    // empty, or one per sector
};

// One candidate's detail in words, for the command line and the wizard:
// "found by the boot sector; its volume starts at sector 0; 4096-byte
// clusters; 16320 clusters; label "DATA"; boot sector intact".
std::string candidateDetailText(const CandidateList::Detail& detail);

struct FormatRow {
    FsKind kind = FsKind::unknown;
    std::string_view name;         // as the lists show it: "extX", "NTFS", "FAT32", ...
    // The modes the recovery-mode page offers (a mode may still answer
    // "not available" until its reader supports it).
    bool standard = true, advanced = false, deep = false;
    bool offersFormatted = false;  // the "Is Drive Formated..?" choice
    std::string_view startStatus;  // the status line when its scan starts, if any
    bool closingMessage = true;    // false: the life cycle closes with its own status
    std::unique_ptr<VolumeReader> (*makeReader)(const ReaderContext&) = nullptr;
    // The candidate searches, run on a reader this row's makeReader made (so
    // whoever runs them can pause and stop them through its control).
    CandidateList (*findCandidates)(VolumeReader& reader, int max) = nullptr;
    // What the advanced mode must be given (--candidate, --spc, --heap), and
    // the largest sectors per cluster the format allows (a power of two).
    struct AdvancedNeeds {
        bool candidate = false, sectorsPerCluster = false, heap = false;
        std::uint32_t maxSectorsPerCluster = 0;
    };
    AdvancedNeeds advancedNeeds{};
};

std::span<const FormatRow> formatTable();

// The free space of the context's volume as its own file system's reader
// finds it after a standard scan, in bytes from the volume's start; nullopt
// when the file system has no reader, the scan fails, or the reader does not
// know its free space. Runs the scan on the calling thread.
std::optional<std::vector<ByteRange>> fileSystemFreeSpace(const ReaderContext& context, const std::string& fileSystem);
// The row for a file-system name (compared without regard to case, aliases
// such as "exFAT" included), or null for names no row has.
const FormatRow* formatFor(std::string_view fileSystem);

}  // namespace vantor
