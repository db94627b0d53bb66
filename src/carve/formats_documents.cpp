// Carving walks of the documents, archives and programs formats (structure.h).
#include "carve/structure.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vantor::carve {

namespace {

using namespace std::literals;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::size_t kChunk = 4096;  // the most SourceCursor::bytes gives at once

// A compressed stream that fails to decode within this many bytes is noise
// behind a header: deflate over random bytes breaks within a hundred or so.
constexpr std::uint64_t kNoiseReach = 1024;

bool sigAt(SourceCursor& c, std::uint64_t at, std::string_view sig) {
    if (!c.holds(at, sig.size())) return false;
    const auto b = c.bytes(at, sig.size());
    return std::equal(sig.begin(), sig.end(), b.begin(),
                      [](char s, std::uint8_t x) { return static_cast<std::uint8_t>(s) == x; });
}

// The file runs from the cursor's start to `end`: whole when the limit holds it.
Extent upTo(SourceCursor& c, std::uint64_t end, std::string_view extension = {}) {
    if (end <= c.limit()) return complete(end - c.start(), extension);
    return truncated(c.limit() - c.start(), extension);
}

// Truncated after the bytes before `at`, no further than the limit.
Extent truncatedAt(SourceCursor& c, std::uint64_t at, std::string_view extension = {}) {
    return truncated(std::min(at, c.limit()) - c.start(), extension);
}

// The first `needle` wholly inside [from, until), unlike find(), which may run to the limit.
std::optional<std::uint64_t> findBefore(SourceCursor& c, std::uint64_t from, std::uint64_t until,
                                        std::string_view needle) {
    until = std::min(until, c.limit());
    for (std::uint64_t at = from; at < until && until - at >= needle.size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, until - at));
        const auto b = c.bytes(at, n);
        const auto hit = std::search(b.begin(), b.end(), needle.begin(), needle.end(),
                                     [](std::uint8_t x, char s) { return x == static_cast<std::uint8_t>(s); });
        if (hit != b.end()) return at + static_cast<std::uint64_t>(hit - b.begin());
        at += n - (needle.size() - 1);
    }
    return std::nullopt;
}

std::uint64_t lineEndAt(SourceCursor& c, std::uint64_t at) {
    if (!c.holds(at, 1)) return 0;
    if (sigAt(c, at, "\r\n")) return 2;
    const std::uint8_t b = c.u8(at);
    return b == '\n' || b == '\r' ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Raw deflate, as zip entries and gzip members hold it.

struct Inflated {
    std::uint64_t consumed = 0;  // input bytes decoded before the stream ended or broke
    bool ended = false;          // its last block closed cleanly
    std::uint32_t crc = 0;       // CRC-32 of what came out
    std::uint64_t size = 0;      // how much came out
};

Inflated inflateFrom(SourceCursor& c, std::uint64_t at, std::uint64_t until) {
    constexpr std::size_t kOutput = 64 * kKiB;
    Inflated r;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r;
    std::vector<Bytef> out(kOutput);  // rotates: only the CRC and the count are kept
    until = std::min(until, c.limit());
    std::uint64_t fed = at;
    int rc = Z_OK;
    uLong crc = crc32(0, Z_NULL, 0);
    while (rc == Z_OK) {
        if (zs.avail_in == 0) {
            if (fed >= until) break;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, until - fed));
            // bytes() hands out its scratch buffer; it is only read again once zlib took it all.
            zs.next_in = const_cast<Bytef*>(c.bytes(fed, n).data());
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = out.size() - zs.avail_out;
        crc = crc32(crc, out.data(), static_cast<uInt>(produced));
        r.size += produced;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) rc = Z_OK;  // it only wants more input
    }
    r.consumed = fed - at - zs.avail_in;
    r.ended = rc == Z_STREAM_END;
    r.crc = static_cast<std::uint32_t>(crc);
    inflateEnd(&zs);
    return r;
}

// ---------------------------------------------------------------------------
// ZIP: local entries, the central directory, its end record.

constexpr std::string_view kZipLocal = "PK\x03\x04";
constexpr std::string_view kZipCentral = "PK\x01\x02";
constexpr std::string_view kZipEnd = "PK\x05\x06";
constexpr std::string_view kZip64End = "PK\x06\x06";
constexpr std::string_view kZip64Locator = "PK\x06\x07";
constexpr std::string_view kZipDescriptor = "PK\x07\x08";
constexpr std::string_view kZipExtraData = "PK\x06\x08";
constexpr std::string_view kZipSignature = "PK\x05\x05";
constexpr std::uint64_t kZipLocalSize = 30;
constexpr std::uint64_t kZipCentralSize = 46;
constexpr std::uint64_t kZipEndSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZipEncrypted = 0x0001;
constexpr std::uint16_t kZipDescriptorFollows = 0x0008;
constexpr std::uint16_t kZipStored = 0;
constexpr std::uint16_t kZipDeflated = 8;
constexpr std::uint8_t kZipNewestVersion = 63;
constexpr std::size_t kZipMaxEntries = 1 << 22;
constexpr std::size_t kZipMaxDescriptorProbes = 1 << 16;
constexpr std::uint64_t kZipMaxMimetype = 128;

bool zipMethodKnown(std::uint16_t m) {
    constexpr std::array<std::uint16_t, 21> known{0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 12,
                                                  14, 16, 18, 19, 20, 93, 95, 96, 97, 98};
    return m == 99 || std::find(known.begin(), known.end(), m) != known.end();
}

struct ZipEntry {
    std::uint64_t header = 0;
    std::uint64_t dataStart = 0;
    std::optional<std::uint64_t> dataSize;  // none while a data descriptor holds it
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t plainSize = 0;
};

// What the names inside tell of the kind of document a zip is.
struct ZipKind {
    bool contentTypes = false, word = false, sheets = false, slides = false;
    bool javaManifest = false, androidManifest = false;
    std::string_view fromMimetype;

    std::string_view extension() const {
        if (!fromMimetype.empty()) return fromMimetype;
        if (contentTypes && word) return "docx";
        if (contentTypes && sheets) return "xlsx";
        if (contentTypes && slides) return "pptx";
        if (androidManifest) return "apk";  // an apk carries a jar manifest too
        if (javaManifest) return "jar";
        return {};
    }
};

