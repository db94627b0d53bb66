// Carving walks of the media formats (structure.h): RIFF (WAVE, AVI, WebP),
// ISO base media (MP4, QuickTime, 3GP, M4A, HEIF), Matroska and WebM, MPEG
// audio, FLAC and Ogg.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "carve/structure.h"

namespace vantor::carve {

namespace {

using namespace std::literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::size_t kChunkRead = 4096;  // the most SourceCursor::bytes gives at once

enum class Group { audio, video, pictures };

bool tagIs(SourceCursor& c, std::uint64_t at, std::string_view tag) {
    const auto b = c.bytes(at, tag.size());
    return std::equal(b.begin(), b.end(), tag.begin(),
                      [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); });
}

bool isPrintable(std::uint8_t x) { return x >= 0x20 && x <= 0x7E; }

// Four characters naming a chunk or a box: printable ASCII, spaces included.
bool isPrintableTag(SourceCursor& c, std::uint64_t at) {
    const auto b = c.bytes(at, 4);
    return std::all_of(b.begin(), b.end(), isPrintable);
}

// CRCs as FLAC and Ogg compute them: most significant bit first, starting
// from zero, no final xor.
template <typename T>
constexpr std::array<T, 256> crcTable(T polynomial) {
    constexpr int width = 8 * sizeof(T);
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T r = static_cast<T>(static_cast<T>(i) << (width - 8));
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<T>((r >> (width - 1)) ? (r << 1) ^ polynomial : r << 1);
        table[i] = r;
    }
    return table;
}
constexpr auto kCrc8 = crcTable<std::uint8_t>(0x07);
constexpr auto kCrc16 = crcTable<std::uint16_t>(0x8005);
constexpr auto kCrc32 = crcTable<std::uint32_t>(0x04C11DB7);

template <typename T>
T crcStep(const std::array<T, 256>& table, T crc, std::uint8_t byte) {
    constexpr int width = 8 * sizeof(T);
    return static_cast<T>((width > 8 ? crc << 8 : 0) ^ table[((crc >> (width - 8)) ^ byte) & 0xFF]);
}

// ---- RIFF: WAVE, AVI, WebP --------------------------------------------------

constexpr std::uint64_t kRiffHeader = 12;  // "RIFF", size, form type
constexpr std::uint64_t kChunkHeader = 8;  // id, size
constexpr std::uint64_t kRiffMaxSize = 8 + 0xFFFFFFFFull;
constexpr std::uint64_t kAviMaxSize = 64 * kGiB;
constexpr int kMaxAviExtensions = 4096;  // the "AVIX" extensions that follow the first RIFF of a large AVI

struct RiffForm {
    std::string_view type;
    std::string_view extension;
    std::string_view key;                     // a chunk, or a list's type, every whole file holds
    std::array<std::string_view, 3> openers;  // what the first chunk may be; none listed: anything
    bool bigEndian;                           // may start with "RIFX"
    bool goesOn;                              // large files go on in "AVIX" extensions
};
constexpr RiffForm kWave{"WAVE", "wav", "data", {}, true, false};
constexpr RiffForm kAvi{"AVI ", "avi", "movi", {"LIST"}, false, true};
constexpr RiffForm kWebp{"WEBP", "webp", {}, {"VP8 ", "VP8L", "VP8X"}, false, false};

bool opensRight(SourceCursor& c, std::uint64_t at, const RiffForm& form) {
    if (!isPrintableTag(c, at)) return false;
    if (form.openers[0].empty()) return true;
    return std::any_of(form.openers.begin(), form.openers.end(),
                       [&](std::string_view id) { return !id.empty() && tagIs(c, at, id); });
}

struct ChunkRun {
    std::uint64_t heldTo = 0;  // end of the last whole chunk, or the limit inside a chunk
    bool whole = false;        // the chunks fill the body to its end
    bool sawKey = false;
};

// How far the chunks between `from` and `end` hold: each a printable id and
// a size that stays inside the body, padded to an even length.
ChunkRun walkChunks(SourceCursor& c, std::uint64_t from, std::uint64_t end, bool big, std::string_view key) {
    ChunkRun run{from};
    for (std::uint64_t at = from;;) {
        if (at >= end) {
            run.whole = true;
            return run;
        }
        if (!c.holds(at, kChunkHeader)) {
            run.heldTo = c.limit();
            return run;
        }
        if (!isPrintableTag(c, at)) return run;
        const std::uint64_t size = big ? c.be32(at + 4) : c.le32(at + 4);
        const std::uint64_t dataEnd = at + kChunkHeader + size;
        if (dataEnd > end) return run;
        if (!key.empty() && (tagIs(c, at, key) || (tagIs(c, at, "LIST") && tagIs(c, at + kChunkHeader, key))))
            run.sawKey = true;
        if (!c.holds(at, dataEnd - at)) {
            run.heldTo = c.limit();
            return run;
        }
        at = dataEnd + (size & 1);
        run.heldTo = std::min(at, end);
    }
}

// A large AVI goes on in "RIFF" extensions of type "AVIX" after its first RIFF.
ChunkRun followAviExtensions(SourceCursor& c, std::uint64_t at) {
    for (int n = 0; n < kMaxAviExtensions; ++n) {
        if (!c.holds(at, kRiffHeader) || !tagIs(c, at, "RIFF") || !tagIs(c, at + 8, "AVIX")) break;
        const std::uint64_t end = at + 8 + c.le32(at + 4);
        const ChunkRun run = walkChunks(c, at + kRiffHeader, end, false, {});
        if (!run.whole) return run;
        at = end;
    }
    return {at, true, true};
}

