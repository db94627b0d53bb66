// The media walks (formats_media.cpp) on small hand-built files, each case
// showing one edge: where a structure stops holding, what a size that runs
// past the source gives, and which starts followed by noise are no files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carve/structure.h"

namespace vantor {
namespace {

using namespace carve;

// A file under construction: fields appended in order.
struct Bytes {
    std::vector<std::uint8_t> v;

    Bytes& text(std::string_view s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& le(std::uint64_t x, int width) {
        for (int i = 0; i < width; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& be(std::uint64_t x, int width) {
        for (int i = width - 1; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    // Bytes with no structure to them, the same on every run.
    Bytes& noise(std::size_t n) {
        // The seed mixes in the current size, so noise differs by where it is appended yet repeats
        // each run.
        std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(v.size());
        for (std::size_t i = 0; i < n; ++i) {
            // A linear congruential step; only the top byte of each state is kept.
            x = x * 1664525u + 1013904223u;
            v.push_back(static_cast<std::uint8_t>(x >> 24));
        }
        return *this;
    }
    Bytes& add(const Bytes& o) {
        v.insert(v.end(), o.v.begin(), o.v.end());
        return *this;
    }
    // Only the first `n` bytes, as when the source ends inside.
    Bytes& cut(std::size_t n) {
        v.resize(n);
        return *this;
    }
    std::uint64_t size() const { return v.size(); }
};

struct Case {
    const char* what;
    Bytes bytes;
    Verdict verdict;
    std::uint64_t length;   // 0 with notAFile
    std::string_view kind;  // the extension the walk gives, or its format's own
};

// Built once on first use, in the order addMediaFormats adds them; measure tries them in that
// order.
const std::vector<BuiltinFormat>& mediaFormats() {
    static const std::vector<BuiltinFormat> formats = [] {
        std::vector<BuiltinFormat> f;
        addMediaFormats(f);
        return f;
    }();
    return formats;
}

// As the engine asks: the first media format whose start matches and that
// does not refuse the bytes.
struct Measured {
    const BuiltinFormat* format = nullptr;
    Extent extent;
};
// Unlike measureAs in the documents tests, the case starts at offset 0 of the source.
Measured measure(const Bytes& b) {
    SpanSource source(b.v);
    for (const BuiltinFormat& f : mediaFormats()) {
        // A magic counts only if it fits inside the bytes at its offset and matches exactly.
        const bool starts = std::any_of(f.starts.begin(), f.starts.end(), [&](const Magic& m) {
            return m.offset + m.bytes.size() <= b.size() &&
                   std::memcmp(b.v.data() + m.offset, m.bytes.data(), m.bytes.size()) == 0;
        });
        if (!starts) continue;
        const Extent e = f.measure(source, 0, f.maxSize);
        // A notAFile verdict lets the next matching format try, so a case is no file only when
        // every media format refuses it.
        if (e.verdict != Verdict::notAFile) return {&f, e};
    }
    return {};
}

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Measured m = measure(c.bytes);
        if (c.verdict == Verdict::notAFile) {
            // The message is streamed only on failure, when a format was found, so m.format is not
            // null there.
            EXPECT_FALSE(m.format) << m.format->extension << " of " << m.extent.length << " bytes";
            continue;
        }
        // ASSERT returns from expectCases, so a case with no format skips every case after it.
        ASSERT_TRUE(m.format);
        EXPECT_EQ(m.extent.verdict, c.verdict);
        EXPECT_EQ(m.extent.length, c.length);
        // An empty extent extension means the format's own is compared.
        EXPECT_EQ(m.extent.extension.empty() ? m.format->extension : m.extent.extension, c.kind);
    }
}

TEST(CarveMedia, FormatsFileUnderTheirCategories) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"wav", "Audio"},  {"avi", "Video"},     {"webp", "Pictures"}, {"mp4", "Video"},
        {"m4a", "Audio"},  {"heic", "Pictures"}, {"mkv", "Video"},     {"mp3", "Audio"},
        {"flac", "Audio"}, {"ogg", "Audio"},     {"ogv", "Video"}};
    // Every listed extension must exist with the given category, a positive size limit and a
    // measure function.
    for (const auto& want : expected) {
        SCOPED_TRACE(std::string(want.first));
        const auto f = std::find_if(mediaFormats().begin(), mediaFormats().end(),
                                    [&](const BuiltinFormat& b) { return b.extension == want.first; });
        ASSERT_NE(f, mediaFormats().end());
        EXPECT_EQ(f->category, want.second);
        EXPECT_GT(f->maxSize, 0u);
        EXPECT_TRUE(f->measure);
    }
}

// ---- RIFF

Bytes chunk(std::string_view id, std::size_t size) {
    Bytes b;
    // The payload is padded to an even count: chunk("data", 7) is 8 + 7 + 1 = 16 bytes.
    b.text(id).le(size, 4).zeros(size + (size & 1));
    return b;
}
// `overstated` bytes more than the chunks hold.
Bytes riff(std::string_view form, const Bytes& chunks, std::uint64_t overstated = 0) {
    Bytes b;
    // The size counts the 4-byte form type, the chunks and any overstated bytes; 12 header bytes
    // precede the chunks.
    b.text("RIFF").le(4 + chunks.size() + overstated, 4).text(form).add(chunks);
    return b;
}
Bytes list(std::string_view type, std::size_t payload) {
    Bytes b;
    // A LIST's size counts its 4-byte type plus the payload.
    b.text("LIST").le(4 + payload, 4).text(type).zeros(payload);
    return b;
}

TEST(CarveMedia, RiffChunksHoldToTheStatedSize) {
    const Bytes fmt = chunk("fmt ", 16);
    // fmt is 24 bytes and data 16, so the body is 40 and the whole RIFF 52.
    const Bytes wave = Bytes().add(fmt).add(chunk("data", 7));  // odd data, padded
    const Bytes avi = Bytes().add(list("hdrl", 40)).add(list("movi", 64)).add(chunk("idx1", 16));
    const Bytes avix = riff("AVIX", list("movi", 32));
    Bytes bigEndian;
    // Sizes are big-endian; 40 = form type 4 + fmt 24 + data 12.
    bigEndian.text("RIFX").be(4 + 24 + 12, 4).text("WAVE");
    bigEndian.text("fmt ").be(16, 4).zeros(16).text("data").be(4, 4).zeros(4);
    // The data chunk states 900 bytes where 20 follow, more than the RIFF size allows.
    const Bytes overrun = Bytes().add(fmt).text("data").le(900, 4).zeros(20);
    const Bytes badId = Bytes().add(fmt).le(0x00FF0102, 4).le(4, 4).zeros(4);
    // 36 is the RIFF header plus fmt, where the walk stops when the next chunk fails; a 21-byte
    // webp chunk is padded to 22, giving 12 + 8 + 22 = 42; an overstated size stops at 12 +
    // wave.size().
    std::vector<Case> cases = {
        {"wave then noise", riff("WAVE", wave).noise(64), Verdict::complete, 12 + wave.size(), "wav"},
        {"wave without its data chunk", riff("WAVE", fmt).noise(64), Verdict::truncated, 36, "wav"},
        {"size runs past the source", riff("WAVE", wave, 4000), Verdict::truncated, 12 + wave.size(), "wav"},
        {"second chunk runs past the stated size", riff("WAVE", overrun), Verdict::truncated, 36, "wav"},
        {"second chunk id is not text", riff("WAVE", badId), Verdict::truncated, 36, "wav"},
        {"first chunk is noise", riff("WAVE", Bytes().noise(40)), Verdict::notAFile, 0, {}},
        {"unknown form type", riff("WAVX", wave), Verdict::notAFile, 0, {}},
        {"big-endian wave", Bytes().add(bigEndian).noise(16), Verdict::complete, bigEndian.size(), "wav"},
        {"avi", riff("AVI ", avi).noise(32), Verdict::complete, 12 + avi.size(), "avi"},
        {"avi going on in an AVIX extension", riff("AVI ", avi).add(avix).noise(32), Verdict::complete,
         12 + avi.size() + avix.size(), "avi"},
        {"avi opening with a chunk, not a list", riff("AVI ", chunk("JUNK", 8)), Verdict::notAFile, 0, {}},
        {"webp", riff("WEBP", chunk("VP8L", 21)).noise(8), Verdict::complete, 12 + 30, "webp"},
        {"webp opening with something else", riff("WEBP", chunk("EXIF", 20)), Verdict::notAFile, 0, {}},
    };
    expectCases(cases);
}

// ---- ISO base media

Bytes box(std::string_view type, const Bytes& payload) {
    Bytes b;
    // The 4-byte big-endian size counts the 8-byte header.
    b.be(8 + payload.size(), 4).text(type).add(payload);
    return b;
}
Bytes largeBox(std::string_view type, const Bytes& payload) {
    Bytes b;
    // Size 1 says a 64-bit size follows the type; that size counts the 16-byte header.
    b.be(1, 4).text(type).be(16 + payload.size(), 8).add(payload);
    return b;
}
// Major brand, 0x200, then isom and the brand again: a 24-byte box.
Bytes ftyp(std::string_view brand) { return box("ftyp", Bytes().text(brand).be(0x200, 4).text("isom").text(brand)); }
// A moov holding a 100-byte mvhd: 8 + 8 + 100 = 116 bytes.
Bytes moov() { return box("moov", box("mvhd", Bytes().zeros(100))); }
Bytes mdat(std::size_t n) { return box("mdat", Bytes().zeros(n)); }

TEST(CarveMedia, IsoBoxesEndAfterTheLastPlausibleBox) {
    // 24 + 316 + 116 = 456 bytes.
    const Bytes mp4 = Bytes().add(ftyp("isom")).add(largeBox("mdat", Bytes().zeros(300))).add(moov());
    const Bytes mov = Bytes().add(ftyp("qt  ")).add(moov()).add(box("wide", {})).add(mdat(200));
    const Bytes noMdat = Bytes().add(ftyp("mp42")).add(moov()).add(box("free", Bytes().zeros(8)));
    const Bytes m4a = Bytes().add(ftyp("M4A ")).add(mdat(64)).add(moov());
    const Bytes meta = box("meta", Bytes().zeros(4).add(box("hdlr", Bytes().zeros(24))));
    const Bytes heic = Bytes().add(ftyp("heic")).add(meta).add(mdat(50));
    const Bytes oldQuickTime = Bytes().add(moov()).add(mdat(40));
    // 140 bytes precede an mdat stating 5008, so cutting at 600 ends inside it.
    const Bytes cutMdat = Bytes().add(ftyp("3gp4")).add(moov()).add(mdat(5000)).cut(600);
    const Bytes noMovieHeader = Bytes().add(ftyp("isom")).add(box("moov", Bytes().zeros(40))).add(mdat(8));
    // A size of 0x7F3A0011, far beyond the 200 bytes that follow.
    const Bytes ftypSizeNoise = Bytes().be(0x7F3A0011, 4).text("ftypisom").noise(200);
    // The expected extension follows the ftyp brand, and moov then mdat without ftyp gives mov;
    // zeros or a second ftyp after the last box end the file complete there.
    std::vector<Case> cases = {
        {"mdat with a 64-bit size, moov after it", Bytes().add(mp4).noise(64), Verdict::complete, mp4.size(), "mp4"},
        {"moov first", Bytes().add(mov).noise(64), Verdict::complete, mov.size(), "mov"},
        {"no mdat before the noise", Bytes().add(noMdat).noise(64), Verdict::truncated, noMdat.size(), "mp4"},
        {"mdat cut by the end of the source", cutMdat, Verdict::truncated, 600, "3gp"},
        {"zeros after the last box", Bytes().add(mp4).zeros(64), Verdict::complete, mp4.size(), "mp4"},
        {"a second ftyp opens the next file", Bytes().add(mp4).add(mp4), Verdict::complete, mp4.size(), "mp4"},
        {"moov without a movie header", noMovieHeader, Verdict::notAFile, 0, {}},
        {"ftyp followed by noise", Bytes().add(ftyp("isom")).noise(200), Verdict::notAFile, 0, {}},
        {"ftyp whose size is noise", ftypSizeNoise, Verdict::notAFile, 0, {}},
        {"audio brand", Bytes().add(m4a).noise(32), Verdict::complete, m4a.size(), "m4a"},
        {"HEIF: meta and mdat, no moov", Bytes().add(heic).noise(32), Verdict::complete, heic.size(), "heic"},
        {"QuickTime without ftyp", Bytes().add(oldQuickTime).noise(32), Verdict::complete, oldQuickTime.size(), "mov"},
        {"mdat without ftyp or moov", Bytes().add(mdat(40)).noise(64), Verdict::notAFile, 0, {}},
    };
    expectCases(cases);
}

// ---- Matroska

constexpr std::uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675;

// The id's width is that of its value: 0x18538067 takes 4 bytes, 0xA3 one.
Bytes ebmlId(std::uint32_t id) { return Bytes().be(id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1); }
// Sizes below 127 in one byte, others in eight; `overstated` bytes more than the payload holds.
Bytes element(std::uint32_t id, const Bytes& payload, std::uint64_t overstated = 0) {
    Bytes b = ebmlId(id);
    const std::uint64_t size = payload.size() + overstated;
    // Sizes below 0x7F take one byte with 0x80 set, 10 becoming 0x8A; others take eight bytes led
    // by 0x01.
    if (size < 0x7F) b.be(0x80 | size, 1);
    else b.be(0x0100000000000000ull | size, 8);
    return b.add(payload);
}
// An eight-byte size with every value bit set, the form the unknown-size cases use.
Bytes unsized(std::uint32_t id) { return ebmlId(id).be(0x01FFFFFFFFFFFFFFull, 8); }
Bytes ebmlHeader(std::string_view docType) {
    const Bytes version = element(0x4286, Bytes().be(1, 1));
    return element(0x1A45DFA3, Bytes().add(version).add(element(0x4282, Bytes().text(docType))));
}
Bytes simpleBlock(std::size_t n) { return element(0xA3, Bytes().zeros(n)); }
Bytes timestamp() { return element(0xE7, Bytes().be(0, 1)); }
// Payload 3 + 42 + 209 = 254 bytes, so the size takes eight bytes: 4 + 8 + 254 = 266.
Bytes cluster() { return element(kCluster, Bytes().add(timestamp()).add(simpleBlock(40)).add(simpleBlock(200))); }

TEST(CarveMedia, MatroskaSegmentsAndLiveClusters) {
    const Bytes header = ebmlHeader("matroska");
    const Bytes info = element(0x1549A966, Bytes().zeros(10));
    const Bytes tracks = element(0x1654AE6B, Bytes().zeros(30));
    const Bytes children = Bytes().add(info).add(tracks).add(cluster());
    const Bytes webm = Bytes().add(ebmlHeader("webm")).add(element(kSegment, children));
    Bytes live = Bytes().add(header).add(unsized(kSegment)).add(info).add(tracks);
    live.add(unsized(kCluster)).add(timestamp()).add(simpleBlock(60));
    const Bytes past = Bytes().add(header).add(element(kSegment, children, 5000));
    // info 15, noise 35 and a cluster of 266: a 316-byte payload.
    const Bytes broken = Bytes().add(info).noise(tracks.size()).add(cluster());
    // In the broken case the payload passes 0x7F, so the segment header is 4 id bytes plus 8 size
    // bytes, 12; the walk keeps info and stops at the noise.
    std::vector<Case> cases = {
        {"webm with a sized segment", Bytes().add(webm).noise(64), Verdict::complete, webm.size(), "webm"},
        {"segment of unknown size, live cluster", Bytes().add(live).noise(64), Verdict::complete, live.size(), "mkv"},
        {"segment running past the source", past, Verdict::truncated, past.size(), "mkv"},
        {"noise in the middle of a segment", Bytes().add(header).add(element(kSegment, broken)), Verdict::truncated,
         header.size() + 12 + info.size(), "mkv"},
        {"unknown DocType", Bytes().add(ebmlHeader("mp4")).add(element(kSegment, children)), Verdict::notAFile, 0, {}},
        {"header followed by noise", Bytes().add(ebmlHeader("webm")).noise(100), Verdict::notAFile, 0, {}},
    };
    expectCases(cases);
}

// ---- MPEG audio

constexpr std::uint32_t kLayer3At128k44 = 0xFFFB9000;  // MPEG-1, 417-byte frames, stereo
constexpr std::uint32_t kLayer3At128k48 = 0xFFFB9400;  // MPEG-1, 384-byte frames
constexpr std::uint32_t kLayer3At48k22 = 0xFFF360C4;   // MPEG-2, 156-byte frames, mono

Bytes frames(std::uint32_t header, std::size_t length, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) b.be(header, 4).zeros(length - 4);
    return b;
}
Bytes frames44(int count) { return frames(kLayer3At128k44, 417, count); }
// An ID3v2.3 tag of `size` bytes after its header, holding one text frame.
Bytes id3v2(std::size_t size) {
    Bytes b;
    b.text("ID3").be(0x0300, 2).be(0, 1);
    // Four bytes of seven bits each, highest first: 40 becomes 00 00 00 28.
    for (int shift = 21; shift >= 0; shift -= 7) b.be((size >> shift) & 0x7F, 1);
    // One TIT2 frame of 4 id, 4 size and size - 8 more bytes, so the tag after its 10-byte header
    // is exactly size; id3v2(40) is 50 bytes.
    return b.text("TIT2").be(size - 10, 4).zeros(size - 8);
}
// A first frame announcing `count` frames after it, as LAME writes it.
Bytes infoFrame(std::uint32_t count) {
    Bytes b;
    // After the header, 32 zeros, Info, a 4-byte 1 and the count, then zeros to one 417-byte
    // frame.
    b.be(kLayer3At128k44, 4).zeros(32).text("Info").be(1, 4).be(count, 4);
    return b.zeros(417 - b.size());
}

TEST(CarveMedia, MpegAudioFramesFromATagOrAStrictStart) {
    const Bytes tag = id3v2(40);
    const Bytes id3v1 = Bytes().text("TAG").zeros(125);
    Bytes highBit;
    // The size bytes 00 00 01 80 end with a byte whose high bit is set.
    highBit.text("ID3").be(0x0300, 2).be(0, 1).be(0x00000180, 4).zeros(0x100).add(frames44(4));
    // Lengths are whole frames: ID3v1 adds 128; Info counting 4 with 3 after gives 4 x 417
    // truncated, with 4 after 5 x 417; a cut in the fourth frame keeps tag + 3 x 417.
    std::vector<Case> cases = {
        {"four frames and an ID3v1 trailer", frames44(4).add(id3v1).noise(50), Verdict::complete, 4 * 417 + 128, "mp3"},
        {"tag and two MPEG-2 frames", Bytes().add(tag).add(frames(kLayer3At48k22, 156, 2)).noise(50),
         Verdict::complete, tag.size() + 2 * 156, "mp3"},
        {"frames stop where the sample rate changes", frames44(5).add(frames(kLayer3At128k48, 384, 5)),
         Verdict::complete, 5 * 417, "mp3"},
        {"one frame fewer than Info announces", Bytes().add(infoFrame(4)).add(frames44(3)).noise(50),
         Verdict::truncated, 4 * 417, "mp3"},
        {"as many frames as Info announces", Bytes().add(infoFrame(4)).add(frames44(4)).noise(50), Verdict::complete,
         5 * 417, "mp3"},
        {"last frame cut by the source", Bytes().add(tag).add(frames44(4)).cut(tag.size() + 3 * 417 + 100),
         Verdict::truncated, tag.size() + 3 * 417, "mp3"},
        {"frame sync followed by noise", Bytes().be(kLayer3At128k44, 4).noise(2000), Verdict::notAFile, 0, {}},
        {"three frames without a tag", frames44(3).noise(600), Verdict::notAFile, 0, {}},
        {"free-format bitrate", frames(0xFFFB0000, 417, 6), Verdict::notAFile, 0, {}},
        {"tag size with a high bit set", highBit, Verdict::notAFile, 0, {}},
        {"tag followed by noise", Bytes().add(tag).noise(2000), Verdict::notAFile, 0, {}},
    };
    expectCases(cases);
}

// ---- FLAC

std::uint8_t crc8(const std::vector<std::uint8_t>& bytes) {
    // CRC-8, polynomial 0x07, zero start, highest bit first.
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}
std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
    // CRC-16, polynomial 0x8005, zero start, highest bit first.
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

constexpr std::uint64_t kFlacBlock = 192;  // block size code 1

// Mono, 16 bits, 44.1 kHz, blocks of kFlacBlock samples, frame sizes unknown.
Bytes streamInfo(std::uint64_t totalSamples, bool last = true) {
    Bytes b;
    // Block header (0x80 when last) and length 34, then 192 as smallest and largest block, zero
    // frame sizes.
    b.be(last ? 0x80 : 0x00, 1).be(34, 3).be(kFlacBlock, 2).be(kFlacBlock, 2).be(0, 3).be(0, 3);
    // One 8-byte field: 44100 in the top 20 bits, 15 at bit 36, totalSamples in the low 36 bits;
    // 16 zeros end the 34 bytes.
    return b.be((std::uint64_t{44100} << 44) | (std::uint64_t{15} << 36) | totalSamples, 8).zeros(16);
}
// A frame of one constant subframe, its header and footer sealed.
Bytes flacFrame(std::uint8_t number, bool sealed = true) {
    Bytes b;
    b.be(0xFFF8, 2).be(0x19, 1).be(0x08, 1).be(number, 1);
    // The CRC-8 covers the five header bytes; then a subframe byte and a 2-byte value that differs
    // by frame.
    b.be(crc8(b.v), 1).be(0x00, 1).be(0x1234 + number, 2);
    // The CRC-16 covers the nine bytes before it, making an 11-byte frame; unsealed frames flip it
    // with 0x5555.
    return b.be(crc16(b.v) ^ (sealed ? 0 : 0x5555), 2);
}
Bytes flac(std::uint64_t totalSamples, const Bytes& frames) {
    return Bytes().text("fLaC").add(streamInfo(totalSamples)).add(frames);
}

TEST(CarveMedia, FlacEndsWhereTheLastFrameCrcMatches) {
    const Bytes two = Bytes().add(flacFrame(0)).add(flacFrame(1));
    const Bytes badFooter = Bytes().add(flacFrame(0)).add(flacFrame(1, false));
    const Bytes skipped = Bytes().add(flacFrame(0)).add(flacFrame(2));
    Bytes padded = Bytes().text("fLaC").add(streamInfo(2 * kFlacBlock, false));
    // A block of 0x81 and length 10, then ten zeros, between the non-last stream info and the
    // frames.
    padded.be(0x81, 1).be(10, 3).zeros(10).add(two);
    const Bytes tag = id3v2(30);
    // fLaC, a 4-byte block header and 34 bytes of stream info: 42; oneFrame is 42 + 11 = 53.
    const std::uint64_t metadata = 4 + 38;
    const std::uint64_t oneFrame = metadata + flacFrame(0).size();
    const Bytes wrongInfo = Bytes().text("fLaC").be(0x80, 1).be(33, 3).noise(200);
    // The tag in the last case is id3v2(30), 40 bytes, counted before the stream.
    std::vector<Case> cases = {
        {"as many samples as announced", flac(2 * kFlacBlock, two).noise(100), Verdict::complete,
         metadata + two.size(), "flac"},
        {"padding block before the frames", Bytes().add(padded).noise(100), Verdict::complete, padded.size(), "flac"},
        {"sample count unknown: ends after the frame nothing follows", flac(0, two).noise(100), Verdict::complete,
         metadata + two.size(), "flac"},
        {"more samples announced than frames hold", flac(4 * kFlacBlock, two).noise(100), Verdict::truncated,
         oneFrame, "flac"},
        {"second frame's footer does not match", flac(2 * kFlacBlock, badFooter).noise(100), Verdict::truncated,
         oneFrame, "flac"},
        {"frame numbers skip one", flac(3 * kFlacBlock, skipped).noise(100), Verdict::truncated, metadata, "flac"},
        {"stream info followed by noise", flac(2 * kFlacBlock, Bytes().noise(200)), Verdict::truncated, metadata,
         "flac"},
        {"stream info of the wrong length", wrongInfo, Verdict::notAFile, 0, {}},
        {"marker followed by noise", Bytes().text("fLaC").noise(300), Verdict::notAFile, 0, {}},
        {"behind an ID3v2 tag", Bytes().add(tag).add(flac(2 * kFlacBlock, two)).noise(50), Verdict::complete,
         tag.size() + metadata + two.size(), "flac"},
    };
    expectCases(cases);
}

// ---- Ogg

constexpr std::uint8_t kOpens = 2, kCloses = 4;

Bytes oggPage(std::uint8_t flags, std::uint32_t serial, std::uint32_t sequence, const Bytes& packet,
              bool sealed = true) {
    Bytes b;
    // 27-byte header with a zero CRC at 22..25 until it is computed.
    b.text("OggS").be(0, 1).be(flags, 1).le(0, 8).le(serial, 4).le(sequence, 4).le(0, 4);
    // One lacing value per 255 bytes plus one for the rest: 300 gives 255 and 45.
    b.be(packet.size() / 255 + 1, 1);
    for (std::size_t i = 0; i < packet.size() / 255; ++i) b.be(255, 1);
    b.be(packet.size() % 255, 1).add(packet);
    // CRC-32, polynomial 0x04C11DB7, zero start, highest bit first, over the page while its CRC
    // field is zero.
    std::uint32_t crc = 0;
    for (std::uint8_t byte : b.v) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    if (!sealed) crc = ~crc;
    // Stored little-endian at 22.
    for (int i = 0; i < 4; ++i) b.v[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return b;
}
Bytes vorbisHead() { return Bytes().text("\x01vorbis").zeros(22); }

TEST(CarveMedia, OggPagesUntilEveryStreamCloses) {
    const Bytes body = Bytes().zeros(300);
    const Bytes firstTwo = Bytes().add(oggPage(kOpens, 7, 0, vorbisHead())).add(oggPage(0, 7, 1, body));
    const Bytes vorbis = Bytes().add(firstTwo).add(oggPage(kCloses, 7, 2, body));
    const Bytes opus =
        Bytes().add(oggPage(kOpens, 1, 0, Bytes().text("OpusHead").zeros(11))).add(oggPage(kCloses, 1, 1, body));
    // Both streams open, then 2 closes before 1, so the walk must wait for every serial.
    Bytes twoStreams;
    twoStreams.add(oggPage(kOpens, 1, 0, Bytes().text("\x80theora").zeros(34)));
    twoStreams.add(oggPage(kOpens, 2, 0, vorbisHead()));
    twoStreams.add(oggPage(0, 1, 1, body)).add(oggPage(kCloses, 2, 1, body)).add(oggPage(kCloses, 1, 2, body));
    const Bytes badCrc = Bytes().add(firstTwo).add(oggPage(kCloses, 7, 2, body, false)).noise(80);
    const Bytes cutLast = Bytes().add(vorbis).cut(vorbis.size() - 100);
    // Failures after the first two pages truncate at firstTwo.size(); the kind follows the first
    // packet, vorbis to ogg, OpusHead to opus, theora to ogv.
    std::vector<Case> cases = {
        {"vorbis to its last page", Bytes().add(vorbis).noise(80), Verdict::complete, vorbis.size(), "ogg"},
        {"opus", Bytes().add(opus).noise(80), Verdict::complete, opus.size(), "opus"},
        {"theora and vorbis until both close", Bytes().add(twoStreams).noise(80), Verdict::complete,
         twoStreams.size(), "ogv"},
        {"a page whose CRC does not match", badCrc, Verdict::truncated, firstTwo.size(), "ogg"},
        {"a page out of sequence", Bytes().add(firstTwo).add(oggPage(kCloses, 7, 3, body)), Verdict::truncated,
         firstTwo.size(), "ogg"},
        {"a page of a stream that never opened", Bytes().add(firstTwo).add(oggPage(kCloses, 9, 2, body)),
         Verdict::truncated, firstTwo.size(), "ogg"},
        {"last page cut by the source", cutLast, Verdict::truncated, firstTwo.size(), "ogg"},
        {"first page's CRC does not match", Bytes().add(oggPage(kOpens, 7, 0, vorbisHead(), false)).add(vorbis),
         Verdict::notAFile, 0, {}},
        {"first page does not open a stream", Bytes().add(oggPage(0, 7, 0, vorbisHead())), Verdict::notAFile, 0, {}},
        {"capture pattern followed by noise", Bytes().text("OggS").noise(400), Verdict::notAFile, 0, {}},
    };
    expectCases(cases);
}

}  // namespace
}  // namespace vantor