bool zipRecordAt(SourceCursor& c, std::uint64_t at) {
    return sigAt(c, at, kZipLocal) || sigAt(c, at, kZipCentral) || sigAt(c, at, kZipExtraData);
}

// The 64-bit sizes a zip64 extra field gives for a local header whose own are marked.
bool readZip64Sizes(SourceCursor& c, std::uint64_t extra, std::uint64_t extraEnd, ZipEntry& e) {
    constexpr std::uint16_t kZip64ExtraId = 0x0001;
    for (std::uint64_t at = extra; at + 4 <= extraEnd;) {
        const std::uint16_t id = c.le16(at);
        const std::uint16_t size = c.le16(at + 2);
        if (id == kZip64ExtraId && size >= 16) {
            e.plainSize = c.le64(at + 4);
            e.dataSize = c.le64(at + 12);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

std::optional<ZipEntry> readLocalEntry(SourceCursor& c, std::uint64_t at) {
    if (!c.holds(at, kZipLocalSize)) return std::nullopt;
    ZipEntry e;
    e.header = at;
    const std::uint16_t version = c.le16(at + 4);
    e.flags = c.le16(at + 6);
    e.method = c.le16(at + 8);
    e.crc = c.le32(at + 14);
    const std::uint32_t packed = c.le32(at + 18);
    e.plainSize = c.le32(at + 22);
    const std::uint16_t nameLength = c.le16(at + 26);
    const std::uint16_t extraLength = c.le16(at + 28);
    if ((version & 0xFF) > kZipNewestVersion || !zipMethodKnown(e.method) || nameLength == 0) return std::nullopt;
    if (!c.holds(at, kZipLocalSize + nameLength + extraLength)) return std::nullopt;
    const auto name = c.bytes(at + kZipLocalSize, std::min<std::size_t>(nameLength, kChunk));
    if (std::any_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x20; })) return std::nullopt;
    e.dataStart = at + kZipLocalSize + nameLength + extraLength;
    if (packed == kZip64Marker || e.plainSize == kZip64Marker) {
        if (!readZip64Sizes(c, at + kZipLocalSize + nameLength, e.dataStart, e)) return std::nullopt;
    } else if (!(e.flags & kZipDescriptorFollows) || packed != 0) {
        e.dataSize = packed;
    }
    return e;
}

void noteZipName(SourceCursor& c, const ZipEntry& e, bool first, ZipKind& kind) {
    const std::uint16_t nameLength = c.le16(e.header + 26);
    const auto b = c.bytes(e.header + kZipLocalSize, std::min<std::size_t>(nameLength, kChunk));
    const std::string_view name(reinterpret_cast<const char*>(b.data()), b.size());
    kind.contentTypes = kind.contentTypes || name == "[Content_Types].xml";
    kind.word = kind.word || name.starts_with("word/");
    kind.sheets = kind.sheets || name.starts_with("xl/");
    kind.slides = kind.slides || name.starts_with("ppt/");
    kind.javaManifest = kind.javaManifest || name == "META-INF/MANIFEST.MF";
    kind.androidManifest = kind.androidManifest || name == "AndroidManifest.xml";
    // OpenDocument and EPUB name their kind in a first, stored entry.
    if (!first || name != "mimetype" || e.method != kZipStored || !e.dataSize || *e.dataSize > kZipMaxMimetype)
        return;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kinds{{
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"application/epub+zip", "epub"},
    }};
    const auto d = c.bytes(e.dataStart, static_cast<std::size_t>(*e.dataSize));
    const std::string_view content(reinterpret_cast<const char*>(d.data()), d.size());
    for (const auto& [mime, extension] : kinds)
        if (content == mime) kind.fromMimetype = extension;
}

// Past a data descriptor at `at` (with or without its signature, with 32- or
// 64-bit sizes): the one whose end meets the next record.
std::optional<std::uint64_t> pastDescriptor(SourceCursor& c, std::uint64_t at) {
    const std::uint64_t signature = sigAt(c, at, kZipDescriptor) ? 4 : 0;
    for (const std::uint64_t sizes : {8, 16})
        if (zipRecordAt(c, at + signature + 4 + sizes)) return at + signature + 4 + sizes;
    return std::nullopt;
}

// Where the data of an entry whose size only its descriptor tells ends: the
// first descriptor whose size field matches the distance it lies at, and
// whose end meets the next record.
std::optional<std::uint64_t> findDescriptor(SourceCursor& c, const ZipEntry& e) {
    std::uint64_t from = e.dataStart;
    for (std::size_t probe = 0; probe < kZipMaxDescriptorProbes; ++probe) {
        const auto p = c.find(from, "PK");
        if (!p) return std::nullopt;
        const std::uint64_t distance = *p - e.dataStart;
        if (sigAt(c, *p, kZipDescriptor)) {
            if (c.le32(*p + 8) == distance && zipRecordAt(c, *p + 16)) return *p + 16;
            if (c.le64(*p + 8) == distance && zipRecordAt(c, *p + 24)) return *p + 24;
        } else if (sigAt(c, *p, kZipLocal) || sigAt(c, *p, kZipCentral)) {
            // A descriptor without its signature ends right before the record.
            if (distance >= 12 && c.le32(*p - 8) == distance - 12) return *p;
            if (distance >= 20 && c.le64(*p - 16) == distance - 20) return *p;
        }
        from = *p + 1;
    }
    return std::nullopt;
}

// Where the entry ends, when its end meets the next record.
std::optional<std::uint64_t> zipEntryEnd(SourceCursor& c, const ZipEntry& e) {
    if (!e.dataSize) return findDescriptor(c, e);
    if (!c.holds(e.dataStart, *e.dataSize)) return std::nullopt;
    const std::uint64_t dataEnd = e.dataStart + *e.dataSize;
    if (e.flags & kZipDescriptorFollows) return pastDescriptor(c, dataEnd);
    if (zipRecordAt(c, dataEnd)) return dataEnd;
    return std::nullopt;
}