Extent measureRiff(ByteSource& source, std::uint64_t start, std::uint64_t maxSize, const RiffForm& form) {
    SourceCursor c(source, start, maxSize);
    const bool big = form.bigEndian && tagIs(c, start, "RIFX");
    if (!(big || tagIs(c, start, "RIFF")) || !tagIs(c, start + 8, form.type)) return notAFile();
    const std::uint64_t first = start + kRiffHeader;
    const std::uint64_t end = start + 8 + (big ? c.be32(start + 4) : c.le32(start + 4));
    if (end < first + kChunkHeader || !c.holds(first, kChunkHeader) || !opensRight(c, first, form))
        return notAFile();
    ChunkRun run = walkChunks(c, first, end, big, form.key);
    if (run.heldTo == first) return notAFile();  // not even the first chunk fits the stated size
    if (!run.whole) return truncated(run.heldTo - start, form.extension);
    if (!run.sawKey && !form.key.empty()) return truncated(end - start, form.extension);
    if (form.goesOn) {
        run = followAviExtensions(c, end);
        if (!run.whole) return truncated(run.heldTo - start, form.extension);
        return complete(run.heldTo - start, form.extension);
    }
    return complete(end - start, form.extension);
}

Extent measureWave(ByteSource& s, std::uint64_t start, std::uint64_t max) { return measureRiff(s, start, max, kWave); }
Extent measureAvi(ByteSource& s, std::uint64_t start, std::uint64_t max) { return measureRiff(s, start, max, kAvi); }
Extent measureWebp(ByteSource& s, std::uint64_t start, std::uint64_t max) { return measureRiff(s, start, max, kWebp); }

// ---- ISO base media: MP4, QuickTime, 3GP, M4A, HEIF -------------------------

constexpr std::uint64_t kBoxHeader = 8;       // size, type
constexpr std::uint64_t kLargeBoxHeader = 16;  // size 1, type, 64-bit size
constexpr std::uint64_t kMinFtyp = 16;         // header, major brand, minor version
constexpr std::uint64_t kMaxFtyp = 1024;
constexpr int kMaxTopLevelBoxes = 1 << 20;
constexpr int kChildrenBeforeMovieHeader = 8;

struct Brand {
    std::string_view prefix;  // of the ftyp major brand
    std::string_view extension;
    Group group;
};
// What the ftyp major brand says the file is; brands not listed are MP4 video.
constexpr Brand kBrands[] = {
    {"qt  ", "mov", Group::video},       {"3gp", "3gp", Group::video},        {"3g2", "3g2", Group::video},
    {"M4A ", "m4a", Group::audio},       {"M4P ", "m4a", Group::audio},       {"M4B ", "m4b", Group::audio},
    {"heic", "heic", Group::pictures},   {"heix", "heic", Group::pictures},   {"heim", "heic", Group::pictures},
    {"heis", "heic", Group::pictures},   {"hevc", "heic", Group::pictures},   {"hevx", "heic", Group::pictures},
    {"mif1", "heic", Group::pictures},   {"msf1", "heic", Group::pictures},   {"avif", "avif", Group::pictures},
    {"avis", "avif", Group::pictures},   {"crx ", "cr3", Group::pictures},
};
constexpr Brand kOtherBrand{{}, "mp4", Group::video};

constexpr std::string_view kTopLevelBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                               "pdin", "moof", "mfra", "sidx", "ssix", "styp", "emsg", "prft",
                                               "pnot"};

// The brand of a well-formed ftyp box at `start`, or nullopt.
std::optional<Brand> fileTypeBrand(SourceCursor& c, std::uint64_t start) {
    const std::uint64_t size = c.be32(start);
    if (size < kMinFtyp || size > kMaxFtyp || size % 4 != 0 || !c.holds(start, size)) return std::nullopt;
    for (std::uint64_t at = start + kBoxHeader; at < start + size; at += 4) {
        const bool minorVersion = at == start + kBoxHeader + 4;
        if (!minorVersion && !isPrintableTag(c, at) && c.be32(at) != 0) return std::nullopt;
    }
    if (!isPrintableTag(c, start + kBoxHeader)) return std::nullopt;
    for (const Brand& b : kBrands)
        if (tagIs(c, start + kBoxHeader, b.prefix)) return b;
    return kOtherBrand;
}

// The size of a top-level box at `at`, when its type is one a file holds at
// its top level and its size covers at least its header. A size of 0 ("to
// the end of the file") looks the same as zeroed bytes: it ends the walk.
std::optional<std::uint64_t> topLevelBoxSize(SourceCursor& c, std::uint64_t at) {
    if (!c.holds(at, kBoxHeader)) return std::nullopt;
    if (std::none_of(std::begin(kTopLevelBoxes), std::end(kTopLevelBoxes),
                     [&](std::string_view type) { return tagIs(c, at + 4, type); }))
        return std::nullopt;
    const std::uint64_t size = c.be32(at);
    if (size != 1) return size >= kBoxHeader ? std::optional(size) : std::nullopt;
    const std::uint64_t large = c.be64(at + kBoxHeader);
    return c.holds(at, kLargeBoxHeader) && large >= kLargeBoxHeader ? std::optional(large) : std::nullopt;
}

