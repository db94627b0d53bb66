// The carving engine (myJpg.h).
#include "carve/myJpg.h"

#include "carve/jpeg_fragments.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace vantor {

using namespace carve;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
// How far past a sector start a start's bytes may lie (a Magic's offset plus
// its bytes, a signature's 10 bytes): each block carries this much of the next.
constexpr std::size_t kLookahead = 1024;
// A signature without an end, a size field or an approximate size: its file
// runs to the next start, but never further than this.
constexpr std::uint64_t kDefaultMaxSize = std::uint64_t{64} << 20;
// Content is copied in pieces of at most this size.
constexpr std::uint64_t kCopyChunk = std::uint64_t{1} << 20;
constexpr std::uint32_t kRootRef = 0;

std::uint64_t roundUpToSector(std::uint64_t at) { return (at + kSector - 1) / kSector * kSector; }

// The bytes `at` the source, a window over the volume.
class WindowSource final : public ByteSource {
public:
    explicit WindowSource(VolumeWindow& window) : window(window) {}
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) override {
        if (at >= window.length()) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), window.length() - at));
        std::fill(out.begin(), out.end(), 0);
        window.readAt(at, out.subspan(0, n));
        return n;
    }
    std::uint64_t size() const override { return window.length(); }

private:
    VolumeWindow& window;
};

bool bytesMatch(std::span<const std::uint8_t> have, std::size_t at, std::span<const std::uint8_t> want, bool wildcards) {
    if (at + want.size() > have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (have[at + i] != want[i] && !(wildcards && want[i] == kWildcard)) return false;
    return true;
}

std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The first place at or after `from` where `pattern` (with wildcards) lies
// wholly below the cursor's limit.
std::optional<std::uint64_t> findPattern(SourceCursor& cursor, std::uint64_t from, const std::vector<std::uint8_t>& pattern) {
    constexpr std::size_t kPiece = 4096;
    const std::size_t step = kPiece - pattern.size() + 1;
    for (std::uint64_t at = from; cursor.holds(at, pattern.size()); at += step) {
        const auto piece = cursor.bytes(at, kPiece);
        const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, cursor.limit() - at));
        for (std::size_t i = 0; i + pattern.size() <= usable && i < step; ++i)
            if (bytesMatch(piece, i, pattern, true)) return at + i;
    }
    return std::nullopt;
}

}  // namespace