// How much of an entry's data decodes (none for methods and encryption that
// cannot be checked here), and whether all of it did, to its CRC.
struct EntryCheck {
    std::uint64_t held = 0;
    bool whole = false;
    bool checkable = true;
};

EntryCheck checkEntryData(SourceCursor& c, const ZipEntry& e) {
    const std::uint64_t room = c.limit() - std::min(c.limit(), e.dataStart);
    const std::uint64_t size = e.dataSize.value_or(room);
    if (e.flags & kZipEncrypted) return {0, false, false};
    if (e.method == kZipDeflated) {
        const Inflated r = inflateFrom(c, e.dataStart, e.dataStart + size);
        const bool whole = r.ended && e.dataSize && r.consumed == size && r.crc == e.crc && r.size == e.plainSize;
        return {r.consumed, whole, true};
    }
    if (e.method == kZipStored && e.dataSize) {
        if (size > room) return {room, false, true};  // the source ends inside: nothing to tell
        if (crc32Over(c, e.dataStart, size) == e.crc) return {size, true, true};
        return {0, false, true};
    }
    return {0, false, false};
}

// The walk broke after this entry: how much of it holds. A first entry
// whose data is noise makes the header a decoy.
Extent brokenZipEntry(SourceCursor& c, const ZipEntry& e, bool first, const ZipKind& kind) {
    const EntryCheck check = checkEntryData(c, e);
    if (check.whole) return truncated(e.dataStart + *e.dataSize - c.start(), kind.extension());
    if (first && check.checkable && check.held < kNoiseReach) return notAFile();
    return truncatedAt(c, e.dataStart + check.held, kind.extension());
}

struct ZipDirectory {
    std::uint64_t start = 0, end = 0;
    std::uint64_t count = 0;
};

// Whether an end record agrees with the central directory found before it,
// through the zip64 end record when the short fields are marked.
bool zipEndMatches(SourceCursor& c, std::uint64_t eocd, std::optional<std::uint64_t> zip64End,
                   const ZipDirectory& d) {
    std::uint64_t disk = c.le16(eocd + 4), directoryDisk = c.le16(eocd + 6);
    std::uint64_t onDisk = c.le16(eocd + 8), total = c.le16(eocd + 10);
    std::uint64_t size = c.le32(eocd + 12), offset = c.le32(eocd + 16);
    if (zip64End) {
        const std::uint64_t z = *zip64End;
        if (disk == 0xFFFF) disk = c.le32(z + 16);
        if (directoryDisk == 0xFFFF) directoryDisk = c.le32(z + 20);
        if (onDisk == 0xFFFF) onDisk = c.le64(z + 24);
        if (total == 0xFFFF) total = c.le64(z + 32);
        if (size == kZip64Marker) size = c.le64(z + 40);
        if (offset == kZip64Marker) offset = c.le64(z + 48);
    }
    return disk == 0 && directoryDisk == 0 && onDisk == total && total == d.count &&
           size == d.end - d.start && offset == d.start - c.start();
}

Extent measureZip(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    ZipKind kind;
    std::uint64_t at = start;
    std::size_t entries = 0;
    for (; sigAt(c, at, kZipLocal); ++entries) {
        if (entries == kZipMaxEntries) return truncatedAt(c, at, kind.extension());
        auto entry = readLocalEntry(c, at);
        if (!entry) return entries ? truncatedAt(c, at, kind.extension()) : notAFile();
        noteZipName(c, *entry, entries == 0, kind);
        const auto next = zipEntryEnd(c, *entry);
        if (!next) return brokenZipEntry(c, *entry, entries == 0, kind);
        at = *next;
    }
    if (sigAt(c, at, kZipExtraData)) at += 8 + c.le32(at + 4);

    ZipDirectory d{at, at, 0};
    for (; sigAt(c, at, kZipCentral) && d.count < kZipMaxEntries; ++d.count) {
        const std::uint64_t length = kZipCentralSize + c.le16(at + 28) + c.le16(at + 30) + c.le16(at + 32);
        const std::uint32_t localHeader = c.le32(at + 42);
        if (!c.holds(at, length)) return truncatedAt(c, c.limit(), kind.extension());
        // Every record points back at a local entry before the directory.
        if (localHeader != kZip64Marker && localHeader >= d.start - start) return truncatedAt(c, at, kind.extension());
        at += length;
    }
    d.end = at;
    if (sigAt(c, at, kZipSignature)) at += 6 + c.le16(at + 4);
    std::optional<std::uint64_t> zip64End;
    if (sigAt(c, at, kZip64End)) {
        zip64End = at;
        const std::uint64_t length = c.le64(at + 4);
        if (!c.holds(at + 12, length)) return truncatedAt(c, at, kind.extension());
        at += 12 + length;
    }
    if (sigAt(c, at, kZip64Locator)) {
        if (!zip64End || c.le64(at + 8) != *zip64End - start) return truncatedAt(c, at, kind.extension());
        at += kZip64LocatorSize;
    }
    if (!sigAt(c, at, kZipEnd)) return truncatedAt(c, at, kind.extension());
    if (!c.holds(at, kZipEndSize)) return truncatedAt(c, c.limit(), kind.extension());
    // An end record that disagrees with the directory is another file's, or noise.
    if (!zipEndMatches(c, at, zip64End, d)) return truncatedAt(c, at, kind.extension());
    return upTo(c, at + kZipEndSize + c.le16(at + 20), kind.extension());
}

// ---------------------------------------------------------------------------
// GZIP: a header, one deflate stream, the CRC and size of what it holds.

constexpr std::uint8_t kGzipHeaderCrc = 0x02, kGzipExtra = 0x04, kGzipName = 0x08,
                       kGzipComment = 0x10, kGzipReservedFlags = 0xE0;
constexpr std::uint64_t kGzipFixedHeader = 10;
constexpr std::uint64_t kGzipTrailer = 8;
constexpr std::uint64_t kGzipMaxText = 64 * kKiB;
constexpr std::uint8_t kGzipLastOs = 13, kGzipUnknownOs = 255;