// A movie box holds its header ("mvhd") among its first children; noise named "moov" does not.
bool holdsMovieHeader(SourceCursor& c, std::uint64_t moov, std::uint64_t size) {
    const std::uint64_t end = moov + size;
    std::uint64_t at = moov + (c.be32(moov) == 1 ? kLargeBoxHeader : kBoxHeader);
    for (int i = 0; i < kChildrenBeforeMovieHeader && at + kBoxHeader <= end && c.holds(at, kBoxHeader); ++i) {
        if (tagIs(c, at + 4, "mvhd")) return true;
        const std::uint64_t child = c.be32(at);
        if (child < kBoxHeader) return false;
        at += child;
    }
    return false;
}

// A HEIF meta box is a full box (version and flags) that opens with its handler.
bool holdsHandler(SourceCursor& c, std::uint64_t meta) { return tagIs(c, meta + kBoxHeader + 8, "hdlr"); }

Extent measureIsoMedia(ByteSource& source, std::uint64_t start, std::uint64_t maxSize, Group group) {
    SourceCursor c(source, start, maxSize);
    const bool typed = tagIs(c, start + 4, "ftyp");
    std::optional<Brand> brand = typed ? fileTypeBrand(c, start) : Brand{{}, "mov", Group::video};
    if (!brand || brand->group != group) return notAFile();
    bool moov = false, mdat = false, meta = false, cut = false;
    int boxes = 0;
    std::uint64_t at = start;
    for (; boxes < kMaxTopLevelBoxes && at < c.limit(); ++boxes) {
        const auto size = topLevelBoxSize(c, at);
        if (!size || (boxes > 0 && tagIs(c, at + 4, "ftyp"))) break;  // a second ftyp opens the next file
        if (tagIs(c, at + 4, "moov")) {
            if (moov || !holdsMovieHeader(c, at, *size)) break;
            moov = true;
        }
        mdat = mdat || tagIs(c, at + 4, "mdat");
        meta = meta || (tagIs(c, at + 4, "meta") && holdsHandler(c, at));
        if (*size > c.limit() - at) {
            cut = true;
            break;
        }
        at += *size;
    }
    // An ftyp alone, or QuickTime boxes without a movie, are not enough to call it a file.
    if (typed ? boxes < 2 && !cut : !moov) return notAFile();
    if (cut) return truncated(c.limit() - start, brand->extension);
    const bool whole = mdat && (group == Group::pictures ? meta || moov : moov);
    return whole ? complete(at - start, brand->extension) : truncated(at - start, brand->extension);
}

Extent measureIsoVideo(ByteSource& s, std::uint64_t start, std::uint64_t max) {
    return measureIsoMedia(s, start, max, Group::video);
}
Extent measureIsoAudio(ByteSource& s, std::uint64_t start, std::uint64_t max) {
    return measureIsoMedia(s, start, max, Group::audio);
}
Extent measureIsoPicture(ByteSource& s, std::uint64_t start, std::uint64_t max) {
    return measureIsoMedia(s, start, max, Group::pictures);
}

// ---- Matroska and WebM ------------------------------------------------------

constexpr std::uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr std::uint32_t kDocTypeId = 0x4282;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kTracksId = 0x1654AE6B;
constexpr std::uint32_t kClusterId = 0x1F43B675;
constexpr std::uint64_t kMaxEbmlHeader = 256;
constexpr int kMaxElements = 1 << 22;
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};  // a segment of unknown size
constexpr std::uint32_t kEbmlHeaderChildren[] = {0x4286, 0x42F7, 0x42F2, 0x42F3, kDocTypeId,
                                                 0x4287, 0x4285, 0xEC,   0xBF};
constexpr std::uint32_t kSegmentChildren[] = {0x114D9B74, 0x1549A966, kTracksId,  kClusterId, 0x1C53BB6B,
                                              0x1941A469, 0x1043A770, 0x1254C367, 0xEC,       0xBF};
constexpr std::uint32_t kClusterChildren[] = {0xE7, 0xA3, 0xA0, 0xA7, 0xAB, 0x5854, 0xAF, 0xEC, 0xBF};

template <std::size_t N>
bool isOneOf(std::uint32_t id, const std::uint32_t (&ids)[N]) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

struct Element {
    std::uint32_t id = 0;
    std::uint64_t dataAt = 0;
    std::uint64_t size = 0;
    bool unknownSize = false;  // a size of all ones: the element runs until something else begins
};

// An EBML variable-length number: the first byte's leading zeros tell its
// length. Ids keep their marker bit and take up to 4 bytes; sizes drop it.
std::optional<std::uint64_t> readVint(SourceCursor& c, std::uint64_t at, unsigned maxLength, bool keepMarker,
                                      unsigned& length, bool& allOnes) {
    const std::uint8_t first = c.u8(at);
    length = static_cast<unsigned>(std::countl_zero(first)) + 1;
    if (length > maxLength || !c.holds(at, length)) return std::nullopt;
    const std::uint8_t valueBits = static_cast<std::uint8_t>(0xFF >> length);
    std::uint64_t value = keepMarker ? first : first & valueBits;
    allOnes = (first & valueBits) == valueBits;
    const auto rest = c.bytes(at + 1, length - 1);
    for (std::uint8_t b : rest) {
        value = (value << 8) | b;
        allOnes = allOnes && b == 0xFF;
    }
    return value;
}

