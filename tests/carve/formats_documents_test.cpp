// The walks of the documents, archives and programs formats on small files
// built here byte by byte, each showing one edge: where the file ends, a
// structure that breaks before its end, a header whose own fields say it is no file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "carve/structure.h"

namespace vantor {
namespace {

using namespace carve;
using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;

// Appends fields in order, so a case reads like the layout it builds.
class Builder {
public:
    // Writes the lowest `width` bytes of v, least significant first: le(0x0102, 2) appends 02 01,
    // and le(v, 4) keeps only the low 32 bits of a wider value.
    Builder& le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Same bytes as le but most significant first: be(0x0102, 2) appends 01 02.
    Builder& be(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Builder& text(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder& bytes(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Builder& zeros(std::size_t n) {
        b.resize(b.size() + n);
        return *this;
    }
    // Pads with zeros up to the absolute offset `at`, so a field lands where the layout fixes it;
    // `at` must not lie below size(), since the difference is unsigned.
    Builder& until(std::size_t at) { return zeros(at - b.size()); }
    std::size_t size() const { return b.size(); }
    Bytes b;
};

// Bytes no format would write, the same every run.
Bytes noise(std::size_t n, unsigned seed = 7) {
    // The generator is seeded on each call, so one seed always yields the same bytes; the lead-in
    // uses seed 3 and cases default to 7, so the two never repeat each other.
    std::minstd_rand random(seed);
    Bytes out(n);
    // Each byte is bits 7 to 14 of a 31-bit draw.
    for (auto& x : out) x = static_cast<std::uint8_t>(random() >> 7);
    return out;
}

// Standard CRC-32 through zlib, starting from 0; the RAR 4 blocks and the gzip header CRC keep
// only its low 16 bits.
std::uint32_t crcOf(const Bytes& b) {
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}
std::uint32_t crcOf(std::string_view s) { return crcOf(Bytes(s.begin(), s.end())); }

// Raw deflate at level 9: the negative window bits leave out zlib's own header and trailer, so the
// bytes can sit directly inside a gzip member.
Bytes deflated(std::string_view text) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole stream, so the single Z_FINISH call ends it and
    // total_out is its exact length.
    Bytes out(deflateBound(&zs, static_cast<uLong>(text.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Takes b by value and keeps its first `size` bytes, as a source that ends inside the file would.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// length and extension default to 0 and empty, which is what each notAFile case expects.
struct Case {
    const char* what;
    Bytes file;  // as the source holds it from the start on, with what follows
    Verdict verdict;
    std::uint64_t length = 0;
    std::string_view extension = {};
};

// Each case lies behind a stretch of noise, so that offsets inside it count
// from its own start rather than the source's.
constexpr std::size_t kAt = 512;

// What the format of `extension` makes of `file`, lying at kAt in the source.
Extent measureAs(std::string_view extension, const Bytes& file) {
    // A linear search with no break, so if two formats shared an extension the later one would be
    // used.
    const BuiltinFormat* format = nullptr;
    for (const BuiltinFormat& f : builtinFormats())
        if (f.extension == extension) format = &f;
    // An unknown extension fails the test but still returns a notAFile extent, so expectMeasures
    // goes on with the next case.
    if (!format) {
        ADD_FAILURE() << "no format " << extension;
        return notAFile();
    }
    // Checks that the case is a fair one: at least one of the format's magic sequences lies at its
    // offset in the file, with the magic's chars read as unsigned so bytes above 0x7F compare
    // equal.
    bool starts = false;
    for (const Magic& m : format->starts)
        starts = starts || (m.bytes.size() <= file.size() - m.offset &&
                            std::equal(m.bytes.begin(), m.bytes.end(), file.begin() + m.offset,
                                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_TRUE(starts) << "the case does not begin with the format's bytes";
    // The source is 512 noise bytes of seed 3 followed by the file, and the walk is told the file
    // starts at kAt, so an extent length counts from the file's first byte.
    const Bytes source = joined(noise(kAt, 3), file);
    SpanSource span(source);
    return format->measure(span, kAt, format->maxSize);
}

// Runs each case through measureAs and checks verdict, length and extension separately, each
// failure labelled with the case's text.
void expectMeasures(std::string_view extension, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Extent e = measureAs(extension, c.file);
        EXPECT_EQ(e.verdict, c.verdict);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.extension, c.extension);
    }
}

// ---------------------------------------------------------------------------

struct ZipFile {
    std::string name;
    std::string data;
    bool descriptor = false;  // sizes and CRC after the data instead of in the header
};

struct ZipOptions {
    std::string_view comment = {};
    std::optional<std::uint32_t> directoryOffset = {};  // the end record's, when it lies
    bool zip64 = false;  // sizes and the directory's place in zip64 fields
};

struct ZipBuild {
    Bytes bytes;
    std::size_t directory = 0;  // where the central directory starts
    std::size_t end = 0;        // where the end record starts
    // Offsets of each entry's local header, in file order; the directory copies them and tests cut
    // relative to them.
    std::vector<std::size_t> entries;
};

// Stored entries, their directory and its end record.
ZipBuild zipOf(const std::vector<ZipFile>& files, const ZipOptions& o = {}) {
    // Written in place of a 32-bit size or offset when zip64 is set, so the real value must come
    // from the zip64 fields.
    constexpr std::uint32_t marked = 0xFFFFFFFF;
    Builder z;
    ZipBuild out;
    for (const ZipFile& f : files) {
        // The offset is taken before the header is written; the directory loop writes entries[i]
        // back as that entry's offset.
        out.entries.push_back(z.size());
        const std::uint32_t crc = crcOf(f.data), size = static_cast<std::uint32_t>(f.data.size());
        // Signature, a version field (45 with zip64, else 10), flags of 8 when sizes follow the
        // data, then zero method and time; every entry is stored, so both sizes equal the data's
        // length.
        z.text("PK\x03\x04").le(o.zip64 ? 45 : 10, 2).le(f.descriptor ? 8 : 0, 2).le(0, 2).le(0, 4);
        // With a descriptor the CRC and sizes are zero here; with zip64 the CRC is real and both
        // sizes marked; otherwise the CRC is followed by the size twice.
        if (f.descriptor) z.le(0, 4).le(0, 4).le(0, 4);
        else if (o.zip64) z.le(crc, 4).le(marked, 4).le(marked, 4);
        else z.le(crc, 4).le(size, 4).le(size, 4);
        // The zip64 extra field is 20 bytes: a 2-byte tag, a 2-byte length and two 8-byte sizes.
        z.le(f.name.size(), 2).le(o.zip64 ? 20 : 0, 2).text(f.name);
        if (o.zip64) z.le(1, 2).le(16, 2).le(size, 8).le(size, 8);
        z.text(f.data);
        // The descriptor follows the stored bytes and repeats what the header left zero.
        if (f.descriptor) z.text("PK\x07\x08").le(crc, 4).le(size, 4).le(size, 4);
    }
    out.directory = z.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ZipFile& f = files[i];
        const std::uint32_t size = static_cast<std::uint32_t>(f.data.size());
        // Directory entries carry the real CRC and 32-bit sizes with no extra field, even for
        // descriptor and zip64 entries.
        z.text("PK\x01\x02").le(20, 2).le(10, 2).le(f.descriptor ? 8 : 0, 2).le(0, 2).le(0, 4);
        z.le(crcOf(f.data), 4).le(size, 4).le(size, 4).le(f.name.size(), 2).le(0, 2).le(0, 2);
        z.le(0, 2).le(0, 2).le(0, 4).le(out.entries[i], 4).text(f.name);
    }
    // Counts only the directory entries; the zip64 records written after it are not part of it.
    const std::size_t directorySize = z.size() - out.directory;
    if (o.zip64) {
        const std::size_t record = z.size();
        // 44 is the record's length after its 4-byte signature and 8-byte size field: 2 + 2 + 4 +
        // 4 + 8 + 8 + 8 + 8. With zip64 a lying directoryOffset goes here.
        z.text("PK\x06\x06").le(44, 8).le(45, 2).le(45, 2).le(0, 4).le(0, 4).le(files.size(), 8);
        z.le(files.size(), 8).le(directorySize, 8).le(o.directoryOffset.value_or(out.directory), 8);
        // Locator: disk 0, the zip64 end record's offset, and a disk count of 1.
        z.text("PK\x06\x07").le(0, 4).le(record, 8).le(1, 4);
    }
    // Kept because a lying directory offset makes the walk stop here: both astray cases expect
    // exactly end as their length.
    out.end = z.size();
    z.text("PK\x05\x06").le(0, 2).le(0, 2);
    // With zip64 the counts are 0xFFFF and size and offset are marked, so only the zip64 record
    // says where the directory is.
    if (o.zip64) z.le(0xFFFF, 2).le(0xFFFF, 2).le(marked, 4).le(marked, 4);
    else z.le(files.size(), 2).le(files.size(), 2).le(directorySize, 4);
    // The zip64 branch already wrote its marked offset above, so only the 32-bit branch writes the
    // offset here.
    if (!o.zip64) z.le(o.directoryOffset.value_or(static_cast<std::uint32_t>(out.directory)), 4);
    // The comment length and text close the archive.
    z.le(o.comment.size(), 2).text(o.comment);
    out.bytes = z.b;
    return out;
}

TEST(DocumentFormats, ZipEndsAfterItsEndRecord) {
    const std::vector<ZipFile> two = {{"a.txt", "hello, world\n"}, {"b.txt", "more text\n"}};
    const ZipBuild plain = zipOf(two);
    const ZipBuild commented = zipOf(two, {.comment = "made by hand"});
    const ZipBuild wide = zipOf(two, {.zip64 = true});
    const ZipBuild wideAstray = zipOf(two, {.directoryOffset = 0x10000, .zip64 = true});
    const ZipBuild described = zipOf({{"a.txt", "hello, world\n", true}, {"b.txt", "more\n", true}});
    const ZipBuild astray = zipOf(two, {.directoryOffset = 0x10000});
    // A second entry whose stored bytes are not what its CRC says, and no record after them.
    Bytes brokenSecond = cut(plain.bytes, plain.entries[1] + 30 + 5);
    brokenSecond = joined(brokenSecond, noise(64));
    // A header whose data is noise and is followed by no record.
    Builder decoy;
    // A plausible header with an invented CRC and 40-byte sizes for the 9-byte name notes.txt; the
    // noise after it holds neither that data nor any directory or end record.
    decoy.text("PK\x03\x04").le(20, 2).le(0, 2).le(0, 2).le(0, 4).le(0x1234567, 4).le(40, 4).le(40, 4);
    decoy.le(9, 2).le(0, 2).text("notes.txt").bytes(noise(200));
    Builder badName;
    // Zero CRC and sizes, then a 3-byte name holding byte 0x01.
    badName.text("PK\x03\x04").le(20, 2).le(0, 2).le(0, 2).le(0, 4).le(0, 4).le(0, 4).le(0, 4);
    badName.le(3, 2).le(0, 2).text("a\x01z").bytes(noise(64));

    // Complete lengths reach through the end record and its comment but never into the trailing
    // noise; cut sources are truncated at the cut, and lying offsets at the end record's start.
    expectMeasures("zip", {
        {"two stored entries", joined(plain.bytes, noise(100)), Verdict::complete, plain.bytes.size()},
        {"a comment after the end record", joined(commented.bytes, noise(100)), Verdict::complete,
         commented.bytes.size()},
        {"sizes in data descriptors", joined(described.bytes, noise(100)), Verdict::complete,
         described.bytes.size()},
        {"the end record points at a directory elsewhere", joined(astray.bytes, noise(100)), Verdict::truncated,
         astray.end},
        {"zip64 sizes and end records", joined(wide.bytes, noise(100)), Verdict::complete, wide.bytes.size()},
        {"the zip64 end record points at a directory elsewhere", joined(wideAstray.bytes, noise(100)),
         Verdict::truncated, wideAstray.end},
        {"the source ends inside the comment", cut(commented.bytes, commented.bytes.size() - 3),
         Verdict::truncated, commented.bytes.size() - 3},
        {"the source ends inside the directory", cut(plain.bytes, plain.directory + 20), Verdict::truncated,
         plain.directory + 20},
        {"noise where the second entry's data was", brokenSecond, Verdict::truncated, plain.entries[1] + 30 + 5},
        {"a header followed by noise", decoy.b, Verdict::notAFile},
        {"a control character in the first name", badName.b, Verdict::notAFile},
    });
}

TEST(DocumentFormats, ZipKindsByTheirEntries) {
    struct Kind {
        const char* what;
        std::vector<ZipFile> files;
        std::string_view extension;
    };
    // An empty extension marks a zip no kind claims: a word folder without [Content_Types].xml, a
    // template mimetype, or a mimetype entry that is not first.
    const std::vector<Kind> kinds = {
        {"Word", {{"[Content_Types].xml", "<x/>"}, {"word/document.xml", "<w/>"}}, "docx"},
        {"Excel", {{"[Content_Types].xml", "<x/>"}, {"xl/workbook.xml", "<w/>"}}, "xlsx"},
        {"PowerPoint", {{"[Content_Types].xml", "<x/>"}, {"ppt/presentation.xml", "<p/>"}}, "pptx"},
        {"a word folder without content types", {{"word/document.xml", "<w/>"}}, {}},
        {"OpenDocument text", {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<c/>"}},
         "odt"},
        {"OpenDocument spreadsheet", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}, "ods"},
        {"OpenDocument presentation", {{"mimetype", "application/vnd.oasis.opendocument.presentation"}}, "odp"},
        {"an OpenDocument template is not the document", {{"mimetype", "application/vnd.oasis.opendocument.text-template"}},
         {}},
        {"EPUB", {{"mimetype", "application/epub+zip"}, {"OEBPS/content.opf", "<p/>"}}, "epub"},
        {"a mimetype entry not first", {{"a.txt", "a"}, {"mimetype", "application/epub+zip"}}, {}},
        {"Java archive", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"A.class", "x"}}, "jar"},
        {"Android package", {{"AndroidManifest.xml", "x"}, {"META-INF/MANIFEST.MF", "M"}}, "apk"},
    };
    std::vector<Case> cases;
    for (const Kind& k : kinds) {
        const Bytes z = zipOf(k.files).bytes;
        // Each kind is a whole archive with default options, so each must be complete at exactly
        // its built size.
        cases.push_back({k.what, z, Verdict::complete, z.size(), k.extension});
    }
    expectMeasures("zip", cases);
}

// ---------------------------------------------------------------------------

// Words in a seeded order: text that compresses, though not to nothing.
std::string sampleText() {
    // Sixteen words, so random() % 16 picks among them; the fixed seed keeps the text and its
    // compressed size the same each run.
    constexpr std::array<std::string_view, 16> words = {"ledger", "north", "audit", "pallet", "client", "route",
                                                        "supplier", "budget", "invoice", "shelf", "order", "crate",
                                                        "morning", "review", "stock", "count"};
    std::minstd_rand random(17);
    std::string s;
    // 3000 words, every twelfth followed by a full stop and newline, the rest by a space.
    for (int i = 0; i < 3000; ++i) s += std::string(words[random() % words.size()]) + (i % 12 == 11 ? ".\n" : " ");
    return s;
}

Bytes gzipOf(std::string_view text, std::uint8_t flags = 0, std::string_view name = {}) {
    Builder g;
    // Ten header bytes, the flags at index 3; the tests below index into the member relying on
    // this layout.
    g.le(0x1F, 1).le(0x8B, 1).le(8, 1).le(flags, 1).le(0, 4).le(0, 1).le(3, 1);
    // Flag 0x08 adds the name, ended by a zero byte.
    if (flags & 0x08) g.text(name).le(0, 1);
    // Flag 0x02 adds the low 16 bits of the CRC-32 of every header byte so far, name included.
    if (flags & 0x02) g.le(crcOf(g.b) & 0xFFFF, 2);
    // The trailer is the text's CRC-32 and its length, 4 bytes each, little-endian.
    g.bytes(deflated(text)).le(crcOf(text), 4).le(text.size(), 4);
    return g.b;
}

TEST(DocumentFormats, GzipEndsAfterItsCheckedTrailer) {
    const std::string text = sampleText();
    const Bytes plain = gzipOf(text);
    const Bytes named = gzipOf(text, 0x08 | 0x02, "system.log");
    Bytes wrongCrc = plain;
    // plain.size() - 8 is the first byte of the trailer's CRC.
    wrongCrc[plain.size() - 8] ^= 0x01;
    Bytes wrongSize = plain;
    // The last byte is the high byte of the length field.
    wrongSize[plain.size() - 1] ^= 0x01;
    Bytes reserved = plain;
    reserved[3] = 0x20;
    Bytes badHeaderCrc = named;
    // 10 header bytes plus system.log and its zero reach 21, the first byte of the header CRC.
    badHeaderCrc[10 + 11] ^= 0x01;
    // Guarantees more than 1500 bytes of deflate data, so cutting at 10 + 1500 leaves the stream's
    // end and the trailer out.
    ASSERT_GT(plain.size(), 10u + 1500u + 8u);
    const Bytes decoy = joined(cut(plain, 10), noise(3000));
    // The stream lost its end: it decodes for more than a kilobyte, then noise.
    const Bytes lostEnd = joined(cut(plain, 10 + 1500), noise(3000, 11));

    // Where noise stops decoding is the noise's business: only its range is sure.
    const Extent lost = measureAs("gz", lostEnd);
    EXPECT_EQ(lost.verdict, Verdict::truncated);
    EXPECT_GE(lost.length, 10u + 1500u);
    // Below the whole source, so the walk did not swallow all the noise.
    EXPECT_LT(lost.length, lostEnd.size());

    // A bad CRC or length leaves the walk truncated at plain.size() - 8, where the deflate data
    // ends and the trailer begins.
    expectMeasures("gz", {
        {"a plain member", joined(plain, noise(50)), Verdict::complete, plain.size()},
        {"a name and a header CRC", joined(named, noise(50)), Verdict::complete, named.size()},
        {"a wrong CRC", joined(wrongCrc, noise(50)), Verdict::truncated, plain.size() - 8},
        {"a wrong size", joined(wrongSize, noise(50)), Verdict::truncated, plain.size() - 8},
        {"the source ends inside the trailer", cut(plain, plain.size() - 3), Verdict::truncated, plain.size() - 3},
        {"a reserved flag", reserved, Verdict::notAFile},
        {"a header CRC that does not match", badHeaderCrc, Verdict::notAFile},
        {"a header followed by noise", decoy, Verdict::notAFile},
    });
}

// ---------------------------------------------------------------------------

Bytes sevenZipOf(const Bytes& packed, const Bytes& header, std::optional<std::uint32_t> headerCrc = {}) {
    Builder tail;
    // The tail gives the closing header's place after the start header (right after the packed
    // bytes), its size and its CRC-32, which headerCrc can replace.
    tail.le(packed.size(), 8).le(header.size(), 8).le(headerCrc.value_or(crcOf(header)), 4);
    Builder z;
    // Signature, two version bytes, the tail's CRC and the tail: 6 + 2 + 4 + 20 = 32 bytes, the
    // length an empty archive expects.
    z.text("7z\xBC\xAF\x27\x1C").le(0, 1).le(4, 1).le(crcOf(tail.b), 4).bytes(tail.b).bytes(packed).bytes(header);
    return z.b;
}

TEST(DocumentFormats, SevenZipEndsAfterItsClosingHeader) {
    const Bytes packed = noise(300, 5);
    const Bytes header = {0x01, 0x04, 0x06, 0x00, 0x00};  // Header, MainStreamsInfo, PackInfo, ...
    const Bytes archive = sevenZipOf(packed, header);
    const Bytes empty = sevenZipOf({}, {});
    Bytes startCrc = archive;
    // Byte 8 is the first byte of the start header's CRC.
    startCrc[8] ^= 0x01;
    const Bytes headerCrc = sevenZipOf(packed, header, crcOf(header) ^ 1);
    // Valid size and CRC, but a first byte other than 0x01.
    const Bytes notAHeader = sevenZipOf(packed, {0x42, 0x04, 0x06, 0x00, 0x00});

    // Where the closing header fails, the walk keeps the start header and the packed bytes: 32 +
    // packed.size().
    expectMeasures("7z", {
        {"packed streams then the header", joined(archive, noise(40)), Verdict::complete, archive.size()},
        {"an empty archive", joined(empty, noise(40)), Verdict::complete, 32},
        {"the start header's CRC does not match", startCrc, Verdict::notAFile},
        {"the closing header's CRC does not match", headerCrc, Verdict::truncated, 32 + packed.size()},
        {"the closing header is of no known kind", notAHeader, Verdict::truncated, 32 + packed.size()},
        {"the source ends inside the closing header", cut(archive, archive.size() - 2), Verdict::truncated,
         archive.size() - 2},
    });
}

// ---------------------------------------------------------------------------

struct SqliteShape {
    // Written big-endian at offset 16; 1 stands for 65536, as a case's label says.
    std::uint16_t pageField = 4096;
    std::uint32_t pages = 3;
    std::size_t size = 20000;  // what the source holds from the start
    bool current = true;       // the page count is as new as the last change
    // Written at offset 20; the cases weigh 32 and 33 against a 512-byte page.
    std::uint8_t reserved = 0;
    // The byte at offset 100, the first after the header.
    std::uint8_t schemaPage = 0x0D;
};

Bytes sqliteOf(const SqliteShape& q) {
    Builder s;
    // The sv literal keeps the trailing zero in the 16-byte text; then the page size at 16, two
    // bytes of 1, reserved at 20 and three fixed bytes at 21 to 23.
    s.text("SQLite format 3\0"sv).be(q.pageField, 2).le(1, 1).le(1, 1).le(q.reserved, 1).le(64, 1).le(32, 1).le(32, 1);
    // Offset 24 holds 9 and offset 92 holds 9 or 8, so current makes the two agree; the page count
    // sits at 28.
    s.be(9, 4).be(q.pages, 4).until(92).be(q.current ? 9 : 8, 4).be(3040001, 4).le(q.schemaPage, 1);
    // Noise fills up to q.size, which must exceed the 101 bytes written.
    return joined(s.b, noise(q.size - s.size()));
}

TEST(DocumentFormats, SqliteIsItsPagesTimesTheirSize) {
    // Lengths are pages times page size: 3 x 512 = 1536, 2 x 65536 = 131072; ten pages of 4096
    // exceed the 20000 bytes held, and a stale count keeps only 4096. Reserving 32 leaves 480 of
    // 512, 33 leaves 479.
    expectMeasures("sqlite", {
        {"three pages of 512", sqliteOf({.pageField = 512, .size = 2000}), Verdict::complete, 1536},
        {"1 stands for 65536", sqliteOf({.pageField = 1, .pages = 2, .size = 140000}), Verdict::complete, 131072},
        {"an interior schema page", sqliteOf({.schemaPage = 0x05}), Verdict::complete, 3 * 4096},
        {"a page size of 1000", sqliteOf({.pageField = 1000}), Verdict::notAFile},
        {"a page size of 256", sqliteOf({.pageField = 256}), Verdict::notAFile},
        {"32 bytes reserved of 512", sqliteOf({.pageField = 512, .reserved = 32}), Verdict::complete, 1536},
        {"33 bytes reserved of 512 leave too few", sqliteOf({.pageField = 512, .reserved = 33}), Verdict::notAFile},
        {"no table page after the header", sqliteOf({.schemaPage = 0x0A}), Verdict::notAFile},
        {"a page count older than the last change", sqliteOf({.current = false}), Verdict::truncated, 4096},
        {"more pages than the source holds", sqliteOf({.pages = 10}), Verdict::truncated, 20000},
    });
}

// ---------------------------------------------------------------------------

// A one-object PDF with its cross-reference table; `update` appends an
// incremental update whose own table points back at the first.
std::string pdfOf(bool update, std::string_view lineEnd = "\n") {
    std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const std::size_t xref = s.size();
    s += "xref\n0 2\n0000000000 65535 f \n0000000015 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n";
    s += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    if (!update) return s;
    s += "2 0 obj\n<< /Producer (hand) >>\nendobj\n";
    const std::size_t xref2 = s.size();
    s += "xref\n2 1\n0000000000 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(xref) + " >>\n";
    // The last %%EOF ends with lineEnd, so the CR LF case counts those two bytes.
    s += "startxref\n" + std::to_string(xref2) + "\n%%EOF" + std::string(lineEnd);
    return s;
}

Bytes textBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(DocumentFormats, PdfEndsAfterItsLastUpdate) {
    const std::string one = pdfOf(false);
    const std::string two = pdfOf(true, "\r\n");
    std::string astray = one;
    // The first startxref value, 51, is two characters, so it is swapped whole for 13, inside the
    // header comment.
    astray.replace(astray.find("startxref\n") + 10, 2, "13");  // points into the header comment
    const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // The first file whole, then an object with no table or %%EOF; the walk must stop at
    // one.size().
    const std::string lostUpdate = one + "2 0 obj\n<< /Producer (hand) >>\nendobj\n";
    // Whole but for its first object lying too far from the header to tell it from noise.
    std::string farObject = "%PDF-1.4\n" + std::string(5000, ' ') + "\n" + one.substr(one.find("1 0 obj"));
    // The first "xref\n" found is the table, which lies before startxref, so widening the value to
    // four digits does not move it.
    farObject.replace(farObject.find("startxref\n") + 10, 2, std::to_string(farObject.find("xref\n")));

    expectMeasures("pdf", {
        {"one %%EOF", joined(textBytes(one), noise(80)), Verdict::complete, one.size()},
        {"an incremental update ends after the second %%EOF and its CR LF", joined(textBytes(two), noise(80)),
         Verdict::complete, two.size()},
        {"a startxref that points at no table", joined(textBytes(astray), noise(80)), Verdict::notAFile},
        {"a header and an object, then noise", joined(textBytes(body), noise(3000)), Verdict::notAFile},
        {"another PDF starts before any end of this one",
         joined(joined(textBytes(body), noise(100)), textBytes(two)), Verdict::notAFile},
        {"an update whose end was lost", joined(textBytes(lostUpdate), noise(3000)), Verdict::truncated,
         one.size()},
        {"no object near the header", textBytes(farObject), Verdict::notAFile},
        {"a version without digits", textBytes("%PDF-x.y\n" + one.substr(9)), Verdict::notAFile},
    });
}

// ---------------------------------------------------------------------------

TEST(DocumentFormats, RtfEndsWithItsOutermostGroup) {
    // Escaped braces and the hex escape leave nesting unchanged; the expected length includes the
    // CR LF after the last brace.
    const std::string escapes = "{\\rtf1\\ansi {\\b bold} \\{ \\} \\'7d \\\\ {\\i x}}\r\n";
    // \bin4 and its space take the next four bytes as data, so only the two braces after them
    // close the groups, and the appended }}} stays outside.
    const std::string binary = "{\\rtf1{\\*\\pict\\bin4 }}{x}}\n";  // the raw bytes are "}}{x"
    const std::string enscript = "{\\rtf\\ansi\\deff0\n{\\fonttbl{\\f0\\fswiss Courier New;}}\ntext\\line\n}\n";
    const std::string early = "{\\rtf1 ab\x01 cd}";
    // The same kind of byte after 100 letters leaves the file truncated at that byte's offset.
    std::string late = "{\\rtf1\\ansi " + std::string(100, 'a') + "\x02" + "}";
    const std::string open = "{\\rtf1\\ansi {\\b unfinished";

    expectMeasures("rtf", {
        {"escaped braces, a hex escape, nested groups", joined(textBytes(escapes), noise(30)), Verdict::complete,
         escapes.size()},
        {"braces inside \\bin data are data", joined(textBytes(binary), textBytes("}}}")), Verdict::complete,
         binary.size()},
        {"enscript's opening without a version", joined(textBytes(enscript), noise(30)), Verdict::complete,
         enscript.size()},
        {"a control byte near the start", textBytes(early), Verdict::notAFile},
        {"a control byte further on", textBytes(late), Verdict::truncated, late.find('\x02')},
        {"the source ends inside a group", textBytes(open), Verdict::truncated, open.size()},
        {"neither a version nor a control word after the opening", textBytes("{\\rtfx}"), Verdict::notAFile},
    });
}

// ---------------------------------------------------------------------------

struct ElfShape {
    bool wide = true;
    bool big = false;
    std::uint32_t version = 1;
    // The segment's size in the file; its size in memory stays 0x100, so 0x2000 exceeds it.
    std::uint64_t loadFileSize = 0x100;
    std::uint32_t firstSectionType = 0;  // the null section's
    std::size_t size = 0x240;  // what the source holds from the start
};

// A header, one loadable segment over the first 0x100 bytes, a section
// table at 0x100 (the null section, one holding 0x78..0x98, one without
// bytes in the file, one holding 0x200..0x240 after the table).
Bytes elfOf(const ElfShape& e) {
    Builder b;
    // u16, u32 and word follow the chosen byte order; word is 4 bytes in the narrow layout and 8
    // in the wide one.
    const auto u16 = [&](std::uint64_t v) { e.big ? b.be(v, 2) : b.le(v, 2); };
    const auto u32 = [&](std::uint64_t v) { e.big ? b.be(v, 4) : b.le(v, 4); };
    const auto word = [&](std::uint64_t v) {
        if (!e.wide) u32(v);
        else e.big ? b.be(v, 8) : b.le(v, 8);
    };
    const std::uint64_t headerSize = e.wide ? 64 : 52, phSize = e.wide ? 56 : 32, shSize = e.wide ? 64 : 40;
    // Sixteen identifying bytes: magic, class (2 wide, 1 narrow), byte order (2 big, 1 little), 1
    // and nine zeros.
    b.text("\x7F" "ELF").le(e.wide ? 2 : 1, 1).le(e.big ? 2 : 1, 1).le(1, 1).zeros(9);
    // The program header follows the header at headerSize; the section table goes at 0x100.
    u16(2), u16(62), u32(e.version), word(0x401000), word(headerSize), word(0x100), u32(0);
    u16(headerSize), u16(phSize), u16(1), u16(shSize), u16(4), u16(0);
    // The layouts order the program header differently, the wide one with flags second, the narrow
    // one after the memory size; both describe a segment at offset 0 whose memory size is 0x100.
    if (e.wide) u32(1), u32(5), word(0), word(0x400000), word(0x400000), word(e.loadFileSize), word(0x100), word(0x1000);
    else u32(1), word(0), word(0x400000), word(0x400000), word(e.loadFileSize), word(0x100), u32(5), word(0x1000);
    b.until(0x100);
    // Each entry writes name, type, flags, address, offset and size, then pads to shSize.
    const auto section = [&](std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        const std::size_t at = b.size();
        u32(0), u32(type), word(0), word(0);
        word(offset), word(size);
        b.until(at + shSize);
    };
    // Four entries: wide tables run 0x100..0x200, narrow ones 0x100..0x1A0; the section at
    // 0x200..0x240 is the furthest, and the type 8 one at 0x4000 is left out of every expected
    // length.
    section(e.firstSectionType, 0, 0);
    section(1, 0x78, 0x20);
    section(8, 0x4000, 0x1000);
    section(1, 0x200, 0x40);
    b.until(0x240);
    // 64 noise bytes are added then cut to e.size: 0x240 keeps none, 0x280 keeps all, smaller
    // sizes end inside the file.
    Bytes out = joined(b.b, noise(64));
    out.resize(e.size);
    return out;
}

TEST(DocumentFormats, ElfReachesItsFurthestTableOrSection) {
    // 0x120 lies inside the section table, so only its start at 0x100 is kept; 0x220 lies inside
    // the last section, kept up to what the source held.
    expectMeasures("elf", {
        {"64-bit little-endian", elfOf({}), Verdict::complete, 0x240},
        {"32-bit big-endian", elfOf({.wide = false, .big = true}), Verdict::complete, 0x240},
        {"noise after the file", elfOf({.size = 0x280}), Verdict::complete, 0x240},
        {"the source ends inside the section table", elfOf({.size = 0x120}), Verdict::truncated, 0x100},
        {"the source ends inside the last section", elfOf({.size = 0x220}), Verdict::truncated, 0x220},
        {"noise where the section table was", elfOf({.firstSectionType = 1}), Verdict::truncated, 0x100},
        {"an unknown ELF version", elfOf({.version = 2}), Verdict::notAFile},
        {"a segment with more bytes in the file than in memory", elfOf({.loadFileSize = 0x2000}),
         Verdict::notAFile},
    });
}

// ---------------------------------------------------------------------------

struct PeShape {
    bool plus = false;
    std::uint32_t certificates = 0, certificatesSize = 0;
    std::string_view signature = "PE\0\0"sv;
    std::size_t size = 0x700;
};

// A DOS stub pointing at 0x40, two sections whose raw data run 0x200..0x600.
Bytes peOf(const PeShape& p) {
    Builder b;
    // The 4-byte value at 0x3C is 0x40, where the signature follows.
    b.text("MZ").until(0x3C).le(0x40, 4).text(p.signature);
    const std::uint64_t optionalSize = p.plus ? 240 : 224;
    // After the signature: a machine value, 2 sections, three zero fields, the optional header's
    // size and 0x22.
    b.le(0x8664, 2).le(2, 2).le(0, 4).le(0, 4).le(0, 4).le(optionalSize, 2).le(0x22, 2);
    // 0x40 + 4 + 20 = 0x58; the offsets below count from here.
    const std::size_t optional = b.size();
    b.le(p.plus ? 0x20B : 0x10B, 2).until(optional + 32).le(0x1000, 4).le(0x200, 4);  // section, file alignment
    b.until(optional + 60).le(0x200, 4);                                            // headers' size
    b.until(optional + (p.plus ? 108 : 92)).le(16, 4);                                // data directories
    // Directories start at 96 or 112; skipping four 8-byte entries reaches the fifth, the
    // certificate table's file offset and size.
    b.until(optional + (p.plus ? 112 : 96) + 8 * 4).le(p.certificates, 4).le(p.certificatesSize, 4);
    b.until(optional + optionalSize);
    const auto section = [&](std::string_view name, std::uint32_t raw, std::uint32_t rawSize) {
        const std::size_t at = b.size();
        // Name padded to 8, then virtual size, address, raw size and raw offset, zeros to 40
        // bytes.
        b.text(name).until(at + 8).le(rawSize, 4).le(raw, 4).le(rawSize, 4).le(raw, 4).until(at + 40);
    };
    // Raw data runs 0x200..0x500 and 0x500..0x600; the headers end at 0x188 or 0x198, below the
    // first section.
    section(".text", 0x200, 0x300);
    section(".data", 0x500, 0x100);
    b.until(0x600);
    // The default size 0x700 leaves 0x100 noise bytes, which the certificate case counts up to
    // 0x680.
    Bytes out = joined(b.b, noise(0x200));
    out.resize(p.size);
    return out;
}

TEST(DocumentFormats, PeEndsAfterItsLastSectionOrSignature) {
    expectMeasures("exe", {
        {"PE32", peOf({}), Verdict::complete, 0x600},
        {"PE32+", peOf({.plus = true}), Verdict::complete, 0x600},
        {"a certificate table after the sections", peOf({.certificates = 0x600, .certificatesSize = 0x80}),
         Verdict::complete, 0x680},
        {"the source ends inside the last section", peOf({.size = 0x580}), Verdict::truncated, 0x580},
        {"a DOS program without a PE header", peOf({.signature = "NE\0\0"sv}), Verdict::notAFile},
    });
}

// ---------------------------------------------------------------------------

// A RAR 4 block: the CRC covers everything after itself up to the header's end.
Bytes rar4Block(std::uint8_t type, std::uint16_t flags, const Bytes& rest) {
    Builder h;
    // The size is 7 plus the rest: 2 CRC bytes, a type byte, 2 flag bytes and 2 size bytes.
    h.le(type, 1).le(flags, 2).le(7 + rest.size(), 2).bytes(rest);
    Builder b;
    // Only the low 16 bits of the CRC-32 of what follows are stored.
    b.le(crcOf(h.b) & 0xFFFF, 2).bytes(h.b);
    return b.b;
}

Bytes rar4Of(bool end, bool goodMain = true) {
    Builder main;
    main.le(0, 2).le(0, 4);
    Builder file;  // packed and unpacked size, OS, CRC, time, version, method, name size, attributes, name
    file.le(5, 4).le(5, 4).le(2, 1).le(crcOf("hello"), 4).le(0, 4).le(29, 1).le(0x30, 1).le(5, 2).le(0x20, 4);
    file.text("a.txt");
    Builder r;
    // A 7-byte signature, the 13-byte main block, a file block with flags 0x8000, and the five
    // bytes its packed size of 5 says follow.
    r.text("Rar!\x1A\x07\x00"sv).bytes(rar4Block(0x73, 0, main.b)).bytes(rar4Block(0x74, 0x8000, file.b)).text("hello");
    // Byte 7 is the first byte of the main block's CRC.
    if (!goodMain) r.b[7] ^= 0x01;
    if (end) r.bytes(rar4Block(0x7B, 0x4000, {}));
    return r.b;
}

// A RAR 5 header: CRC32, then its size and the header itself.
Bytes rar5Header(const Bytes& header) {
    Builder sized;
    sized.le(header.size(), 1).bytes(header);  // sizes below 128 take one byte
    Builder b;
    // The CRC-32 covers the size byte and the header, not itself.
    b.le(crcOf(sized.b), 4).bytes(sized.b);
    return b.b;
}

Bytes rar5Of(bool end, bool goodMain = true) {
    Builder r;
    r.text("Rar!\x1A\x07\x01\x00"sv);
    r.bytes(rar5Header({1, 0, 0}));                                    // main: type, flags, archive flags
    r.bytes(rar5Header({2, 2, 5, 0, 5, 0x20, 0, 0, 1, 'a'})).text("hello");  // file with 5 data bytes
    // Byte 8 is the first byte of the main header's CRC.
    if (!goodMain) r.b[8] ^= 0x01;
    if (end) r.bytes(rar5Header({5, 0, 0}));
    return r.b;
}

TEST(DocumentFormats, RarEndsWithItsEndOfArchive) {
    const Bytes four = rar4Of(true), five = rar5Of(true);
    // Without the end block or header the walk stops truncated at the built size, whether noise or
    // the source's end follows.
    expectMeasures("rar", {
        {"RAR 4", joined(four, noise(40)), Verdict::complete, four.size()},
        {"RAR 4 without its end block", joined(rar4Of(false), noise(40)), Verdict::truncated,
         rar4Of(false).size()},
        {"RAR 4 with a broken archive header", rar4Of(true, false), Verdict::notAFile},
        {"RAR 4 with the source ending after a file", rar4Of(false), Verdict::truncated, rar4Of(false).size()},
        {"RAR 5", joined(five, noise(40)), Verdict::complete, five.size()},
        {"RAR 5 without its end header", joined(rar5Of(false), noise(40)), Verdict::truncated,
         rar5Of(false).size()},
        {"RAR 5 with a broken archive header", rar5Of(true, false), Verdict::notAFile},
        {"RAR 5 with the source ending after a file", rar5Of(false), Verdict::truncated, rar5Of(false).size()},
    });
}

}  // namespace
}  // namespace vantor
