// Carving walks of the pictures formats (structure.h): JPEG, PNG, GIF, BMP,
// TIFF with the camera raw files built on it, and Photoshop's PSD/PSB.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <string_view>

#include "carve/structure.h"

namespace vantor::carve {

namespace {

constexpr std::string_view kPictures = "Pictures";
constexpr std::uint64_t kMiB = 1024 * 1024;

bool bytesAre(SourceCursor& c, std::uint64_t at, std::string_view expected) {
    const auto b = c.bytes(at, expected.size());
    const auto same = [](char e, std::uint8_t x) { return static_cast<std::uint8_t>(e) == x; };
    return c.holds(at, expected.size()) && std::equal(expected.begin(), expected.end(), b.begin(), same);
}

// ---------------------------------------------------------------- JPEG
// A JPEG is a chain of markers (0xFF and a code); most carry a 2-byte length
// that counts itself. A scan's entropy-coded data follows its SOS segment and
// runs to the next marker that is not a restart; 0xFF inside the data is
// written as FF 00.

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStuffed = 0x00;
constexpr std::uint8_t kSof0 = 0xC0, kSof15 = 0xCF, kDht = 0xC4, kJpgReserved = 0xC8, kDac = 0xCC;
constexpr std::uint8_t kRst0 = 0xD0, kRst7 = 0xD7, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD;
constexpr std::uint8_t kApp0 = 0xE0, kApp15 = 0xEF, kCom = 0xFE;
constexpr int kMaxJpegSegments = 65536;
constexpr int kMaxFrameComponents = 4;

bool isFrameMarker(std::uint8_t m) { return m >= kSof0 && m <= kSof15 && m != kDht && m != kJpgReserved && m != kDac; }
bool isLosslessFrame(std::uint8_t m) { return (m & 0x03) == 0x03; }  // SOF3, SOF7, SOF11, SOF15

struct JpegWalk {
    SourceCursor& c;
    std::uint64_t pos;  // at the 0xFF of the next marker
    std::uint8_t frameMarker = 0;  // 0 until a frame header was read
    int components = 0;
    std::array<std::uint8_t, kMaxFrameComponents> componentIds{};
    bool scanned = false;
    std::uint16_t restartInterval = 0;
};

// Before the frame header anything that breaks means the bytes were never a
// picture; after it, a picture that lost its tail.
Extent jpegBreaks(const JpegWalk& w) {
    return w.frameMarker ? truncated(w.pos - w.c.start()) : notAFile();
}

// Whether the tables fill the segment exactly, each with a known precision and slot.
bool plausibleQuantTables(SourceCursor& c, std::uint64_t at, std::uint64_t end) {
    while (at < end) {
        const std::uint8_t pq = c.u8(at) >> 4, tq = c.u8(at) & 0x0F;
        if (pq > 1 || tq > 3) return false;
        at += 1 + 64 * (pq + 1u);
    }
    return at == end;
}

// Whether the tables fill the segment exactly and their code counts can be
// codes at all (no length holds more codes than the shorter ones leave).
bool plausibleHuffmanTables(SourceCursor& c, std::uint64_t at, std::uint64_t end) {
    while (at < end) {
        const std::uint8_t tc = c.u8(at) >> 4, th = c.u8(at) & 0x0F;
        if (tc > 1 || th > 3) return false;
        const auto counts = c.bytes(at + 1, 16);
        std::uint32_t codes = 0, symbols = 0;
        for (int bits = 1; bits <= 16; ++bits) {
            codes += counts[static_cast<std::size_t>(bits - 1)];
            symbols += counts[static_cast<std::size_t>(bits - 1)];
            if (codes > (1u << bits)) return false;
            codes <<= 1;
        }
        if (symbols == 0 || symbols > 256) return false;
        at += 17 + symbols;
    }
    return at == end;
}

bool readFrameHeader(JpegWalk& w, std::uint8_t marker, std::uint64_t at, std::uint64_t length) {
    SourceCursor& c = w.c;
    const std::uint8_t precision = c.u8(at);
    const std::uint16_t width = c.be16(at + 3);
    const int count = c.u8(at + 5);
    const bool precisionOk = isLosslessFrame(marker) ? precision >= 2 && precision <= 16
                                                     : precision == 8 || precision == 12;
    if (!precisionOk || width == 0 || count < 1 || count > kMaxFrameComponents || length != 6 + 3u * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t comp = at + 6 + 3u * i;
        const std::uint8_t h = c.u8(comp + 1) >> 4, v = c.u8(comp + 1) & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4 || c.u8(comp + 2) > 3) return false;
        w.componentIds[static_cast<std::size_t>(i)] = c.u8(comp);
    }
    w.frameMarker = marker;
    w.components = count;
    return true;
}

bool plausibleScanHeader(JpegWalk& w, std::uint64_t at, std::uint64_t length) {
    SourceCursor& c = w.c;
    const int count = c.u8(at);
    if (count < 1 || count > w.components || length != 4 + 2u * count) return false;
    const auto ids = std::span(w.componentIds).first(static_cast<std::size_t>(w.components));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t id = c.u8(at + 1 + 2u * i), tables = c.u8(at + 2 + 2u * i);
        if (std::find(ids.begin(), ids.end(), id) == ids.end() || (tables >> 4) > 3 || (tables & 0x0F) > 3)
            return false;
    }
    const std::uint64_t tail = at + 1 + 2u * count;
    return c.u8(tail) <= 63 && c.u8(tail + 1) <= 63 && (c.u8(tail + 2) >> 4) <= 13;
}