std::optional<Element> readElement(SourceCursor& c, std::uint64_t at) {
    unsigned idLength = 0, sizeLength = 0;
    bool ignored = false, allOnes = false;
    const auto id = readVint(c, at, 4, true, idLength, ignored);
    if (!id) return std::nullopt;
    const auto size = readVint(c, at + idLength, 8, false, sizeLength, allOnes);
    if (!size) return std::nullopt;
    return Element{static_cast<std::uint32_t>(*id), at + idLength + sizeLength, *size, allOnes};
}

// "mkv" or "webm" for a DocType naming Matroska or WebM (zero padding allowed).
std::optional<std::string_view> docTypeExtension(SourceCursor& c, const Element& e) {
    const auto value = c.bytes(e.dataAt, static_cast<std::size_t>(e.size));
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    const std::size_t length = std::min(text.find('\0'), text.size());
    if (text.find_first_not_of('\0', length) != std::string_view::npos) return std::nullopt;
    if (text.substr(0, length) == "matroska") return "mkv";
    if (text.substr(0, length) == "webm") return "webm";
    return std::nullopt;
}

// "mkv" or "webm" when the EBML header at `start` holds only header elements
// and names one of them as its DocType (zero padding allowed); `end` is
// where the header ends.
std::optional<std::string_view> matroskaKind(SourceCursor& c, std::uint64_t start, std::uint64_t& end) {
    const auto header = readElement(c, start);
    if (!header || header->id != kEbmlHeaderId || header->unknownSize || header->size > kMaxEbmlHeader)
        return std::nullopt;
    end = header->dataAt + header->size;
    std::optional<std::string_view> kind;
    for (std::uint64_t at = header->dataAt; at < end;) {
        const auto e = readElement(c, at);
        if (!e || e->unknownSize || !isOneOf(e->id, kEbmlHeaderChildren) || e->dataAt > end ||
            e->size > end - e->dataAt)
            return std::nullopt;
        if (e->id == kDocTypeId) kind = docTypeExtension(c, *e);
        at = e->dataAt + e->size;
    }
    return kind;
}

// Where a Cluster of unknown size ends: after its last child of the kinds a
// cluster holds. `cut` tells that a child runs past the limit.
std::uint64_t endOfUnsizedCluster(SourceCursor& c, std::uint64_t at, bool& cut) {
    for (int n = 0; n < kMaxElements; ++n) {
        const auto e = readElement(c, at);
        if (!e || e->unknownSize || !isOneOf(e->id, kClusterChildren)) break;
        if (e->dataAt > c.limit() || e->size > c.limit() - e->dataAt) {
            cut = true;
            return c.limit();
        }
        at = e->dataAt + e->size;
    }
    return at;
}

Extent measureMatroska(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    std::uint64_t headerEnd = 0;
    const auto kind = matroskaKind(c, start, headerEnd);
    if (!kind) return notAFile();
    const auto segment = readElement(c, headerEnd);
    if (!segment || segment->id != kSegmentId) return notAFile();
    const std::uint64_t end = segment->unknownSize ? kNoEnd : segment->dataAt + segment->size;
    bool tracks = false, clusters = false, cut = false;
    std::uint64_t at = segment->dataAt;
    for (int n = 0; n < kMaxElements && at < end && !cut; ++n) {
        const auto e = readElement(c, at);
        if (!e || !isOneOf(e->id, kSegmentChildren) || e->dataAt > end) break;
        std::uint64_t next = 0;
        if (e->unknownSize) {
            if (e->id != kClusterId) break;
            next = endOfUnsizedCluster(c, e->dataAt, cut);
        } else {
            if (e->size > end - e->dataAt) break;  // runs past its segment
            cut = e->size > c.limit() - e->dataAt;
            next = cut ? c.limit() : e->dataAt + e->size;
        }
        tracks = tracks || e->id == kTracksId;
        clusters = clusters || e->id == kClusterId;
        at = next;
    }
    if (at == segment->dataAt) return notAFile();  // not one element of a segment follows
    if (cut) return truncated(c.limit() - start, *kind);
    // A segment of unknown size was written live: it ends after its last element.
    const bool whole = segment->unknownSize ? tracks && clusters : at == end;
    return whole ? complete(at - start, *kind) : truncated(at - start, *kind);
}

// ---- MPEG audio: MP3 (and layers I and II) ----------------------------------

constexpr std::uint64_t kMpegAudioMaxSize = 2 * kGiB;
constexpr std::uint64_t kId3Header = 10;
constexpr std::uint64_t kId3v1Size = 128;
constexpr std::uint64_t kMaxZerosAfterTag = 4096;
constexpr std::uint32_t kMinFramesAlone = 4;  // a frame sync at a sector start is common in noise
constexpr std::uint32_t kMinFramesAfterTag = 1;
constexpr std::uint32_t kMaxFrames = 1u << 26;

// kbps by [MPEG-1 or not][layer I, II, III][index]
constexpr std::uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr std::uint32_t kMpeg1SampleRates[3] = {44100, 48000, 32000};  // halved for MPEG-2, quartered for 2.5