myJpg::myJpg(const ReaderContext& context, CarveSettings settings)
    : ctx(context), window(context.window()), only(std::move(settings.ranges)), freeSpaceFirst(std::move(settings.freeSpace)) {
    std::sort(only.begin(), only.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    if (settings.useDefaults) {
        for (const BuiltinFormat& f : builtinFormats())
            kindList.push_back({std::string(f.extension), std::string(f.category), &f, {}, f.maxSize});
    }
    for (SignatureRecord& s : settings.signatures) {
        if (recordProblem(s)) continue;
        Kind k;
        k.extension = s.extension.substr(0, 16);
        k.category = s.category.empty() ? "Other" : s.category;
        k.maxSize = s.approxSize > 0 ? static_cast<std::uint64_t>(s.approxSize) : kDefaultMaxSize;
        k.signature = std::move(s);
        kindList.push_back(std::move(k));
    }
    indexStarts();
}

void myJpg::indexStarts() {
    const auto prefixAt = [&](std::uint16_t offset) -> Prefix& {
        for (auto& p : prefixes)
            if (p.offset == offset) return p;
        prefixes.emplace_back();
        prefixes.back().offset = offset;
        return prefixes.back();
    };
    const auto add = [&](std::uint16_t offset, std::span<const std::uint8_t> bytes, std::uint32_t kind, bool wildcards) {
        if (bytes.size() < 2) return;
        if (wildcards && (bytes[0] == kWildcard || bytes[1] == kWildcard)) {
            anyPrefix.push_back(kind);
            return;
        }
        Prefix& p = prefixAt(offset);
        const auto pair = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
        p.pairSeen[pair / 64] |= std::uint64_t{1} << (pair % 64);
        p.kinds.emplace_back(pair, kind);
    };
    for (std::uint32_t k = 0; k < kindList.size(); ++k) {
        const Kind& kind = kindList[k];
        if (kind.format) {
            for (const Magic& m : kind.format->starts)
                if (m.offset + m.bytes.size() <= kLookahead) add(m.offset, asBytes(m.bytes), k, false);
        } else {
            add(0, kind.signature.start, k, true);
        }
    }
    for (Prefix& p : prefixes) {
        std::sort(p.kinds.begin(), p.kinds.end());
        p.kinds.erase(std::unique(p.kinds.begin(), p.kinds.end()), p.kinds.end());
    }
}

bool myJpg::startMatches(const Kind& kind, std::span<const std::uint8_t> sector) const {
    if (!kind.format) return bytesMatch(sector, 0, kind.signature.start, true);
    for (const Magic& m : kind.format->starts)
        if (bytesMatch(sector, m.offset, asBytes(m.bytes), false)) return true;
    return false;
}

void myJpg::startsAt(std::span<const std::uint8_t> sector, std::vector<std::uint32_t>& kinds) const {
    kinds.clear();
    for (const Prefix& p : prefixes) {
        if (p.offset + 2u > sector.size()) continue;
        const auto pair = static_cast<std::uint16_t>(sector[p.offset] << 8 | sector[p.offset + 1]);
        if (!((p.pairSeen[pair / 64] >> (pair % 64)) & 1)) continue;
        const auto from = std::lower_bound(p.kinds.begin(), p.kinds.end(), std::make_pair(pair, std::uint32_t{0}));
        for (auto it = from; it != p.kinds.end() && it->first == pair; ++it)
            if (startMatches(kindList[it->second], sector)) kinds.push_back(it->second);
    }
    for (const std::uint32_t k : anyPrefix)
        if (startMatches(kindList[k], sector)) kinds.push_back(k);
    // The order kinds were given in decides among several.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
}

Extent myJpg::measure(std::uint32_t k, ByteSource& source, std::uint64_t at) {
    const Kind& kind = kindList[k];
    if (kind.format) return kind.format->measure ? kind.format->measure(source, at, kind.maxSize) : notAFile();
    const SignatureRecord& s = kind.signature;
    SourceCursor cursor(source, at, std::numeric_limits<std::uint64_t>::max() - at);
    // Its header's size field, plus the header when the field leaves it out.
    if (s.hasSizeField()) {
        const auto field = cursor.bytes(at + static_cast<std::uint64_t>(s.sizeOffset), static_cast<std::size_t>(s.sizeBytes));
        std::uint64_t size = 0;
        for (std::size_t i = field.size(); i-- > 0;) size = size << 8 | field[i];
        if (!s.sizeIncludesHeader) size += static_cast<std::uint64_t>(s.headerSize);
        // A size the volume cannot hold is no size: noise where the field should be.
        if (size >= s.start.size() && cursor.holds(at, size)) return complete(size);
    }
    // Its end bytes, anywhere after its start bytes up to its largest size;
    // but a signature knows nothing of what lies between, and another file
    // starting there ends it.
    if (!s.end.empty()) {
        SourceCursor bounded(source, at, kind.maxSize);
        if (const auto end = findPattern(bounded, at + s.start.size(), s.end)) {
            const std::uint64_t length = *end + s.end.size() - at;
            if (nextStart(bounded, at + kSector, at + length)) return Extent{Verdict::truncated, 0, {}};
            return complete(length);
        }
    }
    // No end is known: the caller ends it at the next start.
    return Extent{Verdict::truncated, 0, {}};
}

std::optional<std::uint64_t> myJpg::nextStart(SourceCursor& cursor, std::uint64_t from, std::uint64_t to) const {
    std::vector<std::uint32_t> kinds;
    for (std::uint64_t at = from; at < to && cursor.holds(at, 2); at += kSector) {
        startsAt(cursor.bytes(at, kLookahead), kinds);
        if (!kinds.empty()) return at;
    }
    return std::nullopt;
}

void myJpg::endTruncatedAt(std::uint64_t at) {
    if (found.empty()) return;
    FoundFile& last = found.back();
    if (last.truncated && !last.inTwoPieces() && last.position < at && last.position + last.size > at)
        last.size = at - last.position;
}

void myJpg::recordTwoPieces(std::uint64_t position, const TwoPieces& pieces, std::uint32_t kind) {
    record(position, pieces.firstLength + pieces.secondLength, kind, complete(0));
    found.back().firstLength = pieces.firstLength;
    found.back().secondAt = pieces.secondAt;
}

void myJpg::record(std::uint64_t position, std::uint64_t size, std::uint32_t kind, const Extent& extent) {
    FoundFile f;
    f.position = position;
    f.size = size;
    f.kind = kind;
    f.extension = extent.extension;
    f.truncated = extent.verdict == Verdict::truncated && extent.length != 0;
    f.endGuessed = extent.verdict == Verdict::truncated && extent.length == 0;
    found.push_back(f);
    char text[64];
    std::snprintf(text, sizeof text, "found %zu files", found.size());
    ctx.progress.setStatus(text);
}

ScanOutcome myJpg::scan(ScanMode) {
    found.clear();
    ctx.progress.setStatus("Processing.....");
    if (freeSpaceFirst) {
        ctx.progress.setStatus("reading the file system's free space...");
        if (auto free = freeSpaceFirst()) {
            only = std::move(*free);
            if (only.empty()) {
                noteScan("the volume has no free space to carve");
                linkTree();
                return ScanOutcome::done;
            }
        } else {
            warnScan("the free space of the volume is not known: all of it was carved");
        }
    }
    const std::uint64_t length = window.length();
    WindowSource source(window);
    std::vector<std::uint8_t> block(kBlock + kLookahead);
    std::vector<std::uint32_t> kinds;
    // A signature's file whose end is not known, waiting for the next start.
    struct Open {
        std::uint64_t position;
        std::uint32_t kind;
    };
    std::optional<Open> open;
    const auto closeOpen = [&](std::uint64_t at) {
        if (!open) return;
        const std::uint64_t end = std::min({at, open->position + kindList[open->kind].maxSize, length});
        if (end > open->position) record(open->position, end - open->position, open->kind, Extent{Verdict::truncated, 0, {}});
        open.reset();
    };
    // The parts of the volume whose sector starts are tested: all of it, or
    // the free space its file system left.
    std::vector<ByteRange> parts;
    std::uint64_t total = 0;
    for (const ByteRange& r : only.empty() ? std::vector<ByteRange>{{0, length}} : only) {
        const std::uint64_t first = r.first / kSector * kSector;
        const std::uint64_t end = std::min(r.end(), length);
        if (first >= end) continue;
        parts.push_back({first, end - first});
        total += end - first;
    }
    ctx.progress.setByteRange(0, static_cast<std::int64_t>(total));
    std::uint64_t done = 0;
    std::uint64_t next = 0;  // the first sector start still to test
    std::vector<ByteRange> unreadable;
    std::uint64_t unreadableBytes = 0;
    bool stopped = false;
    for (const ByteRange& part : parts) {
      for (std::uint64_t blockAt = part.first; blockAt < part.end() && !stopped; blockAt += kBlock) {
        if (control.pollAndTake()) {
            stopped = true;
            break;
        }
        ctx.progress.setPosition(static_cast<std::int64_t>(done + blockAt - part.first));
        if (next >= blockAt + kBlock) continue;  // inside a file found earlier
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - blockAt));
        std::fill(block.begin(), block.end(), 0);
        unreadable.clear();
        window.readAt(blockAt, std::span<std::uint8_t>(block.data(), wanted), &unreadable);
        // The block's own bytes, not the next one's first ones read with it.
        for (const ByteRange& r : unreadable)
            if (r.first < kBlock) unreadableBytes += std::min(r.end(), kBlock) - r.first;
        const std::uint64_t blockEnd = std::min(blockAt + kBlock, part.end());
        for (std::uint64_t at = std::max(next, blockAt); at < blockEnd; at += kSector) {
            if (open && at >= open->position + kindList[open->kind].maxSize) closeOpen(at);
            const auto offset = static_cast<std::size_t>(at - blockAt);
            startsAt(std::span<const std::uint8_t>(block.data() + offset, std::min(kLookahead, wanted - offset)), kinds);
            for (const std::uint32_t k : kinds) {
                const Extent e = measure(k, source, at);
                if (e.verdict == Verdict::notAFile) continue;
                closeOpen(at);
                endTruncatedAt(at);
                if (e.length == 0) {
                    // Its end is the next start's position.
                    open = Open{at, k};
                    break;
                }
                if (e.verdict == Verdict::truncated && kindList[k].format && kindList[k].extension == "jpg") {
                    if (const auto pieces = findSecondPiece(source, at, at + e.length, *kindList[k].format)) {
                        recordTwoPieces(at, *pieces, k);
                        break;  // what lies between the pieces is still to be found
                    }
                }
                const std::uint64_t size = std::min(e.length, length - at);
                record(at, size, k, e);
                // A whole file: go on after it, what lies inside is part of
                // it. A broken one: its bytes after the break may be another
                // file's, and the next start found ends it.
                if (e.verdict == Verdict::complete) at = roundUpToSector(at + size) - kSector;
                break;
            }
            next = at + kSector;
        }
      }
      done += part.length;
      if (stopped) break;
    }
    closeOpen(length);
    // Unreadable sectors were searched as zeros: files that started there are lost.
    if (unreadableBytes)
        warnScan(std::to_string((unreadableBytes + kSector - 1) / kSector) +
                 " unreadable sectors were searched as zeros: files starting there are missing");
    ctx.progress.setPosition(static_cast<std::int64_t>(total));
    linkTree();
    return ScanOutcome::done;
}