// Past the zero that ends a name or comment; none when it is not text.
std::optional<std::uint64_t> pastGzipText(SourceCursor& c, std::uint64_t at) {
    for (std::uint64_t read = 0; read < kGzipMaxText && c.holds(at, 1);) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.limit() - at));
        const auto b = c.bytes(at, n);
        for (std::size_t i = 0; i < n; ++i) {
            if (b[i] == 0) return at + i + 1;
            if (b[i] < 0x20 && b[i] != '\n' && b[i] != '\r' && b[i] != '\t') return std::nullopt;
        }
        at += n;
        read += n;
    }
    return std::nullopt;
}

// Where the deflate stream starts, when the header holds.
std::optional<std::uint64_t> gzipHeaderEnd(SourceCursor& c, std::uint64_t start) {
    const std::uint8_t flags = c.u8(start + 3);
    const std::uint8_t xfl = c.u8(start + 8);
    const std::uint8_t os = c.u8(start + 9);
    if (!c.holds(start, kGzipFixedHeader) || (flags & kGzipReservedFlags)) return std::nullopt;
    if ((xfl != 0 && xfl != 2 && xfl != 4) || (os > kGzipLastOs && os != kGzipUnknownOs)) return std::nullopt;
    std::optional<std::uint64_t> at = start + kGzipFixedHeader;
    if (flags & kGzipExtra) *at += 2 + c.le16(*at);
    if (at && (flags & kGzipName)) at = pastGzipText(c, *at);
    if (at && (flags & kGzipComment)) at = pastGzipText(c, *at);
    if (at && (flags & kGzipHeaderCrc)) {
        if (c.le16(*at) != (crc32Over(c, start, *at - start) & 0xFFFF)) return std::nullopt;
        *at += 2;
    }
    if (!at || !c.holds(*at, 1)) return std::nullopt;
    return at;
}

Extent measureGzip(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const auto data = gzipHeaderEnd(c, start);
    if (!data) return notAFile();
    const Inflated r = inflateFrom(c, *data, c.limit());
    if (!r.ended) {
        if (r.consumed < kNoiseReach && *data + r.consumed < c.limit()) return notAFile();
        return truncated(*data + r.consumed - start);
    }
    const std::uint64_t trailer = *data + r.consumed;
    if (!c.holds(trailer, kGzipTrailer)) return truncated(c.limit() - start);
    if (c.le32(trailer) != r.crc || c.le32(trailer + 4) != static_cast<std::uint32_t>(r.size))
        return truncated(trailer - start);
    return complete(trailer + kGzipTrailer - start);
}

// ---------------------------------------------------------------------------
// 7z: a start header that says where the closing header lies, with CRCs.

constexpr std::uint64_t k7zStartHeader = 32;
constexpr std::uint8_t k7zMajorVersion = 0;
constexpr std::uint8_t k7zHeader = 0x01, k7zEncodedHeader = 0x17;

Extent measure7z(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    if (!c.holds(start, k7zStartHeader) || c.u8(start + 6) != k7zMajorVersion) return notAFile();
    if (crc32Over(c, start + 12, 20) != c.le32(start + 8)) return notAFile();
    const std::uint64_t offset = c.le64(start + 12);
    const std::uint64_t size = c.le64(start + 20);
    const std::uint32_t crc = c.le32(start + 28);
    // An empty archive is the start header alone.
    if (offset == 0 && size == 0) return complete(k7zStartHeader);
    if (offset > maxSize || size > maxSize || size == 0) return notAFile();
    const std::uint64_t header = start + k7zStartHeader + offset;
    if (!c.holds(header, size)) return truncated(c.limit() - start);
    const std::uint8_t kind = c.u8(header);
    if ((kind != k7zHeader && kind != k7zEncodedHeader) || crc32Over(c, header, size) != crc)
        return truncated(header - start);  // the packed streams before it may still hold
    return complete(header + size - start);
}

// ---------------------------------------------------------------------------
// SQLite: the header says the page size and, when current, the page count.

constexpr std::uint64_t kSqliteHeader = 100;
constexpr std::uint32_t kSqliteMinPage = 512, kSqliteMaxPage = 65536;
constexpr std::uint16_t kSqliteLargestPageMark = 1;
constexpr std::uint32_t kSqliteMinUsable = 480;
constexpr std::uint8_t kSqliteTableLeaf = 0x0D, kSqliteTableInterior = 0x05;

Extent measureSqlite(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    if (!c.holds(start, kSqliteHeader)) return notAFile();
    const std::uint16_t pageField = c.be16(start + 16);
    const std::uint32_t page = pageField == kSqliteLargestPageMark ? kSqliteMaxPage : pageField;
    const bool powerOfTwo = page != 0 && (page & (page - 1)) == 0;
    if (!powerOfTwo || page < kSqliteMinPage || page > kSqliteMaxPage) return notAFile();
    const std::uint8_t writeVersion = c.u8(start + 18), readVersion = c.u8(start + 19);
    const std::uint8_t reserved = c.u8(start + 20);
    if (writeVersion < 1 || writeVersion > 2 || readVersion < 1 || readVersion > 2) return notAFile();
    if (page - reserved < kSqliteMinUsable) return notAFile();
    // The payload fractions are fixed numbers in every database.
    if (c.u8(start + 21) != 64 || c.u8(start + 22) != 32 || c.u8(start + 23) != 32) return notAFile();
    // The first page goes on with the schema table's b-tree page.
    const std::uint8_t schema = c.u8(start + kSqliteHeader);
    if (schema != kSqliteTableLeaf && schema != kSqliteTableInterior) return notAFile();
    const std::uint32_t changes = c.be32(start + 24);
    const std::uint32_t pages = c.be32(start + 28);
    // Older writers left the page count stale; its end cannot be told then.
    if (c.be32(start + 92) != changes || pages == 0) return truncatedAt(c, start + page);
    return upTo(c, start + std::uint64_t{page} * pages);
}

// ---------------------------------------------------------------------------
// PDF: from the header to the last %%EOF of its chain of updates.