struct MpegFrame {
    unsigned version = 0;  // as coded: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;    // 1, 2 or 3
    unsigned rateIndex = 0;
    bool mono = false;
    std::uint32_t length = 0;
    bool sameStream(const MpegFrame& o) const {
        return version == o.version && layer == o.layer && rateIndex == o.rateIndex && mono == o.mono;
    }
};

std::optional<MpegFrame> mpegFrame(std::uint32_t h) {
    MpegFrame f;
    f.version = (h >> 19) & 3;
    const unsigned layerBits = (h >> 17) & 3, bitrateIndex = (h >> 12) & 15, padding = (h >> 9) & 1;
    f.rateIndex = (h >> 10) & 3;
    f.mono = ((h >> 6) & 3) == 3;
    if ((h >> 21) != 0x7FF || f.version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        f.rateIndex == 3 || (h & 3) == 2)
        return std::nullopt;
    f.layer = 4 - layerBits;
    const bool mpeg1 = f.version == 3;
    const std::uint32_t bitrate = 1000u * kBitrates[mpeg1 ? 0 : 1][f.layer - 1][bitrateIndex];
    const std::uint32_t rate = kMpeg1SampleRates[f.rateIndex] >> (mpeg1 ? 0 : f.version == 2 ? 1 : 2);
    if (f.layer == 1) f.length = (12 * bitrate / rate + padding) * 4;
    else f.length = ((f.layer == 3 && !mpeg1) ? 72 : 144) * bitrate / rate + padding;
    return f;
}

// The frame count a "Xing" or "Info" header in the first frame announces.
std::optional<std::uint32_t> announcedFrames(SourceCursor& c, std::uint64_t frame, const MpegFrame& f) {
    const bool mpeg1 = f.version == 3;
    const std::uint64_t sideInfo = mpeg1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const std::uint64_t at = frame + 4 + sideInfo;
    if (f.layer != 3 || !(tagIs(c, at, "Xing") || tagIs(c, at, "Info")) || !(c.be32(at + 4) & 1))
        return std::nullopt;
    return c.be32(at + 8);
}

