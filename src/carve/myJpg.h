#pragma once
// The carving engine: finds files in the raw bytes of a volume (or a whole
// disk, or a range of it) by how they start, when no file system is left to
// say where they are. One pass over the range tests every sector start
// against the formats carving knows by itself (structure.h) and the user's
// signatures (signature_record.h). A hit is measured where it lies: the
// format's own walk gives its exact end, a signature its size field or end
// bytes; a signature with neither ends at the next file's start. The scan
// goes on at the first sector after each file's end.
//
// What it finds is an entry source like a file system's: a root, one folder
// per category, and files whose content is a byte range of the volume, so
// the results tree, the save walk and the search serve them as they serve
// the readers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/jpeg_fragments.h"
#include "carve/signature_record.h"
#include "carve/structure.h"
#include "core/recovered.h"
#include "device/reader_context.h"

namespace vantor {

struct CarveSettings {
    bool useDefaults = true;                       // the formats carving knows by itself
    std::vector<carve::SignatureRecord> signatures;  // the user's, after them
    // Where files may start, in bytes from the volume's start (its free
    // space); empty for the whole volume. A file found there may run on
    // beyond it.
    std::vector<ByteRange> ranges;
    // Asked on the worker before carving, when set: the free space of the
    // volume's file system, which then takes the place of `ranges`.
    std::function<std::optional<std::vector<ByteRange>>()> freeSpace;
};

class myJpg final : public VolumeReader {
public:
    myJpg(const ReaderContext& context, CarveSettings settings);

    // The whole carving run (any mode: carving has one).
    ScanOutcome scan(ScanMode mode) override;

    std::optional<EntryRef> rootEntry() const override;
    std::optional<EntryRef> firstChild(EntryRef folder) const override;
    std::optional<EntryRef> nextSibling(EntryRef entry) const override;
    RecoveredItem describe(EntryRef entry) const override;
    bool isSaveFolder(EntryRef entry) const override;
    bool isSaveFile(EntryRef entry) const override;
    ContentOutcome writeContent(EntryRef entry, ContentSink& sink) override;

    // One kind of file the engine looks for.
    struct Kind {
        std::string extension;
        std::string category;
        const carve::BuiltinFormat* format = nullptr;  // or else `signature`
        carve::SignatureRecord signature;
        std::uint64_t maxSize = 0;
    };
    struct FoundFile {
        std::uint64_t position = 0;  // bytes into the volume
        std::uint64_t size = 0;
        std::uint32_t kind = 0;
        std::string_view extension;  // the walk's, when more precise than the kind's
        bool truncated = false;      // its structure broke (or the range ended) there
        bool endGuessed = false;     // no end known: it runs to the next file's start
        // A file found in two pieces: the first `firstLength` bytes at
        // `position`, the rest at `secondAt`.
        std::uint64_t firstLength = 0;
        std::uint64_t secondAt = 0;
        bool inTwoPieces() const { return secondAt != 0; }
    };
    const std::vector<Kind>& kinds() const { return kindList; }
    const std::vector<FoundFile>& foundFiles() const { return found; }
    std::string_view extensionOf(const FoundFile& f) const {
        return f.extension.empty() ? std::string_view(kindList[f.kind].extension) : f.extension;
    }

    // Where the file a kind's start marks at `at` ends, as the engine
    // measures it (exposed for tests).
    carve::Extent measure(std::uint32_t kind, carve::ByteSource& source, std::uint64_t at);

private:
    // The kinds whose start bytes at `offset` begin with each pair of bytes:
    // a bit per pair answers most sectors at once.
    struct Prefix {
        std::uint16_t offset = 0;
        std::vector<std::uint64_t> pairSeen = std::vector<std::uint64_t>(65536 / 64);
        std::vector<std::pair<std::uint16_t, std::uint32_t>> kinds;  // (pair, kind), sorted
    };
    void indexStarts();
    // The kinds whose start matches the bytes of a sector start.
    void startsAt(std::span<const std::uint8_t> sector, std::vector<std::uint32_t>& kinds) const;
    bool startMatches(const Kind& kind, std::span<const std::uint8_t> sector) const;
    // The first sector start in [from, to) where any kind's start bytes lie.
    std::optional<std::uint64_t> nextStart(carve::SourceCursor& cursor, std::uint64_t from, std::uint64_t to) const;
    void record(std::uint64_t position, std::uint64_t size, std::uint32_t kind, const carve::Extent& extent);
    void recordTwoPieces(std::uint64_t position, const carve::TwoPieces& pieces, std::uint32_t kind);
    // A broken file found just before ends where the next file starts.
    void endTruncatedAt(std::uint64_t at);
    void linkTree();

    ReaderContext ctx;
    VolumeWindow window;
    std::vector<Kind> kindList;
    std::vector<ByteRange> only;  // CarveSettings::ranges, in order
    std::function<std::optional<std::vector<ByteRange>>()> freeSpaceFirst;
    std::vector<Prefix> prefixes;  // one per distinct magic offset
    std::vector<std::uint32_t> anyPrefix;           // signatures starting with a wildcard
    std::vector<FoundFile> found;
    // The tree: entry 0 the root, then the categories that have files, then the files.
    std::vector<std::string> categories;
    std::vector<std::vector<std::uint32_t>> filesOf;  // per category, indexes into `found`
    std::vector<std::uint32_t> categoryOfFile;
};

}  // namespace vantor