void myJpg::linkTree() {
    categories.clear();
    filesOf.clear();
    categoryOfFile.assign(found.size(), 0);
    for (std::uint32_t i = 0; i < found.size(); ++i) {
        const std::string& category = kindList[found[i].kind].category;
        auto it = std::find(categories.begin(), categories.end(), category);
        if (it == categories.end()) {
            categories.push_back(category);
            filesOf.emplace_back();
            it = categories.end() - 1;
        }
        const auto c = static_cast<std::uint32_t>(it - categories.begin());
        filesOf[c].push_back(i);
        categoryOfFile[i] = c;
    }
}

// Refs: 0 the root, 1 .. C the categories, C + 1 + i the found file i.
std::optional<EntryRef> myJpg::rootEntry() const { return EntryRef{kRootRef}; }

std::optional<EntryRef> myJpg::firstChild(EntryRef folder) const {
    if (folder == kRootRef) return categories.empty() ? std::nullopt : std::optional<EntryRef>(1);
    if (folder >= 1 && folder <= categories.size())
        return EntryRef{categories.size() + 1 + filesOf[folder - 1].front()};
    return std::nullopt;
}

std::optional<EntryRef> myJpg::nextSibling(EntryRef entry) const {
    const std::uint64_t c = categories.size();
    if (entry >= 1 && entry < c) return EntryRef{entry + 1};
    if (entry <= c) return std::nullopt;
    const std::uint64_t file = entry - c - 1;
    if (file >= found.size()) return std::nullopt;
    const auto& siblings = filesOf[categoryOfFile[file]];
    const auto it = std::lower_bound(siblings.begin(), siblings.end(), static_cast<std::uint32_t>(file));
    if (it == siblings.end() || it + 1 == siblings.end()) return std::nullopt;
    return EntryRef{c + 1 + *(it + 1)};
}