// Which markers may come next: tables, APPn and the frame before the first
// scan; after one, only tables, more scans and the end.
bool markerFitsHere(const JpegWalk& w, std::uint8_t m) {
    const bool tables = m == kDqt || m == kDht || m == kDri || m == kDac || m == kCom;
    if (w.scanned) return tables || m == kDnl || m == kSos || m == kEoi;
    if (!w.frameMarker) return tables || isFrameMarker(m) || (m >= kApp0 && m <= kApp15);
    return tables || m == kSos || (m >= kApp0 && m <= kApp15);
}

// Whether the segment's content is what its marker promises.
bool plausibleSegment(JpegWalk& w, std::uint8_t m, std::uint64_t at, std::uint64_t length) {
    if (m == kDqt) return plausibleQuantTables(w.c, at, at + length);
    if (m == kDht) return plausibleHuffmanTables(w.c, at, at + length);
    if (isFrameMarker(m)) return readFrameHeader(w, m, at, length);
    if (m == kSos) return plausibleScanHeader(w, at, length);
    if (m == kDri) {
        w.restartInterval = w.c.be16(at);
        return length == 2;
    }
    if (m == kDnl) return length == 2;
    return true;  // APPn, COM, DAC: their content is free
}

// Where the entropy-coded data from `at` stops: at the first marker that is
// not a restart, or at a restart that is out of turn (or with no interval
// declared), or at the limit. Restarts count D0..D7 over and over.
std::uint64_t entropyDataEnd(JpegWalk& w, std::uint64_t at, bool& restartOutOfTurn) {
    SourceCursor& c = w.c;
    int nextRestart = 0;
    restartOutOfTurn = false;
    while (const auto ff = c.find(at, std::string_view("\xFF", 1))) {
        if (!c.holds(*ff, 2)) return c.limit();
        const std::uint8_t b = c.u8(*ff + 1);
        if (b == kStuffed || b == kMarker) {  // stuffing, or fill before a marker
            at = *ff + (b == kStuffed ? 2 : 1);
        } else if (b >= kRst0 && b <= kRst7) {
            if (w.restartInterval == 0 || b != kRst0 + nextRestart) {
                restartOutOfTurn = true;
                return *ff;
            }
            nextRestart = (nextRestart + 1) % 8;
            at = *ff + 2;
        } else {
            return *ff;
        }
    }
    return c.limit();
}