constexpr std::string_view kPdfHeader = "%PDF-";
constexpr std::string_view kPdfEnd = "%%EOF";
constexpr std::size_t kPdfObjectReach = 4096;  // the first object follows the header comments
constexpr std::size_t kPdfStartxrefReach = 64;
constexpr std::size_t kPdfMaxEnds = 4096;
constexpr std::size_t kPdfMaxDigits = 20;

bool pdfSpace(std::uint8_t b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t' || b == '\f' || b == 0; }
bool digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

std::size_t skipDigits(std::span<const std::uint8_t> b, std::size_t i) {
    const std::size_t from = i;
    while (i < b.size() && i - from < kPdfMaxDigits && digit(b[i])) ++i;
    return i;
}
std::size_t skipPdfSpace(std::span<const std::uint8_t> b, std::size_t i) {
    while (i < b.size() && pdfSpace(b[i])) ++i;
    return i;
}

bool textAt(std::span<const std::uint8_t> b, std::size_t i, std::string_view s) {
    return i <= b.size() && s.size() <= b.size() - i &&
           std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                      [](char x, std::uint8_t y) { return static_cast<std::uint8_t>(x) == y; });
}

// "12 0 obj" at `i`.
bool pdfObjectAt(std::span<const std::uint8_t> b, std::size_t i) {
    std::size_t j = skipDigits(b, i);
    if (j == i || j == b.size() || !pdfSpace(b[j])) return false;
    const std::size_t generation = skipPdfSpace(b, j);
    j = skipDigits(b, generation);
    if (j == generation || j == b.size() || !pdfSpace(b[j])) return false;
    return textAt(b, skipPdfSpace(b, j), "obj");
}

// A cross-reference table or stream at `at`, where a startxref points.
bool pdfXrefAt(SourceCursor& c, std::uint64_t at) {
    const auto b = c.bytes(at, 64);
    const std::size_t i = skipPdfSpace(b, 0);
    return textAt(b, i, "xref") || pdfObjectAt(b, i);
}

bool pdfObjectNearStart(SourceCursor& c, std::uint64_t start) {
    const auto b = c.bytes(start, kPdfObjectReach);
    for (std::size_t i = 1; i < b.size(); ++i)
        if ((b[i - 1] == '\n' || b[i - 1] == '\r') && pdfObjectAt(b, i)) return true;
    return false;
}

// An incremental update or the rest of a linearized file after a %%EOF line.
bool pdfContinuesAt(SourceCursor& c, std::uint64_t at) {
    const auto b = c.bytes(at, 256);
    const std::size_t i = skipPdfSpace(b, 0);
    return i < b.size() && (textAt(b, i, "xref") || pdfObjectAt(b, i));
}

// "startxref N" right before the %%EOF at `end`, N pointing at a cross-reference.
bool pdfStartxrefHolds(SourceCursor& c, std::uint64_t end) {
    const std::uint64_t from = end - std::min<std::uint64_t>(kPdfStartxrefReach, end - c.start());
    const auto window = c.bytes(from, static_cast<std::size_t>(end - from));
    const std::vector<std::uint8_t> b(window.begin(), window.end());
    const std::string_view keyword = "startxref";
    const auto found = std::find_end(b.begin(), b.end(), keyword.begin(), keyword.end(),
                                     [](std::uint8_t x, char k) { return x == static_cast<std::uint8_t>(k); });
    if (found == b.end()) return false;
    std::size_t i = skipPdfSpace(b, static_cast<std::size_t>(found - b.begin()) + keyword.size());
    const std::size_t digits = i;
    std::uint64_t offset = 0;
    for (; i < b.size() && i - digits < kPdfMaxDigits && digit(b[i]); ++i) offset = offset * 10 + (b[i] - '0');
    if (i == digits || skipPdfSpace(b, i) != b.size()) return false;
    return offset > 0 && offset < end - c.start() && pdfXrefAt(c, c.start() + offset);
}

Extent measurePdf(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const auto head = c.bytes(start, 8);
    if (!digit(head[5]) || head[6] != '.' || !digit(head[7])) return notAFile();
    if (!pdfObjectNearStart(c, start)) return notAFile();
    std::uint64_t from = start + kPdfHeader.size();
    std::uint64_t heldTo = 0;  // past the last %%EOF an update followed
    for (std::size_t ends = 0; ends < kPdfMaxEnds; ++ends) {
        const auto eof = c.find(from, kPdfEnd);
        // A carver can't know where the next file starts, but another
        // PDF's header before any end of ours says ours lost its end.
        if (!eof || findBefore(c, from, *eof, kPdfHeader)) break;
        const std::uint64_t end = *eof + kPdfEnd.size() + lineEndAt(c, *eof + kPdfEnd.size());
        if (pdfContinuesAt(c, end)) {
            heldTo = end;
        } else if (pdfStartxrefHolds(c, *eof)) {
            return complete(end - start);
        }
        from = *eof + kPdfEnd.size();
    }
    return heldTo ? truncated(heldTo - start) : notAFile();
}

// ---------------------------------------------------------------------------
// RTF: balanced groups of text and control words.

constexpr std::uint64_t kRtfNoiseReach = 64;  // less than this before a break: a decoy
constexpr std::size_t kRtfMaxWord = 32;
constexpr std::size_t kRtfMaxNumber = 10;
constexpr std::uint64_t kRtfMaxDepth = 1 << 16;

// Reads a byte at a time through a copied chunk (the cursor's own buffer
// changes with every read).
class ByteWalker {
public:
    explicit ByteWalker(SourceCursor& cursor) : c(cursor) {}
    bool has(std::uint64_t at) const { return c.holds(at, 1); }
    std::uint8_t at(std::uint64_t pos) {
        if (pos < chunkAt || pos >= chunkAt + chunk.size()) {
            const auto b = c.bytes(pos, kChunk);
            std::copy(b.begin(), b.end(), chunk.begin());
            chunkAt = pos;
        }
        return chunk[pos - chunkAt];
    }

private:
    SourceCursor& c;
    std::array<std::uint8_t, kChunk> chunk{};
    std::uint64_t chunkAt = std::numeric_limits<std::uint64_t>::max() - kChunk;
};