// Where an ID3v2 tag ends: its version, flags and size (four 7-bit bytes)
// must be well-formed, and its first frame id made of capitals and digits
// (or be padding).
std::optional<std::uint64_t> id3v2End(SourceCursor& c, std::uint64_t at) {
    std::array<std::uint8_t, kId3Header> h{};
    const auto b = c.bytes(at, kId3Header);
    std::copy(b.begin(), b.end(), h.begin());
    const unsigned major = h[3], flags = h[5];
    constexpr std::uint8_t kKnownFlags[] = {0xC0, 0xE0, 0xF0};  // by version 2, 3, 4
    if (major < 2 || major > 4 || h[4] == 0xFF || (flags & ~kKnownFlags[major - 2])) return std::nullopt;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return std::nullopt;
    const std::uint64_t size = (std::uint64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    const bool extendedHeader = major > 2 && (flags & 0x40);
    if (!extendedHeader) {
        const auto id = c.bytes(at + kId3Header, major == 2 ? 3 : 4);
        const bool padding = std::all_of(id.begin(), id.end(), [](std::uint8_t x) { return x == 0; });
        const bool named = std::all_of(id.begin(), id.end(),
                                       [](std::uint8_t x) { return (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9'); });
        if (!padding && !named) return std::nullopt;
    }
    const bool footer = major == 4 && (flags & 0x10);
    return at + kId3Header + size + (footer ? kId3Header : 0);
}

// Past the zero bytes some taggers leave after a tag.
std::uint64_t skipZeros(SourceCursor& c, std::uint64_t at) {
    const auto b = c.bytes(at, static_cast<std::size_t>(std::min(kMaxZerosAfterTag, c.limit() - at)));
    const auto first = std::find_if(b.begin(), b.end(), [](std::uint8_t x) { return x != 0; });
    return at + static_cast<std::uint64_t>(first - b.begin());
}

Extent measureFlac(ByteSource& source, std::uint64_t start, std::uint64_t maxSize);

Extent measureMpegAudio(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    std::uint64_t at = start;
    const bool tagged = tagIs(c, start, "ID3");
    if (tagged) {
        const auto tagEnd = id3v2End(c, start);
        if (!tagEnd) return notAFile();
        if (*tagEnd >= c.limit()) return truncated(c.limit() - start);
        at = skipZeros(c, *tagEnd);
        if (tagIs(c, at, "fLaC")) {  // FLAC files sometimes carry an ID3v2 tag in front
            const Extent e = measureFlac(source, at, maxSize - (at - start));
            return e.verdict == Verdict::notAFile ? e : Extent{e.verdict, e.length + (at - start), e.extension};
        }
    }
    MpegFrame first;
    std::optional<std::uint32_t> announced;
    std::uint32_t frames = 0;
    bool cut = false;
    for (; frames < kMaxFrames && c.holds(at, 4); ++frames) {
        const auto f = mpegFrame(c.be32(at));
        if (!f || (frames > 0 && !f->sameStream(first))) break;
        if (!c.holds(at, f->length)) {
            cut = true;
            break;
        }
        if (frames == 0) {
            first = *f;
            announced = announcedFrames(c, at, first);
        }
        at += f->length;
    }
    const std::string_view extension = first.layer == 3 ? "mp3" : first.layer == 2 ? "mp2" : "mp1";
    if (frames < (tagged ? kMinFramesAfterTag : kMinFramesAlone))
        return tagged && cut ? truncated(at - start, "mp3") : notAFile();
    // The announced count leaves out the frame that announces it.
    if (cut || (announced && frames <= *announced)) return truncated(at - start, extension);
    if (c.holds(at, kId3v1Size) && tagIs(c, at, "TAG")) at += kId3v1Size;
    return complete(at - start, extension);
}

// ---- FLAC -------------------------------------------------------------------

constexpr std::uint64_t kFlacMaxSize = 8 * kGiB;
constexpr std::uint64_t kFlacMarker = 4;  // "fLaC"
constexpr std::uint64_t kBlockHeader = 4;
constexpr std::uint32_t kStreamInfoLength = 34;
constexpr unsigned kLastBlockType = 6;  // PICTURE; higher numbers are reserved
constexpr int kMaxMetadataBlocks = 1024;
constexpr std::size_t kMaxFrameHeader = 16;
constexpr std::uint64_t kFrameFooter = 2;  // CRC-16
constexpr std::uint32_t kMaxFlacFrames = 1u << 28;

struct StreamInfo {
    std::uint32_t maxBlock = 0;
    std::uint64_t maxFrame = 0;      // bytes; bounded by raw samples when the encoder did not know
    std::uint64_t totalSamples = 0;  // 0 when the encoder did not know
};

std::optional<StreamInfo> readStreamInfo(SourceCursor& c, std::uint64_t block) {
    if ((c.u8(block) & 0x7F) != 0 || (c.be32(block) & 0xFFFFFF) != kStreamInfoLength) return std::nullopt;
    const std::uint64_t at = block + kBlockHeader;
    const std::uint32_t minBlock = c.be16(at), maxBlock = c.be16(at + 2);
    const std::uint64_t minFrame = c.be32(at + 4) >> 8, maxFrame = c.be32(at + 7) >> 8;
    const std::uint64_t packed = c.be64(at + 10);
    const std::uint64_t sampleRate = packed >> 44, bits = ((packed >> 36) & 31) + 1;
    if (minBlock < 16 || maxBlock < minBlock || sampleRate == 0 || sampleRate > 655350 || bits < 4 ||
        (minFrame && maxFrame && minFrame > maxFrame))
        return std::nullopt;
    const std::uint64_t channels = ((packed >> 41) & 7) + 1;
    // Without the largest frame's size, bound a frame by raw samples (one more bit for a side channel).
    const std::uint64_t rawFrame = kMaxFrameHeader + channels * (2 + maxBlock * (bits + 1) / 8) + kFrameFooter;
    return StreamInfo{maxBlock, maxFrame ? maxFrame : rawFrame, packed & ((std::uint64_t{1} << 36) - 1)};
}

struct FlacFrame {
    bool variable = false;    // numbered by sample rather than by frame
    std::uint64_t number = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t headerLength = 0;
};

// The frame header at `at`: sync, no reserved codes, a UTF-8-like coded
// number and a CRC-8 that matches.
std::optional<FlacFrame> flacFrameHeader(SourceCursor& c, std::uint64_t at, const StreamInfo& info) {
    std::array<std::uint8_t, kMaxFrameHeader> h{};
    const auto b = c.bytes(at, kMaxFrameHeader);
    std::copy(b.begin(), b.end(), h.begin());
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return std::nullopt;
    const unsigned sizeCode = h[2] >> 4, rateCode = h[2] & 15, channels = h[3] >> 4, sampleBits = (h[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channels > 10 || sampleBits == 3 || (h[3] & 1)) return std::nullopt;
    FlacFrame f;
    f.variable = h[1] & 1;
    const int ones = std::countl_one(h[4]);
    if (ones == 1 || ones == 8 || ones > (f.variable ? 7 : 6)) return std::nullopt;
    const std::size_t extra = ones ? static_cast<std::size_t>(ones - 1) : 0;
    f.number = h[4] & (0xFF >> (ones + 1));
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((h[4 + i] & 0xC0) != 0x80) return std::nullopt;
        f.number = (f.number << 6) | (h[4 + i] & 0x3F);
    }
    std::size_t pos = 5 + extra;
    if (sizeCode == 1) f.blockSize = 192;
    else if (sizeCode <= 5) f.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode == 6) f.blockSize = h[pos++] + 1u;
    else if (sizeCode == 7) {
        f.blockSize = ((h[pos] << 8) | h[pos + 1]) + 1u;
        pos += 2;
    } else f.blockSize = 256u << (sizeCode - 8);
    pos += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < pos; ++i) crc = crcStep(kCrc8, crc, h[i]);
    if (crc != h[pos] || !c.holds(at, pos + 1) || f.blockSize > info.maxBlock) return std::nullopt;
    f.headerLength = pos + 1;
    return f;
}

struct FrameEnds {
    std::optional<std::uint64_t> followed;   // the footer matches and the next frame's header follows
    std::optional<std::uint64_t> firstMatch;  // the first place the footer matches
};

// Where the frame at `at` may end: places where the CRC-16 of the bytes
// since `at`, footer included, comes to zero. A frame with a successor
// (`next`, its number) ends where that successor's header follows.
FrameEnds flacFrameEnds(SourceCursor& c, std::uint64_t at, const FlacFrame& f, const StreamInfo& info,
                        std::optional<std::uint64_t> next) {
    FrameEnds ends;
    const std::uint64_t earliest = at + f.headerLength + 1 + kFrameFooter;
    const std::uint64_t stop = at + std::min(info.maxFrame, c.limit() - at);
    std::array<std::uint8_t, kChunkRead> chunk{};
    std::uint16_t crc = 0;
    for (std::uint64_t pos = at; pos < stop;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRead, stop - pos));
        const auto b = c.bytes(pos, n);
        std::copy(b.begin(), b.end(), chunk.begin());
        for (std::size_t i = 0; i < n; ++i) {
            crc = crcStep(kCrc16, crc, chunk[i]);
            const std::uint64_t end = pos + i + 1;
            if (crc != 0 || end < earliest) continue;
            if (!ends.firstMatch) ends.firstMatch = end;
            if (!next) return ends;
            const auto following = flacFrameHeader(c, end, info);
            if (following && following->variable == f.variable && following->number == *next) {
                ends.followed = end;
                return ends;
            }
        }
        pos += n;
    }
    return ends;
}