Extent measureJpeg(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    JpegWalk w{c, start + 2};
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        while (c.holds(w.pos, 2) && c.u8(w.pos) == kMarker && c.u8(w.pos + 1) == kMarker) ++w.pos;  // fill
        if (!c.holds(w.pos, 2)) return w.pos > start + 2 ? truncated(w.pos - start) : notAFile();
        const std::uint8_t m = c.u8(w.pos + 1);
        if (c.u8(w.pos) != kMarker || !markerFitsHere(w, m)) return jpegBreaks(w);
        if (m == kEoi) return w.scanned ? complete(w.pos + 2 - start) : jpegBreaks(w);
        const std::uint16_t length = c.be16(w.pos + 2);
        if (length < 2) return jpegBreaks(w);
        if (!c.holds(w.pos, 2u + length)) return w.pos > start + 2 ? truncated(w.pos - start) : notAFile();
        if (!plausibleSegment(w, m, w.pos + 4, length - 2u)) return jpegBreaks(w);
        w.pos += 2u + length;
        if (m != kSos) continue;
        w.scanned = true;
        bool restartOutOfTurn = false;
        w.pos = entropyDataEnd(w, w.pos, restartOutOfTurn);
        if (restartOutOfTurn || w.pos == c.limit()) return truncated(w.pos - start);
    }
    return truncated(w.pos - start);
}

// ---------------------------------------------------------------- PNG
// The signature, an IHDR chunk, then chunks of length, type, data and a
// CRC-32 of type and data, up to IEND.

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};
constexpr std::uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44;
constexpr std::uint32_t kIhdrLength = 13;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::uint64_t kChunkOverhead = 12;  // length, type, CRC