bool rtfText(std::uint8_t b) { return b >= 0x20 || b == '\n' || b == '\r' || b == '\t'; }
bool letter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool hexDigit(std::uint8_t b) { return digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// Past the control word or symbol whose backslash is at `at`; `at` itself
// when it is malformed. A \binN word skips its N raw bytes.
std::uint64_t pastRtfControl(ByteWalker& w, std::uint64_t at) {
    std::uint64_t p = at + 1;
    const std::uint8_t first = w.at(p);
    if (first == '\'') return hexDigit(w.at(p + 1)) && hexDigit(w.at(p + 2)) ? p + 3 : at;
    if (!letter(first)) return rtfText(first) ? p + 1 : at;
    const std::uint64_t word = p;
    while (w.has(p) && letter(w.at(p)) && p - word < kRtfMaxWord) ++p;
    const bool binary = p - word == 3 && w.at(word) == 'b' && w.at(word + 1) == 'i' && w.at(word + 2) == 'n';
    if (w.at(p) == '-') ++p;
    std::uint64_t number = 0;
    for (const std::uint64_t digits = p; w.has(p) && digit(w.at(p)) && p - digits < kRtfMaxNumber; ++p)
        number = number * 10 + (w.at(p) - '0');
    if (w.at(p) == ' ') ++p;
    return binary ? p + number : p;
}

Extent measureRtf(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    ByteWalker w(c);
    constexpr std::uint64_t kOpening = 5;  // "{\rtf"
    // "{\rtf1", or enscript's "{\rtf\ansi" without the version.
    const std::uint8_t next = w.at(start + kOpening);
    if (!digit(next) && next != '\\') return notAFile();
    const auto broken = [&](std::uint64_t at) {
        return at - start < kRtfNoiseReach ? notAFile() : truncated(at - start);
    };
    std::uint64_t depth = 0;
    for (std::uint64_t at = start; w.has(at);) {
        const std::uint8_t b = w.at(at);
        if (b == '{') {
            if (++depth > kRtfMaxDepth) return broken(at);
            ++at;
        } else if (b == '}') {
            ++at;
            if (--depth == 0) return complete(at + lineEndAt(c, at) - start);
        } else if (b == '\\') {
            const std::uint64_t past = pastRtfControl(w, at);
            if (past == at) return broken(at);
            at = past;
        } else if (!rtfText(b)) {
            return broken(at);
        } else {
            ++at;
        }
    }
    return truncated(c.limit() - start);
}

// ---------------------------------------------------------------------------
// ELF: the headers' tables and every range of the file they point at.

constexpr std::uint8_t kElfClass32 = 1, kElfClass64 = 2, kElfLittle = 1, kElfBig = 2, kElfCurrent = 1;
constexpr std::uint32_t kElfOsSpecific = 0x60000000;  // program and section types from here on are vendors'
constexpr std::uint32_t kElfLastProgramType = 7;      // PT_TLS
constexpr std::uint32_t kElfLastSectionType = 19;     // SHT_RELR
constexpr std::uint32_t kElfNoBits = 8;
constexpr std::uint32_t kElfLoad = 1;

// Fields read in the file's own byte order and word size.
struct ElfReader {
    SourceCursor& c;
    bool big;
    bool wide;
    std::uint64_t maxSize;
    std::uint64_t u16(std::uint64_t at) { return big ? c.be16(at) : c.le16(at); }
    std::uint64_t u32(std::uint64_t at) { return big ? c.be32(at) : c.le32(at); }
    std::uint64_t word(std::uint64_t at) { return wide ? (big ? c.be64(at) : c.le64(at)) : u32(at); }
};

struct ElfTable {
    std::uint64_t offset = 0, count = 0, entrySize = 0;
    std::uint64_t end() const { return offset + count * entrySize; }
};

// The furthest a segment's file bytes reach; none when an entry is not one.
std::optional<std::uint64_t> elfSegmentsEnd(ElfReader& r, std::uint64_t start, const ElfTable& t) {
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        const std::uint64_t at = start + t.offset + i * t.entrySize;
        const std::uint64_t type = r.u32(at);
        const std::uint64_t offset = r.word(at + (r.wide ? 8 : 4));
        const std::uint64_t vaddr = r.word(at + (r.wide ? 16 : 8));
        const std::uint64_t fileSize = r.word(at + (r.wide ? 32 : 16));
        const std::uint64_t memSize = r.word(at + (r.wide ? 40 : 20));
        const std::uint64_t align = r.word(at + (r.wide ? 48 : 28));
        if (type > kElfLastProgramType && type < kElfOsSpecific) return std::nullopt;
        if (type == kElfLoad) {
            if (fileSize > memSize) return std::nullopt;
            if (align > 1 && ((align & (align - 1)) || offset % align != vaddr % align)) return std::nullopt;
        }
        if (offset > r.maxSize || fileSize > r.maxSize) return std::nullopt;
        end = std::max(end, offset + fileSize);
    }
    return end;
}

// The furthest a section's bytes reach; none when the table is not one.
std::optional<std::uint64_t> elfSectionsEnd(ElfReader& r, std::uint64_t start, const ElfTable& t) {
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        const std::uint64_t at = start + t.offset + i * t.entrySize;
        const std::uint64_t type = r.u32(at + 4);
        const std::uint64_t offset = r.word(at + (r.wide ? 24 : 16));
        const std::uint64_t size = r.word(at + (r.wide ? 32 : 20));
        // The first section is the null one, its size used only by huge tables.
        if (i == 0 && (type != 0 || offset != 0)) return std::nullopt;
        if (type > kElfLastSectionType && type < kElfOsSpecific) return std::nullopt;
        if (type == kElfNoBits || type == 0) continue;
        if (offset > r.maxSize || size > r.maxSize) return std::nullopt;
        end = std::max(end, offset + size);
    }
    return end;
}