// From the "fLaC" marker at `start` (measureMpegAudio also comes here when
// an ID3v2 tag comes first).
Extent measureFlac(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    if (!tagIs(c, start, "fLaC")) return notAFile();
    const auto info = readStreamInfo(c, start + kFlacMarker);
    if (!info) return notAFile();
    std::uint64_t at = start + kFlacMarker;
    for (int n = 0;; ++n) {
        const unsigned header = c.u8(at), type = header & 0x7F;
        const std::uint64_t next = at + kBlockHeader + (c.be32(at) & 0xFFFFFF);
        if (n == kMaxMetadataBlocks || (n > 0) != (type != 0) || type > kLastBlockType)
            return truncated(at - start, "flac");
        if (!c.holds(at, next - at)) return truncated(c.limit() - start, "flac");
        at = next;
        if (header & 0x80) break;
    }
    std::uint64_t expected = 0, fixedBlock = 0, largest = 0;
    for (std::uint32_t frames = 0; frames < kMaxFlacFrames; ++frames) {
        const auto f = flacFrameHeader(c, at, *info);
        if (!f || f->number != expected) break;
        if (frames == 0) fixedBlock = f->blockSize;
        const std::uint64_t samplesBefore = f->variable ? f->number : f->number * fixedBlock;
        const bool last = info->totalSamples && samplesBefore + f->blockSize >= info->totalSamples;
        expected = f->variable ? f->number + f->blockSize : f->number + 1;
        const FrameEnds ends = flacFrameEnds(c, at, *f, *info, last ? std::nullopt : std::optional(expected));
        if (last && ends.firstMatch) return complete(*ends.firstMatch - start, "flac");
        // Without a sample count, the stream ends after the frame that nothing
        // follows; one larger than all before it more likely met a chance match in noise.
        if (!ends.followed && !info->totalSamples && ends.firstMatch &&
            (frames == 0 || *ends.firstMatch - at <= largest))
            return complete(*ends.firstMatch - start, "flac");
        // A footer that matches with nothing after it may be chance in noise: the stream holds to here.
        if (!ends.followed) break;
        largest = std::max(largest, *ends.followed - at);
        at = *ends.followed;
    }
    return truncated(at - start, "flac");
}

// ---- Ogg --------------------------------------------------------------------

constexpr std::uint64_t kOggPageHeader = 27;
constexpr std::uint64_t kOggCrcAt = 22;
constexpr std::uint8_t kFirstPage = 2, kLastPage = 4, kPageFlags = 7;
constexpr std::size_t kMaxOggStreams = 32;
constexpr std::uint32_t kMaxOggPages = 1u << 26;

struct OggPage {
    std::uint64_t length = 0;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
};

std::uint32_t oggCrc(SourceCursor& c, std::uint64_t at, std::uint64_t length) {
    std::uint32_t crc = 0;
    for (std::uint64_t pos = at; pos < at + length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRead, at + length - pos));
        const auto b = c.bytes(pos, n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool crcField = pos + i >= at + kOggCrcAt && pos + i < at + kOggCrcAt + 4;
            crc = crcStep(kCrc32, crc, crcField ? std::uint8_t{0} : b[i]);
        }
        pos += n;
    }
    return crc;
}

// The page at `at` when its header is well-formed, the source holds all of
// it and its CRC matches.
std::optional<OggPage> oggPage(SourceCursor& c, std::uint64_t at) {
    if (!c.holds(at, kOggPageHeader) || !tagIs(c, at, "OggS") || c.u8(at + 4) != 0) return std::nullopt;
    OggPage p{0, c.u8(at + 5), c.le32(at + 14), c.le32(at + 18)};
    const std::size_t segments = c.u8(at + 26);
    if ((p.flags & ~kPageFlags) || !c.holds(at, kOggPageHeader + segments)) return std::nullopt;
    const auto lacing = c.bytes(at + kOggPageHeader, segments);
    p.length = kOggPageHeader + segments;
    for (std::uint8_t l : lacing) p.length += l;
    if (!c.holds(at, p.length) || oggCrc(c, at, p.length) != c.le32(at + kOggCrcAt)) return std::nullopt;
    return p;
}