bool isChunkType(std::uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint8_t b = static_cast<std::uint8_t>(type >> shift);
        if (!((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) return false;
    }
    return true;
}

// Bit depths each colour type allows, as a mask of 1 << depth.
bool plausibleImageHeader(SourceCursor& c, std::uint64_t at) {
    constexpr std::uint32_t k1 = 1u << 1, k2 = 1u << 2, k4 = 1u << 4, k8 = 1u << 8, k16 = 1u << 16;
    const std::uint32_t width = c.be32(at), height = c.be32(at + 4);
    const std::uint8_t depth = c.u8(at + 8), colour = c.u8(at + 9);
    std::uint32_t depths = 0;
    if (colour == 0) depths = k1 | k2 | k4 | k8 | k16;
    if (colour == 3) depths = k1 | k2 | k4 | k8;
    if (colour == 2 || colour == 4 || colour == 6) depths = k8 | k16;
    return width >= 1 && width <= kMaxChunkLength && height >= 1 && height <= kMaxChunkLength && depth <= 16 &&
           (depths & (1u << depth)) && c.u8(at + 10) == 0 && c.u8(at + 11) == 0 && c.u8(at + 12) <= 1;
}

enum class Chunk { good, badType, badCrc, cut };

Chunk checkChunk(SourceCursor& c, std::uint64_t at) {
    const std::uint32_t length = c.be32(at);
    if (length > kMaxChunkLength || !isChunkType(c.be32(at + 4))) return Chunk::badType;
    if (!c.holds(at, kChunkOverhead + length)) return Chunk::cut;
    return crc32Over(c, at + 4, 4u + length) == c.be32(at + 8 + length) ? Chunk::good : Chunk::badCrc;
}

Extent measurePng(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const std::uint64_t ihdr = start + kPngSignature.size();
    if (!bytesAre(c, start, kPngSignature) || c.be32(ihdr) != kIhdrLength || c.be32(ihdr + 4) != kIhdr ||
        checkChunk(c, ihdr) != Chunk::good || !plausibleImageHeader(c, ihdr + 8))
        return notAFile();
    // A header anyone could write is not enough: the chunk after it must at
    // least look like one. Past that, a chunk that breaks ends what holds.
    bool sawImageData = false;
    for (std::uint64_t at = ihdr + kChunkOverhead + kIhdrLength;;) {  // each turn moves 12 bytes or more
        const Chunk check = checkChunk(c, at);
        if (check == Chunk::badType && at == ihdr + kChunkOverhead + kIhdrLength) return notAFile();
        if (check != Chunk::good) return truncated(at - start);
        const std::uint32_t length = c.be32(at), type = c.be32(at + 4);
        if (type == kIend)
            return length == 0 && sawImageData ? complete(at + kChunkOverhead - start) : truncated(at - start);
        sawImageData = sawImageData || type == kIdat;
        at += kChunkOverhead + length;
    }
}

// ---------------------------------------------------------------- GIF
// A header and logical screen, an optional colour table, then blocks: image
// descriptors and extensions, each followed by data sub-blocks (a length
// byte and that many bytes, until a zero length), and the trailer.

constexpr std::uint64_t kGifHeader = 13;
constexpr std::uint64_t kImageDescriptor = 10;
constexpr std::uint8_t kImageSeparator = 0x2C, kExtension = 0x21, kTrailer = 0x3B;
constexpr std::uint8_t kPlainText = 0x01, kGraphicControl = 0xF9, kCommentLabel = 0xFE, kApplication = 0xFF;
constexpr std::uint8_t kHasColourTable = 0x80;
constexpr std::uint8_t kMaxLzwCodeSize = 11;

std::uint64_t colourTableBytes(std::uint8_t flags) {
    return (flags & kHasColourTable) ? 3u << ((flags & 0x07) + 1) : 0;
}

enum class Block { good, bad, cut };

// Moves `at` past a run of data sub-blocks and its zero terminator.
Block skipSubBlocks(SourceCursor& c, std::uint64_t& at) {
    while (c.holds(at, 1)) {  // each turn moves at least a byte
        const std::uint8_t n = c.u8(at);
        if (n == 0) {
            ++at;
            return Block::good;
        }
        if (!c.holds(at, 1u + n)) return Block::cut;
        at += 1u + n;
    }
    return Block::cut;
}

Block skipExtension(SourceCursor& c, std::uint64_t& at) {
    if (!c.holds(at, 3)) return Block::cut;
    const std::uint8_t label = c.u8(at + 1), firstBlock = c.u8(at + 2);
    const bool known = (label == kGraphicControl && firstBlock == 4) || (label == kPlainText && firstBlock == 12) ||
                       (label == kApplication && firstBlock == 11) || label == kCommentLabel;
    if (!known) return Block::bad;
    at += 2;
    return skipSubBlocks(c, at);
}

Block skipImage(SourceCursor& c, std::uint64_t& at) {
    if (!c.holds(at, kImageDescriptor + 1)) return Block::cut;
    const std::uint16_t width = c.le16(at + 5), height = c.le16(at + 7);
    const std::uint64_t codeSizeAt = at + kImageDescriptor + colourTableBytes(c.u8(at + 9));
    if (width == 0 || height == 0) return Block::bad;
    if (!c.holds(codeSizeAt, 1)) return Block::cut;
    const std::uint8_t codeSize = c.u8(codeSizeAt);
    if (codeSize < 1 || codeSize > kMaxLzwCodeSize) return Block::bad;
    at = codeSizeAt + 1;
    return skipSubBlocks(c, at);
}

Extent measureGif(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    if ((!bytesAre(c, start, "GIF87a") && !bytesAre(c, start, "GIF89a")) || !c.holds(start, kGifHeader))
        return notAFile();
    const std::uint64_t firstBlock = start + kGifHeader + colourTableBytes(c.u8(start + 10));
    bool sawImage = false;
    for (std::uint64_t at = firstBlock;;) {  // each block moves at least a byte
        if (!c.holds(at, 1)) return truncated(c.limit() - start);
        const std::uint8_t introducer = c.u8(at);
        if (introducer == kTrailer && sawImage) return complete(at + 1 - start);
        std::uint64_t next = at;
        Block block = Block::bad;
        if (introducer == kImageSeparator) block = skipImage(c, next);
        if (introducer == kExtension) block = skipExtension(c, next);
        // Noise right after the screen and colour table: only a header was written.
        if (block == Block::bad) return at == firstBlock ? notAFile() : truncated(at - start);
        if (block == Block::cut) return truncated(c.limit() - start);
        sawImage = sawImage || introducer == kImageSeparator;
        at = next;
    }
}

// ---------------------------------------------------------------- BMP
// A 14-byte file header (with the file's size) and a DIB header whose size
// says which of its versions it is.

constexpr std::uint32_t kBmpFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;  // OS/2 1.x: 16-bit width and height
constexpr std::array<std::uint32_t, 7> kDibSizes{12, 40, 52, 56, 64, 108, 124};
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

bool isBmpDepth(std::uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

Extent measureBmp(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const std::uint32_t fileSize = c.le32(start + 2), dataOffset = c.le32(start + 10), dib = c.le32(start + 14);
    if (c.le32(start + 6) != 0 || std::find(kDibSizes.begin(), kDibSizes.end(), dib) == kDibSizes.end() ||
        dataOffset < kBmpFileHeader + dib || dataOffset > fileSize)
        return notAFile();
    const bool core = dib == kCoreHeader;
    const std::uint64_t width = core ? c.le16(start + 18) : c.le32(start + 18);
    const std::int32_t signedHeight = core ? c.le16(start + 20) : static_cast<std::int32_t>(c.le32(start + 22));
    const std::uint16_t planes = core ? c.le16(start + 22) : c.le16(start + 26);
    const std::uint16_t bits = core ? c.le16(start + 24) : c.le16(start + 28);
    const std::uint32_t compression = core ? kBiRgb : c.le32(start + 30);
    const std::uint64_t height = static_cast<std::uint64_t>(std::abs(std::int64_t{signedHeight}));
    const bool rleDepthOk = (compression != kBiRle8 || bits == 8) && (compression != kBiRle4 || bits == 4);
    if (width == 0 || width > 0x7FFFFFFF || height == 0 || planes != 1 || !isBmpDepth(bits) ||
        compression > kBiAlphaBitfields || !rleDepthOk)
        return notAFile();
    // The pixels' size: rows padded to 4 bytes when stored plainly, else what
    // the header says they take.
    const bool plain = compression == kBiRgb || compression == kBiBitfields || compression == kBiAlphaBitfields;
    const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (plain && rowBytes > fileSize) return notAFile();
    const std::uint64_t pixels = plain ? rowBytes * height : (core ? 0 : c.le32(start + 34));
    if (std::uint64_t{dataOffset} + pixels > fileSize) return notAFile();
    return c.holds(start, fileSize) ? complete(fileSize) : truncated(c.limit() - start);
}

// ---------------------------------------------------------------- TIFF
// An 8-byte header (byte order, 42, first IFD), then IFDs anywhere in the
// file: entries of tag, type, count and a value (or its offset when it takes
// more than 4 bytes). Pixel strips and tiles, sub-images, EXIF and a JPEG
// preview hang off tags. The file ends where the last of these ends.

constexpr std::uint16_t kTiffMagic = 42;
constexpr std::uint64_t kTiffHeader = 8;
constexpr std::uint16_t kImageWidth = 256, kImageLength = 257, kMake = 271, kStripOffsets = 273,
                        kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325, kSubIfds = 330,
                        kJpegOffset = 513, kJpegLength = 514, kExifIfd = 34665, kGpsIfd = 34853,
                        kInteropIfd = 40965, kDngVersion = 50706;
constexpr std::uint16_t kShort = 3, kLong = 4, kIfdType = 13;
constexpr std::array<std::uint8_t, 14> kTypeSizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr std::uint32_t kMaxIfdEntries = 1024;
constexpr std::size_t kMaxIfds = 64;
constexpr std::uint32_t kMaxPieces = 1u << 20;  // strips or tiles in one IFD

// An array value: where its first element lies (from the file's start).
struct TiffArray {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t at = 0;
};

struct TiffWalk {
    SourceCursor& c;
    bool bigEndian;
    std::uint64_t end = kTiffHeader;  // the furthest byte reached, from the file's start
    bool cut = false;                 // something lies past the limit
    std::array<std::uint32_t, kMaxIfds> ifds{};  // every IFD met, walked or waiting
    std::size_t ifdCount = 0;
    std::string_view kind{};  // empty: a plain "tif"

    std::uint16_t u16(std::uint64_t off) { return bigEndian ? c.be16(c.start() + off) : c.le16(c.start() + off); }
    std::uint32_t u32(std::uint64_t off) { return bigEndian ? c.be32(c.start() + off) : c.le32(c.start() + off); }
    std::uint32_t element(const TiffArray& a, std::uint32_t i) {
        return a.type == kShort ? u16(a.at + 2ull * i) : u32(a.at + 4ull * i);
    }
    // Notes that the file reaches `off + n`; false when that lies past the limit.
    bool reaches(std::uint64_t off, std::uint64_t n) {
        if (!c.holds(c.start() + off, n)) return !(cut = true);
        end = std::max(end, off + n);
        return true;
    }
    // Queues an IFD once; a loop in the chain meets one already known.
    void queue(std::uint32_t off) {
        const auto known = ifds.begin() + static_cast<std::ptrdiff_t>(ifdCount);
        if (off != 0 && ifdCount < kMaxIfds && std::find(ifds.begin(), known, off) == known) ifds[ifdCount++] = off;
    }
};

// Notes the ends of pieces given by an offsets array and a sizes array;
// false when the two do not pair up.
bool reachPieces(TiffWalk& w, const TiffArray& offsets, const TiffArray& sizes) {
    if (offsets.count != sizes.count || offsets.count > kMaxPieces) return false;
    for (std::uint32_t i = 0; i < offsets.count; ++i)
        if (!w.reaches(w.element(offsets, i), w.element(sizes, i))) return true;
    return true;
}

bool makeStarts(TiffWalk& w, const TiffArray& make, std::string_view maker) {
    return make.count > maker.size() && bytesAre(w.c, w.c.start() + make.at, maker);
}

// Reads the IFD at `off`: notes how far its entries and what they point to
// reach, and queues the IFDs it links to. False when it is no IFD; what
// lies past the limit stops it early and sets `cut`.
bool walkIfd(TiffWalk& w, std::uint32_t off, bool first) {
    const std::uint32_t count = w.u16(off);
    if (off < kTiffHeader || count == 0 || count > kMaxIfdEntries) return false;
    const std::uint64_t size = 2 + 12ull * count + 4;
    if (!w.reaches(off, size)) return true;
    TiffArray stripOffsets, stripSizes, tileOffsets, tileSizes, jpegOffset, jpegLength, make;
    bool hasWidth = false, hasLength = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = off + 2 + 12ull * i;
        const std::uint16_t tag = w.u16(entry), type = w.u16(entry + 2);
        if (type == 0 || type >= kTypeSizes.size()) return false;
        TiffArray v{type, w.u32(entry + 4), entry + 8};
        const std::uint64_t bytes = std::uint64_t{kTypeSizes[type]} * v.count;
        if (bytes > 4) {
            v.at = w.u32(entry + 8);
            if (v.at < kTiffHeader) return false;
            if (!w.reaches(v.at, bytes)) return true;
        }
        const bool offsetsType = type == kShort || type == kLong || type == kIfdType;
        hasWidth = hasWidth || tag == kImageWidth;
        hasLength = hasLength || tag == kImageLength;
        if (tag == kStripOffsets && offsetsType) stripOffsets = v;
        if (tag == kStripByteCounts && offsetsType) stripSizes = v;
        if (tag == kTileOffsets && offsetsType) tileOffsets = v;
        if (tag == kTileByteCounts && offsetsType) tileSizes = v;
        if (tag == kJpegOffset && offsetsType) jpegOffset = v;
        if (tag == kJpegLength && offsetsType) jpegLength = v;
        if (tag == kMake) make = v;
        if (tag == kSubIfds && offsetsType)
            for (std::uint32_t k = 0; k < std::min<std::uint32_t>(v.count, kMaxIfds); ++k) w.queue(w.element(v, k));
        if ((tag == kExifIfd || tag == kGpsIfd || tag == kInteropIfd) && offsetsType) w.queue(w.element(v, 0));
        if (first && tag == kDngVersion) w.kind = "dng";
    }
    if (first && !(hasWidth && hasLength)) return false;
    if (first && w.kind.empty() && makeStarts(w, make, "NIKON")) w.kind = "nef";
    if (first && w.kind.empty() && makeStarts(w, make, "SONY")) w.kind = "arw";
    w.queue(w.u32(off + size - 4));
    if (jpegOffset.count == 1 && jpegLength.count == 1)
        w.reaches(w.element(jpegOffset, 0), w.element(jpegLength, 0));
    return reachPieces(w, stripOffsets, stripSizes) && reachPieces(w, tileOffsets, tileSizes);
}

Extent measureTiff(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    const bool big = bytesAre(c, start, "MM");
    if (!big && !bytesAre(c, start, "II")) return notAFile();
    TiffWalk w{c, big};
    if (w.u16(2) != kTiffMagic) return notAFile();
    // Canon's CR2 marks itself right after the header.
    if (bytesAre(c, start + kTiffHeader, "CR\x02")) w.kind = "cr2";
    w.queue(w.u32(4));
    if (w.ifdCount == 0 || !c.holds(start + w.ifds[0], 2) || !walkIfd(w, w.ifds[0], true) || w.cut)
        return w.cut && w.end > kTiffHeader ? truncated(c.limit() - start, w.kind) : notAFile();
    for (std::size_t i = 1; i < w.ifdCount && !w.cut; ++i)  // queue() stops at kMaxIfds
        if (!c.holds(start + w.ifds[i], 2) || !walkIfd(w, w.ifds[i], false)) return truncated(w.end, w.kind);
    if (w.cut) return truncated(c.limit() - start, w.kind);
    // Values sit on even offsets; writers that keep to that after the last
    // one too (exiftool does) add a zero byte to an odd end.
    if (w.end % 2 == 1 && c.holds(start + w.end, 1) && c.u8(start + w.end) == 0) ++w.end;
    return complete(w.end, w.kind);
}

// ---------------------------------------------------------------- PSD
// A 26-byte header, three sections each led by its length (colour mode
// data, image resources, layers and masks), then the merged image: a
// compression code and either raw planes or PackBits rows led by a table
// of their lengths.

constexpr std::uint64_t kPsdHeader = 26;
constexpr std::uint16_t kPsdVersion = 1, kPsbVersion = 2;
constexpr std::uint16_t kMaxChannels = 56;
constexpr std::uint32_t kMaxPsdSide = 30000, kMaxPsbSide = 300000;
constexpr std::uint16_t kBitmapMode = 0, kIndexedMode = 2, kDuotoneMode = 8;
constexpr std::uint32_t kIndexedTableBytes = 768;
constexpr std::uint16_t kRaw = 0, kPackBits = 1;

bool isPsdMode(std::uint16_t mode) { return mode <= 4 || (mode >= 7 && mode <= 9); }

struct PsdShape {
    bool large = false;  // PSB
    std::uint64_t channels = 0, height = 0, width = 0, depth = 0;
    std::uint16_t mode = 0;
    std::uint64_t rowBytes() const { return (width * depth + 7) / 8; }
};

bool readPsdHeader(SourceCursor& c, std::uint64_t start, PsdShape& s) {
    const std::uint16_t version = c.be16(start + 4);
    s = {version == kPsbVersion, c.be16(start + 12), c.be32(start + 14), c.be32(start + 18), c.be16(start + 22),
         c.be16(start + 24)};
    const std::uint32_t maxSide = s.large ? kMaxPsbSide : kMaxPsdSide;
    const bool depthOk = s.depth == 1 || s.depth == 8 || s.depth == 16 || s.depth == 32;
    return (version == kPsdVersion || version == kPsbVersion) && c.be32(start + 6) == 0 && c.be16(start + 10) == 0 &&
           s.channels >= 1 && s.channels <= kMaxChannels && s.height >= 1 && s.height <= maxSide && s.width >= 1 &&
           s.width <= maxSide && depthOk && isPsdMode(s.mode) && ((s.mode == kBitmapMode) == (s.depth == 1));
}

// Only indexed and duotone pictures have colour mode data; an indexed one's
// is its 256-colour table.
bool plausibleColourModeData(const PsdShape& s, std::uint32_t length) {
    if (s.mode == kIndexedMode) return length == kIndexedTableBytes;
    return s.mode == kDuotoneMode || length == 0;
}

// The end of PackBits rows led by their lengths, or nullopt when a length
// is more than a row could ever take: encoders do not always pack well, and
// the worst they can do is a header byte before every byte.
std::optional<std::uint64_t> packBitsEnd(SourceCursor& c, const PsdShape& s, std::uint64_t at) {
    const std::uint64_t rows = s.channels * s.height, entry = s.large ? 4 : 2;
    const std::uint64_t worst = 2 * s.rowBytes();
    std::uint64_t end = at + rows * entry;
    for (std::uint64_t r = 0; r < rows; ++r) {  // at most 56 x 300000
        const std::uint64_t n = s.large ? c.be32(at + r * 4) : c.be16(at + r * 2);
        if (n > worst) return std::nullopt;
        end += n;
    }
    return end;
}

Extent measurePsd(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) {
    SourceCursor c(source, start, maxSize);
    PsdShape s;
    if (!bytesAre(c, start, "8BPS") || !readPsdHeader(c, start, s)) return notAFile();
    const std::string_view kind = s.large ? "psb" : "";
    const Extent cut = truncated(c.limit() - start, kind);
    // Each section's length is checked against the limit before it is skipped.
    std::uint64_t at = start + kPsdHeader;
    if (!c.holds(at, 4)) return cut;
    const std::uint32_t colourModeData = c.be32(at);
    if (!plausibleColourModeData(s, colourModeData)) return notAFile();
    at += 4 + std::uint64_t{colourModeData};
    if (!c.holds(at, 4)) return cut;
    const std::uint32_t resources = c.be32(at);
    if (resources > 0 && c.holds(at + 4, 4) && !bytesAre(c, at + 4, "8BIM") && !bytesAre(c, at + 4, "MeSa"))
        return notAFile();
    at += 4 + std::uint64_t{resources};
    const std::uint64_t lengthBytes = s.large ? 8 : 4;
    const std::uint64_t layers = s.large ? c.be64(at) : c.be32(at);
    if (!c.holds(at, lengthBytes) || !c.holds(at + lengthBytes, layers)) return cut;
    at += lengthBytes + layers;
    if (!c.holds(at, 2)) return cut;
    const std::uint16_t compression = c.be16(at);
    const std::uint64_t data = at + 2;
    std::optional<std::uint64_t> end;
    if (compression == kRaw) end = data + s.channels * s.height * s.rowBytes();
    if (compression == kPackBits) {
        if (!c.holds(data, s.channels * s.height * (s.large ? 4 : 2))) return cut;
        end = packBitsEnd(c, s, data);
    }
    // Deflated planes cannot be measured without inflating them; a row
    // longer than any row can be is no row.
    if (!end) return truncated(at - start, kind);
    return c.holds(start, *end - start) ? complete(*end - start, kind) : cut;
}

}  // namespace

void addPictureFormats(std::vector<BuiltinFormat>& formats) {
    formats.push_back({"jpg", kPictures, {{0, "\xFF\xD8\xFF"}}, 64 * kMiB, measureJpeg});
    formats.push_back({"png", kPictures, {{0, kPngSignature}}, 256 * kMiB, measurePng});
    formats.push_back({"gif", kPictures, {{0, "GIF87a"}, {0, "GIF89a"}}, 64 * kMiB, measureGif});
    formats.push_back({"bmp", kPictures, {{0, "BM"}}, 512 * kMiB, measureBmp});
    formats.push_back({"tif", kPictures, {{0, std::string_view("II*\0", 4)}, {0, std::string_view("MM\0*", 4)}},
                       512 * kMiB, measureTiff});
    formats.push_back({"psd", kPictures, {{0, "8BPS"}}, 4096 * kMiB, measurePsd});
}

}  // namespace vantor::carve