Extent measureElf(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const std::uint8_t fileClass = c.u8(start + 4), data = c.u8(start + 5), version = c.u8(start + 6);
    if ((fileClass != kElfClass32 && fileClass != kElfClass64) || (data != kElfLittle && data != kElfBig) ||
        version != kElfCurrent)
        return notAFile();
    ElfReader r{c, data == kElfBig, fileClass == kElfClass64, maxSize};
    const std::uint64_t type = r.u16(start + 16);
    const std::uint64_t headerSize = r.u16(start + (r.wide ? 52 : 40));
    ElfTable programs{r.word(start + (r.wide ? 32 : 28)), r.u16(start + (r.wide ? 56 : 44)),
                      r.u16(start + (r.wide ? 54 : 42))};
    ElfTable sections{r.word(start + (r.wide ? 40 : 32)), r.u16(start + (r.wide ? 60 : 48)),
                      r.u16(start + (r.wide ? 58 : 46))};
    const std::uint64_t programEntry = r.wide ? 56 : 32, sectionEntry = r.wide ? 64 : 40;
    if (r.u32(start + 20) != kElfCurrent || headerSize != (r.wide ? 64u : 52u) || type == 0 || type > 4)
        return notAFile();
    if (programs.count == 0) programs.offset = 0;
    if (programs.count && (programs.entrySize != programEntry || programs.offset > maxSize)) return notAFile();
    if (sections.offset && (sections.entrySize != sectionEntry || sections.offset > maxSize)) return notAFile();
    if (!c.holds(start, programs.end())) return truncated(c.limit() - start);
    const auto segments = elfSegmentsEnd(r, start, programs);
    if (!segments) return notAFile();
    const std::uint64_t held = std::max({headerSize, programs.end(), *segments});
    if (held > c.limit() - start) return truncated(c.limit() - start);
    if (sections.offset == 0) return complete(held);
    // A table too large for the header's count keeps its count in the null section.
    if (sections.count == 0 && c.holds(start + sections.offset, sectionEntry))
        sections.count = r.word(start + sections.offset + (r.wide ? 32 : 20));
    if (sections.count == 0 || sections.count > maxSize / sectionEntry) return truncated(held);
    if (!c.holds(start, sections.end())) return truncated(held);
    const auto sectionBytes = elfSectionsEnd(r, start, sections);
    if (!sectionBytes) return truncated(held);
    return upTo(c, start + std::max({held, sections.end(), *sectionBytes}));
}

// ---------------------------------------------------------------------------
// PE: the DOS stub's pointer to the PE header, its sections' raw data, the
// signature appended after them.

constexpr std::uint64_t kDosNewHeaderField = 0x3C;
constexpr std::uint64_t kPeMaxHeaderOffset = 64 * kKiB;
constexpr std::string_view kPeSignature = "PE\0\0"sv;
constexpr std::uint64_t kCoffHeader = 20;
constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr std::uint64_t kPeMaxSections = 96;
constexpr std::uint64_t kPeSectionEntry = 40;
constexpr std::uint64_t kPeCertificateDirectory = 4;
constexpr std::uint64_t kPeMaxFileAlignment = 64 * kKiB;
constexpr std::uint64_t kCoffSymbol = 18;

// Where the optional header's parts lie, for PE32 and PE32+.
struct PeLayout {
    std::uint64_t directoryCountField, directories;
};

Extent measurePe(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const std::uint64_t peOffset = c.le32(start + kDosNewHeaderField);
    if (peOffset < kDosNewHeaderField + 4 || peOffset > kPeMaxHeaderOffset) return notAFile();
    const std::uint64_t pe = start + peOffset;
    if (!sigAt(c, pe, kPeSignature)) return notAFile();
    const std::uint64_t coff = pe + kPeSignature.size();
    const std::uint64_t sectionCount = c.le16(coff + 2);
    const std::uint64_t symbols = c.le32(coff + 8), symbolCount = c.le32(coff + 12);
    const std::uint64_t optionalSize = c.le16(coff + 16);
    const std::uint64_t optional = coff + kCoffHeader;
    const std::uint16_t magic = c.le16(optional);
    if (magic != kPe32 && magic != kPe32Plus) return notAFile();
    const PeLayout layout = magic == kPe32 ? PeLayout{92, 96} : PeLayout{108, 112};
    const std::uint64_t fileAlignment = c.le32(optional + 36);
    const std::uint64_t headersSize = c.le32(optional + 60);
    const std::uint64_t directoryCount = c.le32(optional + layout.directoryCountField);
    if (sectionCount == 0 || sectionCount > kPeMaxSections) return notAFile();
    if (fileAlignment == 0 || (fileAlignment & (fileAlignment - 1)) || fileAlignment > kPeMaxFileAlignment)
        return notAFile();
    if (optionalSize < layout.directories + 8 * std::min<std::uint64_t>(directoryCount, 16)) return notAFile();
    const std::uint64_t table = optional + optionalSize;
    const std::uint64_t tableEnd = table + sectionCount * kPeSectionEntry;
    if (!c.holds(table, sectionCount * kPeSectionEntry)) return truncated(c.limit() - start);
    std::uint64_t end = std::max(start + headersSize, tableEnd);
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t rawSize = c.le32(table + i * kPeSectionEntry + 16);
        const std::uint64_t rawOffset = c.le32(table + i * kPeSectionEntry + 20);
        if (rawSize) end = std::max(end, start + rawOffset + rawSize);
    }
    // Tools that keep COFF symbols (MinGW's) put them and their names after the sections.
    if (symbols && symbolCount) {
        const std::uint64_t names = start + symbols + symbolCount * kCoffSymbol;
        if (c.holds(names, 4)) end = std::max(end, names + c.le32(names));
    }
    // An Authenticode signature is appended last; its directory gives a file offset.
    if (directoryCount > kPeCertificateDirectory) {
        const std::uint64_t entry = optional + layout.directories + 8 * kPeCertificateDirectory;
        const std::uint64_t certificates = c.le32(entry), certificatesSize = c.le32(entry + 4);
        if (certificatesSize) end = std::max(end, start + certificates + certificatesSize);
    }
    return upTo(c, end);
}

// ---------------------------------------------------------------------------
// RAR: blocks (RAR 4) or headers (RAR 5), each with its CRC, to the end block.

constexpr std::string_view kRar4 = "Rar!\x1A\x07\x00"sv;
constexpr std::string_view kRar5 = "Rar!\x1A\x07\x01\x00"sv;
constexpr std::size_t kRarMaxBlocks = 1 << 22;