RecoveredItem myJpg::describe(EntryRef ref) const {
    RecoveredItem item;
    const std::uint64_t c = categories.size();
    if (ref == kRootRef) {
        item.name = ctx.state.rootLabel;  // paths read ROOT/<category>/<file> as everywhere
        item.isFolder = true;
        item.hasChildren = c != 0;
        return item;
    }
    if (ref <= c) {
        item.name = categories[ref - 1];
        item.isFolder = true;
        item.hasChildren = true;
        item.id = ref;
        return item;
    }
    const std::uint64_t i = ref - c - 1;
    if (i >= found.size()) return item;
    const FoundFile& f = found[i];
    // Named by where it starts, so that a user can find it on the disk.
    item.name = "f" + std::to_string(f.position / kSector) + "." + std::string(extensionOf(f));
    item.id = f.position;
    item.size = f.size;
    if (f.truncated) item.warnings.emplace_back("truncated: its structure breaks after the bytes saved");
    if (f.endGuessed) item.warnings.emplace_back("its end is not known: it runs to where the next file starts");
    return item;
}

bool myJpg::isSaveFolder(EntryRef ref) const { return ref <= categories.size(); }

bool myJpg::isSaveFile(EntryRef ref) const {
    return ref > categories.size() && ref - categories.size() - 1 < found.size();
}

ContentOutcome myJpg::writeContent(EntryRef ref, ContentSink& out) {
    if (!isSaveFile(ref)) return ContentOutcome::failed("not a found file");
    const FoundFile f = found[ref - categories.size() - 1];
    // A truncated file is saved as far as its structure holds; the listing
    // and the carving report say so, and it is not damage of the save's.
    std::vector<std::uint8_t> buffer;
    std::vector<ByteRange> unreadable;
    while (out.size() < f.size) {
        // Where the file's next byte lies: in its first piece or its second.
        const bool first = !f.inTwoPieces() || out.size() < f.firstLength;
        const std::uint64_t pieceEnd = first && f.inTwoPieces() ? f.firstLength : f.size;
        const std::uint64_t from = first ? f.position + out.size() : f.secondAt + (out.size() - f.firstLength);
        const std::uint64_t piece = std::min(kCopyChunk, pieceEnd - out.size());
        buffer.assign(static_cast<std::size_t>(piece), 0);
        unreadable.clear();
        if (window.readAt(from, buffer, &unreadable) != piece) out.unreadable(out.size(), unreadable);
        if (!out.write(buffer)) break;
    }
    return ContentOutcome::written();
}

}  // namespace vantor
