// The pictures walks against small hand-built files, each showing one edge:
// where a file ends, where a broken one stops holding, and which headers
// are no files at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "carve/structure.h"

namespace vantor {
namespace {

using namespace carve;
using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value and appends to that copy, so the long chains of + in this file
// build each file left to right without changing either operand.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
// Keeps the low 16 bits of v, high byte first; be32 and be64 build on it by halves, and the le
// helpers mirror it with the low byte first.
Bytes be16(std::uint32_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
Bytes be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }
Bytes le16(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// Bytes no format would take for its own, to follow a file.
const Bytes kNoise{0x13, 0x37, 0xC0, 0x01, 0xD0, 0x0D, 0x5E, 0xA1, 0x2B, 0x64};

// One file to measure and what the walk should return for it; the notAFile cases leave length at 0
// and extension empty, so those are the values they expect.
struct Case {
    const char* what;
    Bytes bytes;
    Verdict verdict;
    std::uint64_t length = 0;
    std::string_view extension = {};
    std::uint64_t maxSize = 0;  // 0: the format's own
};

// Measures each case as it would be met on a disk: not at the source's
// first byte, so that walks that mix up positions in the file and in the
// source show it.
void expectMeasures(std::string_view extension, const std::vector<Case>& cases) {
    std::vector<BuiltinFormat> formats;
    addPictureFormats(formats);
    const BuiltinFormat* format = nullptr;
    // Keeps the last format whose extension matches, not the first.
    for (const BuiltinFormat& f : formats)
        if (f.extension == extension) format = &f;
    // ASSERT_TRUE returns from this function when it fails, so no case runs against a null format.
    ASSERT_TRUE(format) << extension;
    EXPECT_EQ(format->category, "Pictures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three bytes come before the file and measuring starts at offset 3, yet each expected
        // length counts from the file's own first byte, so a length taken from source positions
        // would come out 3 bytes too long.
        const Bytes source = Bytes{0xAA, 0xBB, 0xCC} + c.bytes;
        SpanSource span(source);
        // A case's maxSize of 0 falls back to the format's own limit; only the limit case in the
        // JPEG test sets one.
        const Extent e = format->measure(span, 3, c.maxSize ? c.maxSize : format->maxSize);
        EXPECT_EQ(e.verdict, c.verdict);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.extension, c.extension);
    }
}

// ---------------------------------------------------------------- JPEG

Bytes segment(std::uint8_t marker, const Bytes& content) {
    // A marker, then a big-endian length that counts its own 2 bytes but not the marker: 6 content
    // bytes give a length field of 8.
    return Bytes{0xFF, marker} + be16(static_cast<std::uint32_t>(content.size() + 2)) + content;
}
const Bytes kSoi{0xFF, 0xD8}, kEoi{0xFF, 0xD9};
// The length is passed explicitly because the literal holds zero bytes, and a plain literal would
// stop at the first of them.
const Bytes kJfif = segment(0xE0, text(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
Bytes quantTable(std::uint8_t slot) { return segment(0xDB, Bytes{slot} + repeat(64, 1)); }
// One 2-bit code, for symbol 0.
Bytes huffmanTable(std::uint8_t classAndSlot) {
    // After the class-and-slot byte come 16 counts of codes by length, from 1 to 16 bits: none of
    // 1 bit, one of 2 bits, fourteen zeros, then the single symbol.
    return segment(0xC4, Bytes{classAndSlot, 0, 1} + repeat(14, 0) + Bytes{0});
}
Bytes frame(std::uint8_t marker, std::uint8_t components) {
    // An 8-bit sample precision, an 8 by 8 picture, the component count, then 3 bytes per
    // component: its id counting from 1, sampling 0x11 and quantisation table 0.
    Bytes content = Bytes{8} + be16(8) + be16(8) + Bytes{components};
    for (std::uint8_t i = 1; i <= components; ++i) content = content + Bytes{i, 0x11, 0};
    return segment(marker, content);
}
Bytes scan(std::uint8_t component, std::uint8_t ss, std::uint8_t se) {
    // One component, table selectors 0, the spectral range ss to se, and a final 0; the segment is
    // 10 bytes, which is the 10 in the expected lengths below.
    return segment(0xDA, Bytes{1, component, 0x00, ss, se, 0});
}
const Bytes kTables = quantTable(0) + huffmanTable(0x00) + huffmanTable(0x10);
const Bytes kHead = kSoi + kJfif + kTables + frame(0xC0, 1);
const Bytes kData{0x12, 0xFF, 0x00, 0x34, 0x56};  // with a stuffed 0xFF
Bytes jpeg(const Bytes& tail) { return kHead + scan(1, 0, 63) + tail; }
// A baseline file: head, scan header, kData and the end marker.
const Bytes kWhole = jpeg(kData + kEoi);

TEST(PictureWalks, Jpeg) {
    // Restart markers 0 then 1, each followed by data: 2 + 5 + 2 + 5 = 14 bytes.
    const Bytes restarts = Bytes{0xFF, 0xD0} + kData + Bytes{0xFF, 0xD1} + kData;
    // Declares a restart interval of 1 in a 6-byte segment.
    const Bytes interval = segment(0xDD, be16(1));
    // A second Huffman table sits between the two scans, and the first scan covers only
    // coefficient 0.
    const Bytes progressive = kSoi + kTables + frame(0xC2, 1) + scan(1, 0, 0) + kData + huffmanTable(0x11) +
                              scan(1, 1, 63) + kData + kEoi;
    // An APP1 segment holding a whole JPEG, end marker included; the case expects the outer walk
    // to go past it to the outer end marker.
    const Bytes thumbnail = segment(0xE1, text(std::string_view("Exif\0\0", 6)) + kWhole);
    const Bytes withThumbnail = kSoi + thumbnail + kTables + frame(0xC0, 1) + scan(1, 0, 63) + kData + kEoi;
    // Where the entropy-coded data of a jpeg() file begins: kHead plus the 10-byte scan header.
    // Several truncated cases stop at dataAt + kData.size(), just before the marker that breaks
    // the file.
    const std::uint64_t dataAt = jpeg({}).size();
    // The limit case sets maxSize to dataAt + 2 and expects exactly that length. The last case
    // stops at 2 + kJfif.size(), the start marker and JFIF segment, leaving out the APP1 whose
    // length of 0x4000 outruns the one byte after it.
    expectMeasures("jpg", {
        {"baseline, FF00 stuffing in the data", kWhole + kNoise, Verdict::complete, kWhole.size()},
        {"restarts in turn after an interval", kHead + interval + scan(1, 0, 63) + kData + restarts + kEoi + kNoise,
         Verdict::complete, kHead.size() + interval.size() + 10 + kData.size() + restarts.size() + 2},
        {"a restart with no interval declared", jpeg(kData + restarts + kEoi), Verdict::truncated,
         dataAt + kData.size()},
        {"a restart out of turn", kHead + interval + scan(1, 0, 63) + kData + Bytes{0xFF, 0xD2} + kData + kEoi,
         Verdict::truncated, kHead.size() + interval.size() + 10 + kData.size()},
        {"a reserved marker in the data", jpeg(kData + Bytes{0xFF, 0x02} + kData + kEoi), Verdict::truncated,
         dataAt + kData.size()},
        {"a marker no scan may be followed by", jpeg(kData + frame(0xC0, 1) + kEoi), Verdict::truncated,
         dataAt + kData.size()},
        {"fill bytes before the end", jpeg(kData + Bytes{0xFF, 0xFF} + kEoi), Verdict::complete,
         dataAt + kData.size() + 4},
        {"progressive: tables between scans", progressive + kNoise, Verdict::complete, progressive.size()},
        {"a whole JPEG inside APP1 does not end it", withThumbnail + kNoise, Verdict::complete, withThumbnail.size()},
        {"the bytes end in the data", jpeg(kData), Verdict::truncated, dataAt + kData.size()},
        {"the limit ends in the data", kWhole, Verdict::truncated, dataAt + 2, {}, dataAt + 2},
        {"a scan of a component the frame lacks", kHead + scan(7, 0, 63) + kData + kEoi, Verdict::truncated,
         kHead.size()},
        {"the end before any scan", kHead + kEoi, Verdict::truncated, kHead.size()},
        {"a scan past the 64th coefficient", kHead + scan(1, 0, 64) + kData + kEoi, Verdict::truncated, kHead.size()},
        {"a JFIF header, then noise", kSoi + kJfif + kNoise, Verdict::notAFile},
        {"a quantisation table in a fifth slot", kSoi + kJfif + quantTable(4) + frame(0xC0, 1) + kNoise,
         Verdict::notAFile},
        {"more 1-bit codes than there can be",
         kSoi + segment(0xC4, Bytes{0x00, 3} + repeat(15, 0) + Bytes{0, 1, 2}) + frame(0xC0, 1), Verdict::notAFile},
        {"a frame of no components", kSoi + kTables + frame(0xC0, 0) + kNoise, Verdict::notAFile},
        {"a scan before any frame", kSoi + kTables + scan(1, 0, 63) + kData + kEoi, Verdict::notAFile},
        {"a segment running past the bytes", kSoi + kJfif + Bytes{0xFF, 0xE1, 0x40, 0x00, 0x45}, Verdict::truncated,
         2 + kJfif.size()},
    });
}

// ---------------------------------------------------------------- PNG

std::uint32_t crc32(const Bytes& bytes) {
    // The register starts with all bits set and is inverted before it is returned.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // Bitwise reflected CRC-32: 0u - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the constant is XORed in only in the first case.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}
Bytes chunk(std::string_view type, const Bytes& data, std::uint32_t crcFlip = 0) {
    const Bytes body = text(type) + data;
    // The CRC covers the type and data but not the length field; a nonzero crcFlip is XORed into
    // the stored CRC so it no longer matches, and 1 flips only its lowest bit.
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body) ^ crcFlip);
}
const Bytes kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
Bytes imageHeader(std::uint8_t depth, std::uint8_t colour) {
    // Width and height of 2, then bit depth, colour type and three zero bytes, 13 bytes of data;
    // the 12-byte case drops the last of them.
    return chunk("IHDR", be32(2) + be32(2) + Bytes{depth, colour, 0, 0, 0});
}
// Depth 8 with colour type 2: the header the complete PNG cases use.
const Bytes kPngHead = kPngSignature + imageHeader(8, 2);
const Bytes kIdat = chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00});
const Bytes kText = chunk("tEXt", text(std::string_view("Title\0x", 7)));
const Bytes kIend = chunk("IEND", {});

TEST(PictureWalks, Png) {
    const Bytes whole = kPngHead + kText + kIdat + kIend;
    expectMeasures("png", {
        {"signature, header, text, data, end", whole + kNoise, Verdict::complete, whole.size()},
        {"a bad CRC in the 2nd chunk", kPngHead + chunk("tEXt", text("Title"), 1) + kIdat + kIend, Verdict::truncated,
         kPngHead.size()},
        {"a bad CRC in a later chunk", kPngHead + kText + chunk("IDAT", {1, 2, 3}, 0x100) + kIend,
         Verdict::truncated, kPngHead.size() + kText.size()},
        {"a chunk type that is not letters", kPngHead + kText + chunk("ID4T", {1}) + kIend, Verdict::truncated,
         kPngHead.size() + kText.size()},
        {"the end before any image data", kPngHead + kText + kIend, Verdict::truncated,
         kPngHead.size() + kText.size()},
        {"the bytes end inside a chunk", kPngHead + kText + Bytes(kIdat.begin(), kIdat.end() - 2), Verdict::truncated,
         kPngHead.size() + kText.size()},
        {"a header, then noise", kPngHead + kNoise, Verdict::notAFile},
        {"a header with a bad CRC", kPngSignature + chunk("IHDR", be32(2) + be32(2) + Bytes{8, 2, 0, 0, 0}, 4) +
         kIdat + kIend, Verdict::notAFile},
        {"4-bit RGB, which no PNG has", kPngSignature + imageHeader(4, 2) + kIdat + kIend, Verdict::notAFile},
        {"a 12-byte header", kPngSignature + chunk("IHDR", be32(2) + be32(2) + Bytes{8, 2, 0, 0}) + kIdat + kIend,
         Verdict::notAFile},
    });
}

// ---------------------------------------------------------------- GIF

// A 2x2 screen with a 2-colour table.
const Bytes kGifHead = text("GIF89a") + le16(2) + le16(2) + Bytes{0x80, 0, 0} + repeat(6, 0x7F);
// Introducer and label, one 4-byte block, then the 0 that ends its sub-blocks.
const Bytes kGraphicControl{0x21, 0xF9, 4, 0, 10, 0, 0, 0};
// An 11-byte block, then one 3-byte sub-block and the terminating 0.
const Bytes kLooping = Bytes{0x21, 0xFF, 11} + text("NETSCAPE2.0") + Bytes{3, 1, 0, 0, 0};
const Bytes kGifComment = Bytes{0x21, 0xFE, 3} + text("abc") + Bytes{0};
// Separator, position 0,0, size 2x2, flags 0 so no local table, the minimum code size, one 3-byte
// data sub-block and a 0 terminator; gifImage(0) gives the code size the case rejects.
Bytes gifImage(std::uint8_t codeSize = 2) {
    return Bytes{0x2C} + le16(0) + le16(0) + le16(2) + le16(2) + Bytes{0, codeSize, 3, 0x44, 0x01, 0x05, 0};
}
const Bytes kTrailer{0x3B};

TEST(PictureWalks, Gif) {
    const Bytes one = kGifHead + gifImage() + kTrailer;
    const Bytes animated = kGifHead + kLooping + kGraphicControl + gifImage() + kGifComment + kGraphicControl +
                           gifImage() + kTrailer;
    // Screen flags 0 mean no global table, whereas kGifHead's 0x80 gives 2^(0+1) = 2 colours of 3
    // bytes, 6 bytes. The image's 0x81 sets a local table of 2^(1+1) = 4 colours, the 12 bytes
    // that follow.
    const Bytes localTable = text("GIF87a") + le16(2) + le16(2) + Bytes{0, 0, 0} + Bytes{0x2C} + le16(0) + le16(0) +
                             le16(2) + le16(2) + Bytes{0x81} + repeat(12, 0x20) + Bytes{2, 1, 0x44, 0} + kTrailer;
    // In the sub-block case a comment sub-block claims 200 bytes but only 2 follow, so all 5 bytes
    // after the head are counted and the file is truncated. The noise and code-size cases stop at
    // the end of the last good image.
    expectMeasures("gif", {
        {"one image", one + kNoise, Verdict::complete, one.size()},
        {"frames, a loop and a comment", animated + kNoise, Verdict::complete, animated.size()},
        {"GIF87a with a local colour table", localTable + kNoise, Verdict::complete, localTable.size()},
        {"no trailer before the bytes end", kGifHead + gifImage(), Verdict::truncated,
         kGifHead.size() + gifImage().size()},
        {"a sub-block running past the bytes", kGifHead + Bytes{0x21, 0xFE, 200, 1, 2}, Verdict::truncated,
         kGifHead.size() + 5},
        {"noise after the first image", kGifHead + gifImage() + kNoise, Verdict::truncated,
         kGifHead.size() + gifImage().size()},
        {"a code size no image has", kGifHead + gifImage() + gifImage(0) + kTrailer, Verdict::truncated,
         kGifHead.size() + gifImage().size()},
        {"a header, then noise", kGifHead + kNoise, Verdict::notAFile},
        {"an extension label no GIF has", kGifHead + Bytes{0x21, 0x42, 1, 0, 0} + gifImage() + kTrailer,
         Verdict::notAFile},
        {"a trailer and no image", kGifHead + kTrailer + kNoise, Verdict::notAFile},
    });
}

// ---------------------------------------------------------------- BMP

struct BmpFields {
    // The defaults describe a valid 3x2 24-bit file with a 40-byte DIB header, and each case
    // changes one field.
    std::uint32_t dib = 40;
    std::int32_t width = 3, height = 2;
    std::uint16_t planes = 1, bits = 24;
    std::uint32_t compression = 0, imageSize = 0;
    std::uint32_t reserved = 0;
    std::int64_t sizeDelta = 0;  // added to the true file size in the size field
    std::int32_t offsetDelta = 0;  // added to where the pixels truly start in the offset field
};
// The headers and `pixels` bytes of pixels.
Bytes bmp(const BmpFields& f, std::size_t pixels) {
    // The pixels follow the 14-byte file header and the DIB header directly.
    const std::uint32_t offset = 14 + f.dib;
    // The size field is the true length plus sizeDelta, wrapped into 32 bits.
    const std::uint32_t size = static_cast<std::uint32_t>(offset + pixels + f.sizeDelta);
    Bytes dib;
    // A 12-byte header holds width and height in 16 bits each and has no compression or image size
    // fields.
    if (f.dib == 12) {
        dib = le32(12) + le16(static_cast<std::uint32_t>(f.width)) + le16(static_cast<std::uint32_t>(f.height)) +
              le16(f.planes) + le16(f.bits);
    } else {
        dib = le32(f.dib) + le32(static_cast<std::uint32_t>(f.width)) + le32(static_cast<std::uint32_t>(f.height)) +
              le16(f.planes) + le16(f.bits) + le32(f.compression) + le32(f.imageSize) + repeat(16, 0);
        // The fields written fill 40 bytes; resize pads a 124-byte header with zeros and leaves 41
        // with one zero past them.
        dib.resize(f.dib, 0);
    }
    // offsetDelta changes only the offset field; the pixels still start at offset.
    const std::uint32_t offsetField = static_cast<std::uint32_t>(offset + f.offsetDelta);
    return text("BM") + le32(size) + le32(f.reserved) + le32(offsetField) + dib + repeat(pixels, 0x5A);
}

// Worked lengths: 14 + 40 + 24 = 78; a 12-byte header gives 14 + 12 + 24 = 50, a 124-byte one 162,
// and RLE8 with 6 bytes of image 14 + 40 + 6 = 60. A size field past the bytes is truncated at the
// 78 present.
TEST(PictureWalks, Bmp) {
    // 3 pixels of 24 bits take 9 bytes, padded to 12 a row.
    expectMeasures("bmp", {
        {"24-bit, rows padded to 4 bytes", bmp({}, 24) + kNoise, Verdict::complete, 78},
        {"top-down rows", bmp({.height = -2}, 24) + kNoise, Verdict::complete, 78},
        {"an OS/2 header", bmp({.dib = 12}, 24) + kNoise, Verdict::complete, 50},
        {"a V5 header", bmp({.dib = 124}, 24) + kNoise, Verdict::complete, 162},
        {"RLE8 measured by its image size", bmp({.bits = 8, .compression = 1, .imageSize = 6}, 6) + kNoise,
         Verdict::complete, 60},
        {"a size field beyond the bytes", bmp({.sizeDelta = 100}, 24), Verdict::truncated, 78},
        {"a size field short of the pixels", bmp({.sizeDelta = -1}, 24) + kNoise, Verdict::notAFile},
        {"a DIB header of a size no BMP has", bmp({.dib = 41}, 24) + kNoise, Verdict::notAFile},
        {"two planes", bmp({.planes = 2}, 24) + kNoise, Verdict::notAFile},
        {"7 bits a pixel", bmp({.bits = 7}, 24) + kNoise, Verdict::notAFile},
        {"reserved bytes set", bmp({.reserved = 0x1234}, 24) + kNoise, Verdict::notAFile},
        {"RLE8 of 24-bit pixels", bmp({.compression = 1, .imageSize = 6}, 6) + kNoise, Verdict::notAFile},
        {"no width", bmp({.width = 0}, 24) + kNoise, Verdict::notAFile},
        {"pixels said to start inside the headers", bmp({.offsetDelta = -2}, 24) + kNoise, Verdict::notAFile},
    });
}

// ---------------------------------------------------------------- TIFF

struct Tag {
    // One IFD entry: tag, type, count, and the 4-byte value field, which holds either an inline
    // value or an offset.
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// Builds a TIFF in either byte order: fields appended or set in place.
struct TiffBuilder {
    // Sets the byte order of every u16 and u32 the builder writes.
    bool bigEndian = false;
    Bytes out;
    Bytes u16(std::uint32_t v) const { return bigEndian ? be16(v) : le16(v); }
    Bytes u32(std::uint32_t v) const { return bigEndian ? be32(v) : le32(v); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(out.size()); }
    void add(const Bytes& b) { out = out + b; }
    // Overwrites 4 bytes that are already written; at + 4 must not pass size().
    void set32(std::uint32_t at, std::uint32_t v) { std::copy_n(u32(v).begin(), 4, out.begin() + at); }
    // Appends an IFD; returns where its next-IFD field lies.
    std::uint32_t ifd(const std::vector<Tag>& tags, std::uint32_t next = 0) {
        // A count, then 12 bytes per entry, then the next-IFD offset: 2 + 12n + 4 bytes.
        add(u16(static_cast<std::uint32_t>(tags.size())));
        for (const Tag& t : tags) {
            add(u16(t.tag) + u16(t.type) + u32(t.count));
            // A short value sits in the first 2 bytes of the field.
            add(t.type == kShort && t.count == 1 ? u16(t.value) + u16(0) : u32(t.value));
        }
        add(u32(next));
        // The next-IFD field is the last 4 bytes written.
        return size() - 4;
    }
};

// A header, 10 bytes of strip at 8, IFD0 at 18 (12 entries with the
// extras: 2 + 12n + 4 bytes), then a resolution (8 bytes) at its end.
Bytes tiff(bool bigEndian, std::vector<Tag> extra = {}, const Bytes& after = {}) {
    TiffBuilder b{bigEndian, {}};
    // The byte-order mark and magic, in the chosen order.
    b.add(bigEndian ? text(std::string_view("MM\0*", 4)) : text(std::string_view("II*\0", 4)));
    // IFD0's offset, 18, then the 10-byte strip at 8 to 17 that the strip tags point at.
    b.add(b.u32(18) + repeat(10, 0x77));
    // With no extras this is 18 + 2 + 60 + 4 = 84, so the resolution takes bytes 84 to 91 and the
    // file is 92 bytes.
    const std::uint32_t resolutionAt = 18 + 2 + 12 * static_cast<std::uint32_t>(5 + extra.size()) + 4;
    // Width 4 and height 2 as inline shorts, strip offset 8, strip byte count 10, and the
    // resolution's offset.
    std::vector<Tag> tags{{256, kShort, 1, 4}, {257, kShort, 1, 2}, {273, kLong, 1, 8}, {279, kLong, 1, 10},
                          {282, kRational, 1, resolutionAt}};
    // Extras follow the five base entries.
    tags.insert(tags.end(), extra.begin(), extra.end());
    b.ifd(tags);
    // The resolution as 72 over 1.
    b.add(b.u32(72) + b.u32(1));
    // after begins where the resolution ends, so cases place out-of-line values at the size of a
    // tiff() built with the same extras.
    return b.out + after;
}

TEST(PictureWalks, Tiff) {
    const Bytes le = tiff(false), be = tiff(true);
    // After the resolution: an EXIF IFD of one out-of-line ASCII value.
    const std::uint32_t exifAt = static_cast<std::uint32_t>(tiff(false, {{34665, kLong, 1, 0}}).size());
    TiffBuilder exif;
    exif.out = tiff(false, {{34665, kLong, 1, exifAt}});
    // The EXIF IFD takes 2 + 12 + 4 = 18 bytes, so its 20-byte ASCII value lies right after it at
    // exifAt + 18.
    exif.ifd({{36867, kAscii, 20, exifAt + 18}});
    // 19 characters and a terminating zero: the 20 bytes the entry counts.
    exif.add(text("2023:01:01 00:00:00") + Bytes{0});
    // IFD0's next IFD is IFD1, whose next is IFD0 again.
    TiffBuilder loop;
    loop.out = le;
    // 92, the end of le, where IFD1 is written.
    const std::uint32_t ifd1 = loop.size();
    // IFD1 has 2 entries, and its next field points back to IFD0 at 18.
    loop.ifd({{256, kShort, 1, 1}, {257, kShort, 1, 1}}, 18);
    // 18 + 2 + 12 * 5 = 80 is IFD0's next-IFD field in a file with no extras.
    loop.set32(18 + 2 + 12 * 5, ifd1);
    // IFD0's next IFD lies in the resolution's bytes: no IFD there.
    TiffBuilder brokenSecond;
    brokenSecond.out = le;
    // Points IFD0's next field at 84, the resolution.
    brokenSecond.set32(18 + 2 + 12 * 5, static_cast<std::uint32_t>(le.size()) - 8);
    // Zeroes the resolution's first 4 bytes, so a count read at 84 is 0.
    brokenSecond.set32(static_cast<std::uint32_t>(le.size()) - 8, 0);
    // The strip moved after everything else.
    TiffBuilder stripLast;
    // Six new strip bytes go after the resolution.
    stripLast.out = le + repeat(6, 0x66);
    // Offset 52 is the value field of the third entry, the strip offset, which now points at 92.
    stripLast.set32(18 + 2 + 12 * 2 + 8, static_cast<std::uint32_t>(le.size()));
    // Offset 64 is the fourth entry's value: a byte count of 6 makes the file end at 98.
    stripLast.set32(18 + 2 + 12 * 3 + 8, 6);
    // An extra's out-of-line value starts at this size, 104, the end of the resolution.
    const std::uint32_t makeAt = static_cast<std::uint32_t>(tiff(false, {{271, kAscii, 18, 0}}).size());
    const std::uint32_t oddAt = static_cast<std::uint32_t>(tiff(false, {{305, kAscii, 5, 0}}).size());
    TiffBuilder cr2;
    cr2.out = le;
    // Overwrites the first three strip bytes, right after the 8-byte header, with the mark the
    // case expects to set the extension.
    cr2.out[8] = 'C', cr2.out[9] = 'R', cr2.out[10] = 2;
    Bytes badType = le;
    // Offset 22 is the type field of the first entry: 18 + 2 + 2.
    badType[18 + 2 + 2] = 99;
    Bytes noWidth = le;
    // Offset 20 is the low byte of the first entry's tag in little-endian order.
    noWidth[18 + 2] = 0x10;  // tag 256 becomes 272
    Bytes farIfd = le;
    // Byte 7 is the high byte of the little-endian IFD0 offset, which becomes 0x40000012, far past
    // the bytes.
    farIfd[7] = 0x40;

    // In the odd-end cases the 5-byte value ends at an odd offset: a zero after it is counted,
    // giving oddAt + 6, but noise is not, giving oddAt + 5. Dropping 4 bytes gives a truncated 88.
    expectMeasures("tif", {
        {"little-endian: strip, IFD, resolution", le + kNoise, Verdict::complete, le.size()},
        {"big-endian", be + kNoise, Verdict::complete, be.size()},
        {"the strip furthest", stripLast.out + kNoise, Verdict::complete, le.size() + 6},
        {"an EXIF IFD with its own value furthest", exif.out + kNoise, Verdict::complete, exif.out.size()},
        {"an IFD chain that loops", loop.out + kNoise, Verdict::complete, loop.out.size()},
        {"an odd end and the zero its writer put after it",
         tiff(false, {{305, kAscii, 5, oddAt}}, text("Tool") + Bytes{0, 0}) + kNoise, Verdict::complete, oddAt + 6},
        {"an odd end and noise after it", tiff(false, {{305, kAscii, 5, oddAt}}, text("Tool") + Bytes{0}) + kNoise,
         Verdict::complete, oddAt + 5},
        {"a value beyond the bytes", Bytes(le.begin(), le.end() - 4), Verdict::truncated, le.size() - 4},
        {"a next IFD that is none", brokenSecond.out, Verdict::truncated, le.size()},
        {"Canon's mark after the header", cr2.out + kNoise, Verdict::complete, le.size(), "cr2"},
        {"a DNG version", tiff(false, {{50706, 1, 4, 0x00000401}}) + kNoise, Verdict::complete,
         tiff(false, {{50706, 1, 4, 0}}).size(), "dng"},
        {"a Nikon", tiff(false, {{271, kAscii, 18, makeAt}}, text("NIKON CORPORATION") + Bytes{0}) + kNoise,
         Verdict::complete, makeAt + 18, "nef"},
        {"a Sony", tiff(false, {{271, kAscii, 5, makeAt}}, text("SONY") + Bytes{0, 0}) + kNoise, Verdict::complete,
         makeAt + 6, "arw"},
        {"a type no TIFF has", badType + kNoise, Verdict::notAFile},
        {"a first IFD without a width", noWidth + kNoise, Verdict::notAFile},
        {"a first IFD beyond the bytes", farIfd + kNoise, Verdict::notAFile},
    });
}

// ---------------------------------------------------------------- PSD

struct PsdFields {
    // The defaults give a version-1, 3-channel, 3x2, 8-bit header.
    std::uint16_t version = 1, channels = 3;
    std::uint32_t height = 2, width = 3;
    std::uint16_t depth = 8, mode = 3;  // RGB
};
Bytes psdHeader(const PsdFields& f) {
    // 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2 = 26 bytes.
    return text("8BPS") + be16(f.version) + repeat(6, 0) + be16(f.channels) + be32(f.height) + be32(f.width) +
           be16(f.depth) + be16(f.mode);
}
// One resource: a 4-byte version block.
const Bytes kResources = be32(16) + text("8BIM") + be16(0x0421) + Bytes{0, 0} + be32(4) + be32(1);
// The resource block is 4 + 2 + 2 + 4 + 4 = 16 bytes; the layers section holds 6 zero bytes behind
// its length.
const Bytes kLayers = be32(6) + repeat(6, 0);

TEST(PictureWalks, Psd) {
    // Empty colour mode data, compression 0, then 3 channels times 2 rows times 3 bytes = 18 raw
    // bytes.
    const Bytes raw = psdHeader({}) + be32(0) + kResources + kLayers + be16(0) + repeat(18, 0x40);
    // A row of 3 equal bytes packs to 2: a repeat header and the byte.
    const Bytes rows = be16(1) + be16(2) + be16(2) + be16(2) + be16(2) + be16(2) + be16(2) +
                       Bytes{0xFE, 1, 0xFE, 2, 0xFE, 3, 0xFE, 4, 0xFE, 5, 0xFE, 6};
    const Bytes packed = psdHeader({}) + be32(0) + kResources + kLayers + rows;
    // In version 2 the row counts take 4 bytes each: one channel, two rows.
    const Bytes largeRows = be16(1) + be32(2) + be32(2) + Bytes{0xFE, 1, 0xFE, 2};
    // Version 2 with empty colour mode data, empty resources, and an 8-byte layers length of 0.
    const Bytes large = psdHeader({.version = 2, .channels = 1}) + be32(0) + be32(0) + be64(0) + largeRows;
    // Mode 2 with a 768-byte colour mode section, empty resources and layers, compression 0, then
    // 6 raw bytes for one 3x2 channel.
    const Bytes indexed = psdHeader({.channels = 1, .mode = 2}) + be32(768) + repeat(768, 9) + be32(0) + be32(0) +
                          be16(0) + repeat(6, 1);
    // The offset of the compression field: 26 + 4 + 20 + 10 = 60.
    const std::uint64_t dataAt = psdHeader({}).size() + 4 + kResources.size() + kLayers.size();
    Bytes longRow = packed;
    // dataAt + 2 is the high byte of the first row count, which was 2.
    longRow[dataAt + 2] = 0x01;  // 258 bytes for a 3-byte row
    // With that count the walk stops at the compression field, dataAt; raw cut 5 bytes short is
    // truncated at raw.size() - 5.
    expectMeasures("psd", {
        {"raw planes", raw + kNoise, Verdict::complete, raw.size()},
        {"PackBits rows", packed + kNoise, Verdict::complete, packed.size()},
        {"PSB: 4-byte row lengths, an 8-byte layers length", large + kNoise, Verdict::complete, large.size(), "psb"},
        {"indexed with its colour table", indexed + kNoise, Verdict::complete, indexed.size()},
        {"planes beyond the bytes", Bytes(raw.begin(), raw.end() - 5), Verdict::truncated, raw.size() - 5},
        {"a row longer than a row can be", longRow + kNoise, Verdict::truncated, dataAt},
        {"version 3", psdHeader({.version = 3}) + be32(0) + kResources + kLayers + kNoise, Verdict::notAFile},
        {"indexed without a colour table", psdHeader({.mode = 2}) + be32(0) + kNoise, Verdict::notAFile},
        {"resources that are not resources", psdHeader({}) + be32(0) + be32(16) + kNoise, Verdict::notAFile},
        {"a bitmap of 8 bits a pixel", psdHeader({.channels = 1, .mode = 0}) + be32(0) + kNoise,
         Verdict::notAFile},
    });
}

}  // namespace
}  // namespace vantor