constexpr std::uint8_t kRar4Main = 0x73, kRar4File = 0x74, kRar4NewSub = 0x7A, kRar4End = 0x7B;
constexpr std::uint8_t kRar4FirstType = 0x72;
constexpr std::uint16_t kRar4LongBlock = 0x8000, kRar4LargeFile = 0x0100;
constexpr std::uint64_t kRar4BlockHead = 7, kRar4FileHead = 32;

Extent measureRar4(SourceCursor& c) {
    const std::uint64_t start = c.start();
    std::uint64_t at = start + kRar4.size();
    for (std::size_t blocks = 0; blocks < kRarMaxBlocks; ++blocks) {
        const bool first = blocks == 0;
        if (!c.holds(at, kRar4BlockHead)) return first ? notAFile() : truncated(c.limit() - start);
        const std::uint8_t type = c.u8(at + 2);
        const std::uint16_t flags = c.le16(at + 3);
        const std::uint64_t headSize = c.le16(at + 5);
        const bool crcHolds = headSize >= kRar4BlockHead && c.holds(at, headSize) &&
                              (crc32Over(c, at + 2, headSize - 2) & 0xFFFF) == c.le16(at);
        // The archive header comes first; a bad one means the marker was chance.
        if (first && (type != kRar4Main || !crcHolds)) return notAFile();
        if (type < kRar4FirstType || type > kRar4End || !crcHolds) return truncated(at - start);
        std::uint64_t dataSize = 0;
        if (type == kRar4File || type == kRar4NewSub || (flags & kRar4LongBlock)) {
            dataSize = c.le32(at + 7);
            if ((type == kRar4File || type == kRar4NewSub) && (flags & kRar4LargeFile) &&
                headSize >= kRar4FileHead + 4)
                dataSize |= std::uint64_t{c.le32(at + kRar4FileHead)} << 32;
        }
        if (type == kRar4End) return complete(at + headSize - start);
        if (dataSize > c.limit() - at - headSize) return truncatedAt(c, c.limit());
        at += headSize + dataSize;
    }
    return truncatedAt(c, at);
}

constexpr std::uint64_t kRar5Main = 1, kRar5Encryption = 4, kRar5End = 5;
constexpr std::uint64_t kRar5HasExtra = 0x0001, kRar5HasData = 0x0002;
constexpr std::uint64_t kRar5MaxHeader = 2 * kMiB;
constexpr std::size_t kRar5MaxVint = 10;

// A RAR 5 variable-length number at `at`, and where it ends.
std::optional<std::pair<std::uint64_t, std::uint64_t>> rarVint(SourceCursor& c, std::uint64_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kRar5MaxVint && c.holds(at + i, 1); ++i) {
        const std::uint8_t b = c.u8(at + i);
        value |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if (!(b & 0x80)) return std::pair{value, at + i + 1};
    }
    return std::nullopt;
}

Extent measureRar5(SourceCursor& c) {
    const std::uint64_t start = c.start();
    std::uint64_t at = start + kRar5.size();
    for (std::size_t blocks = 0; blocks < kRarMaxBlocks; ++blocks) {
        const bool first = blocks == 0;
        const auto size = rarVint(c, at + 4);
        const auto type = size ? rarVint(c, size->second) : std::nullopt;
        const auto flags = type ? rarVint(c, type->second) : std::nullopt;
        const bool fits = flags && size->first <= kRar5MaxHeader && c.holds(size->second, size->first);
        const bool crcHolds = fits && crc32Over(c, at + 4, size->second + size->first - at - 4) == c.le32(at);
        if (first && (!crcHolds || type->first != kRar5Main)) return notAFile();
        if (!crcHolds) return truncatedAt(c, at);
        const std::uint64_t headerEnd = size->second + size->first;
        std::uint64_t field = flags->second;
        if (flags->first & kRar5HasExtra) {
            const auto extra = rarVint(c, field);
            if (!extra) return truncatedAt(c, at);
            field = extra->second;
        }
        std::uint64_t dataSize = 0;
        if (flags->first & kRar5HasData) {
            const auto data = rarVint(c, field);
            if (!data || data->second > headerEnd) return truncatedAt(c, at);
            dataSize = data->first;
        }
        if (type->first == kRar5End) return complete(headerEnd - start);
        // Headers after this one are encrypted: where they end needs the password.
        if (type->first == kRar5Encryption) return truncated(headerEnd - start);
        if (dataSize > c.limit() - headerEnd) return truncated(c.limit() - start);
        at = headerEnd + dataSize;
    }
    return truncated(at - start);
}

Extent measureRar(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    if (sigAt(c, start, kRar5)) return measureRar5(c);
    if (sigAt(c, start, kRar4)) return measureRar4(c);
    return notAFile();
}

}  // namespace

void addDocumentFormats(std::vector<BuiltinFormat>& formats) {
    formats.push_back({"zip", "Archives", {{0, kZipLocal}}, 16 * kGiB, measureZip});
    formats.push_back({"gz", "Archives", {{0, "\x1F\x8B\x08"}}, 4 * kGiB, measureGzip});
    formats.push_back({"7z", "Archives", {{0, "7z\xBC\xAF\x27\x1C"}}, 16 * kGiB, measure7z});
    formats.push_back({"rar", "Archives", {{0, "Rar!\x1A\x07"}}, 16 * kGiB, measureRar});
    formats.push_back({"sqlite", "Documents", {{0, "SQLite format 3\0"sv}}, 16 * kGiB, measureSqlite});
    formats.push_back({"pdf", "Documents", {{0, kPdfHeader}}, 1 * kGiB, measurePdf});
    formats.push_back({"rtf", "Documents", {{0, "{\\rtf"}}, 256 * kMiB, measureRtf});
    formats.push_back({"elf", "Programs", {{0, "\x7F" "ELF"}}, 1 * kGiB, measureElf});
    formats.push_back({"exe", "Programs", {{0, "MZ"}}, 1 * kGiB, measurePe});
}

}  // namespace vantor::carve