// What the first packet of a stream's first page says it carries.
std::string_view oggCodec(SourceCursor& c, std::uint64_t page) {
    const std::uint64_t packet = page + kOggPageHeader + c.u8(page + 26);
    if (tagIs(c, packet, "OpusHead")) return "opus";
    if (tagIs(c, packet, "\x7F" "FLAC")) return "oga";
    if (tagIs(c, packet, "\x80theora") || tagIs(c, packet, "BBCD")) return "ogv";
    return "ogg";
}

struct OggStream {
    std::uint32_t serial = 0;
    std::uint32_t nextSequence = 0;
    bool ended = false;
};

// Pages from `start` on: every stream's opening page comes before any other
// page, then each stream's pages follow in sequence until every stream has closed.
Extent measureOgg(ByteSource& source, std::uint64_t start, std::uint64_t maxSize, Group group) {
    SourceCursor c(source, start, maxSize);
    const auto opening = oggPage(c, start);
    if (!opening || !(opening->flags & kFirstPage) || opening->sequence != 0) return notAFile();
    std::string_view extension = oggCodec(c, start);
    std::array<OggStream, kMaxOggStreams> streams{};
    std::size_t count = 0, open = 0;
    bool pastOpenings = false;
    std::uint64_t at = start;
    for (std::uint32_t pages = 0; pages < kMaxOggPages; ++pages) {
        const auto page = oggPage(c, at);
        if (!page) break;
        const bool opens = page->flags & kFirstPage;
        auto s = std::find_if(streams.begin(), streams.begin() + static_cast<std::ptrdiff_t>(count),
                              [&](const OggStream& o) { return o.serial == page->serial; });
        if (s == streams.begin() + static_cast<std::ptrdiff_t>(count)) {
            if (!opens || pastOpenings || count == kMaxOggStreams) break;
            if (oggCodec(c, at) == "ogv") extension = "ogv";
            *s = {page->serial, page->sequence, false};
            ++count;
            ++open;
        } else if (s->ended || opens || page->sequence != s->nextSequence) {
            break;
        }
        // Every stream has opened by now: whether there is video is known.
        if (!opens && !pastOpenings && (extension == "ogv") != (group == Group::video)) return notAFile();
        pastOpenings = pastOpenings || !opens;
        s->nextSequence = page->sequence + 1;
        at += page->length;
        if (page->flags & kLastPage) {
            s->ended = true;
            if (--open == 0) break;
        }
    }
    if ((extension == "ogv") != (group == Group::video)) return notAFile();
    return open == 0 ? complete(at - start, extension) : truncated(at - start, extension);
}

Extent measureOggAudio(ByteSource& s, std::uint64_t start, std::uint64_t max) {
    return measureOgg(s, start, max, Group::audio);
}
Extent measureOggVideo(ByteSource& s, std::uint64_t start, std::uint64_t max) {
    return measureOgg(s, start, max, Group::video);
}

}  // namespace

void addMediaFormats(std::vector<BuiltinFormat>& formats) {
    const std::vector<Magic> riff = {{0, "RIFF"}, {0, "RIFX"}};
    const std::vector<Magic> ftyp = {{4, "ftyp"}};
    // Frame syncs of MPEG audio layers III, II and I (with and without CRC).
    std::vector<Magic> mpeg = {{0, "ID3"}};
    for (std::string_view sync : {"\xFF\xE2"sv, "\xFF\xE3"sv, "\xFF\xF2"sv, "\xFF\xF3"sv, "\xFF\xF4"sv, "\xFF\xF5"sv,
                                  "\xFF\xF6"sv, "\xFF\xF7"sv, "\xFF\xFA"sv, "\xFF\xFB"sv, "\xFF\xFC"sv, "\xFF\xFD"sv,
                                  "\xFF\xFE"sv, "\xFF\xFF"sv})
        mpeg.push_back({0, sync});
    formats.push_back({"wav", "Audio", riff, kRiffMaxSize, measureWave});
    formats.push_back({"avi", "Video", riff, kAviMaxSize, measureAvi});
    formats.push_back({"webp", "Pictures", {{0, "RIFF"}}, kRiffMaxSize, measureWebp});
    // QuickTime files from before ftyp boxes open with their movie or data.
    formats.push_back(
        {"mp4", "Video", {{4, "ftyp"}, {4, "moov"}, {4, "mdat"}, {4, "wide"}}, 64 * kGiB, measureIsoVideo});
    formats.push_back({"m4a", "Audio", ftyp, 4 * kGiB, measureIsoAudio});
    formats.push_back({"heic", "Pictures", ftyp, 256 * kMiB, measureIsoPicture});
    formats.push_back({"mkv", "Video", {{0, "\x1A\x45\xDF\xA3"}}, 64 * kGiB, measureMatroska});
    formats.push_back({"mp3", "Audio", mpeg, kMpegAudioMaxSize, measureMpegAudio});
    formats.push_back({"flac", "Audio", {{0, "fLaC"}}, kFlacMaxSize, measureFlac});
    formats.push_back({"ogg", "Audio", {{0, "OggS"}}, 4 * kGiB, measureOggAudio});
    formats.push_back({"ogv", "Video", {{0, "OggS"}}, 64 * kGiB, measureOggVideo});
}

}  // namespace vantor::carve
