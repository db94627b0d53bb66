// The sector reader's image side without the containers' libraries: which
// format a file's bytes say it is, ddrescue maps (parsing, refusals naming
// the line, unread blocks read as unreadable) and split raw pieces read as
// one disk.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/FileReadSeek.h"
#include "device/VolumeWindow.h"
#include "device/ddrescue_map.h"
#include "formats/image_signature.h"
#include "support/support.h"

using namespace vantor;
using namespace vantor::test;
namespace fs = std::filesystem;

namespace {

// The byte depends on both its offset and its 512-byte sector index (i / 512 * 7 + i), so equal
// offsets in different sectors differ: offset 1 gives 1, offset 513 gives (7 + 513) & 0xFF = 8. A
// sector or piece delivered from the wrong place therefore fails the byte comparisons.
std::uint8_t patternByte(std::uint64_t i) { return static_cast<std::uint8_t>((i / 512 * 7 + i) & 0xFF); }

// Builds the disk content that the tests write out and later compare against, one patternByte per
// offset from 0.
std::vector<std::uint8_t> pattern(std::size_t bytes) {
    std::vector<std::uint8_t> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = patternByte(i);
    return b;
}

// Binary mode keeps the bytes exactly as given, with no newline translation. The stream closes
// when the function returns, so the file is complete before any reader opens it.
void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Text mode is enough for map files, and the temporary stream is closed by the end of the
// statement.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Takes the vector by value, so the shared zeros buffer stays all zero while each case gets its
// own copy. The caller must keep at + text.size() within the vector.
std::vector<std::uint8_t> withText(std::vector<std::uint8_t> b, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

}  // namespace

// The sv literals matter wherever a signature holds "\x00": a plain char pointer would stop at
// that NUL and drop the rest of the signature.
TEST(ImageSignature, TheBytesNotTheNameTellTheFormat) {
    using namespace std::string_view_literals;
    // The head is the file's first 4096 bytes, and the tail is its last bytes, at least one
    // 512-byte sector where a trailing footer would sit.
    const std::vector<std::uint8_t> zeros(4096);
    struct Case { const char* what; std::vector<std::uint8_t> head; std::vector<std::uint8_t> tail; ImageFormat format; };
    // A signature counts only whole and in place. One changed byte at the end of the E01 magic
    // gives raw, and "conectix" at tail offset 0 or 1 (a 511-byte footer) gives VHD, but at offset
    // 100 it gives raw. A boot signature alone is still raw.
    const Case cases[] = {
        {"zeros", zeros, zeros, ImageFormat::raw},
        {"E01", withText(zeros, 0, "EVF\x09\x0d\x0a\xff\x00"sv), zeros, ImageFormat::e01},
        {"Ex01", withText(zeros, 0, "EVF2\x0d\x0a\x81\x00"sv), zeros, ImageFormat::ex01},
        {"E01 signature cut short", withText(zeros, 0, "EVF\x09\x0d\x0a\xff\x01"sv), zeros, ImageFormat::raw},
        {"qcow", withText(zeros, 0, "QFI\xfb"sv), zeros, ImageFormat::qcow},
        {"VHDX", withText(zeros, 0, "vhdxfile"), zeros, ImageFormat::vhdx},
        {"VMDK sparse", withText(zeros, 0, "KDMV"), zeros, ImageFormat::vmdk},
        {"VMDK descriptor", withText(zeros, 0, "# Disk DescriptorFile\nversion=1\n"), zeros, ImageFormat::vmdk},
        {"VMDK descriptor after a blank line", withText(zeros, 0, "\n#Disk DescriptorFile\n"), zeros, ImageFormat::vmdk},
        {"dynamic VHD: the footer copy first", withText(zeros, 0, "conectix"), zeros, ImageFormat::vhd},
        {"fixed VHD: the footer last", zeros, withText(std::vector<std::uint8_t>(512), 0, "conectix"), ImageFormat::vhd},
        {"fixed VHD with a 511-byte footer", zeros, withText(std::vector<std::uint8_t>(512), 1, "conectix"), ImageFormat::vhd},
        {"conectix elsewhere in the last sector", zeros, withText(std::vector<std::uint8_t>(512), 100, "conectix"), ImageFormat::raw},
        {"an MBR", withText(zeros, 510, "\x55\xaa"sv), zeros, ImageFormat::raw},
        {"a tail shorter than a sector", zeros, std::vector<std::uint8_t>{'c', 'o', 'n'}, ImageFormat::raw},
    };
    // SCOPED_TRACE puts the case name on any failure, because one test checks every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(identifyImage(c.head, c.tail), c.format);
    }
}

TEST(RescueMap, ReadsWhatDdrescueWrites) {
    // Each entry in unread is a byte range given as start and length. For example, {0x200, 0x600}
    // covers the '-' block at 0x200 (size 0x200) joined with the '/' block at 0x400 (size 0x400).
    // The end is the last block's position plus its size.
    struct Case { const char* what; std::string text; std::vector<ByteRange> unread; std::uint64_t end; };
    // In the second case the end is 0xC00 + 0x200 = 0xE00. In the third, "01000" is octal, so 512.
    // In the fourth, the first block starts at 0x1000, so bytes 0 to 0x1000 are expected as unread
    // even though no line lists them.
    const Case cases[] = {
        {"finished",
         "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n"
         "0x00100000     +               1\n#      pos        size  status\n0x00000000  0x00100000  +\n",
         {}, 0x100000},
        {"every status but '+' is unread, neighbours joined",
         "0x0 ? 1\n0x0 0x200 +\n0x200 0x200 -\n0x400 0x400 /\n0x800 0x200 +\n0xA00 0x200 *\n0xC00 0x200 ?\n",
         {{0x200, 0x600}, {0xA00, 0x400}}, 0xE00},
        {"decimal and octal, an old status line without a pass, CRLF",
         "512 -\r\n0 512 +\r\n512 01000 -\r\n1024 1024 +\r\n", {{512, 512}}, 2048},
        {"a first block past 0 leaves the bytes before it untried",
         "0 ?\n0x1000 0x1000 +\n", {{0, 0x1000}}, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto map = RescueMap::parse(c.text, error);
        // ASSERT rather than EXPECT, since the checks below dereference the map.
        ASSERT_TRUE(map) << error;
        EXPECT_EQ(map->unread(), c.unread);
        EXPECT_EQ(map->end(), c.end);
    }
}

// Only a substring of the error is matched. The status line is the first line that is not a
// comment: position, status, and an optional pass.
TEST(RescueMap, RefusesWhatDoesNotParseNamingTheLine) {
    struct Case { const char* what; std::string text; std::string error; };
    // A number without 0x is decimal, so "1f" fails. The gap case names 10 as the end of the block
    // before it. The last case starts at 2^63 - 1 with size 2, so its end cannot be held below
    // 2^63.
    const Case cases[] = {
        {"empty", "", "no status line"},
        {"comments only", "# nothing\n", "no status line"},
        {"no blocks", "0 +\n", "lists no blocks"},
        {"status line of four fields", "0 + 1 2\n0 10 +\n", "line 1: expected the status line"},
        {"unknown current status", "# c\n0 X 1\n0 10 +\n", "line 2: 'X' is not a ddrescue status"},
        {"block of two fields", "0 +\n0 10\n", "line 2: expected a block"},
        {"position not a number", "0 +\nzz 10 +\n", "line 2: 'zz' is not a position"},
        {"hex digits in decimal", "0 +\n0 1f +\n", "line 2: '1f' is not a size"},
        {"empty block", "0 +\n0 0 +\n", "line 2: the block at 0 is empty"},
        {"unknown block status", "0 +\n0 10 F\n", "line 2: 'F' is not a block status"},
        {"a gap", "0 +\n0 10 +\n20 10 +\n", "line 3: the block at 20 does not start where the one before it ends (10)"},
        {"an overlap", "0 +\n0 10 +\n5 10 +\n", "line 3: the block at 5 does not start"},
        {"past 2^63", "0 +\n0x7FFFFFFFFFFFFFFF 2 +\n", "line 2: the block at 9223372036854775807 ends past 2^63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Every case must fail and also leave a message naming the line.
        EXPECT_FALSE(RescueMap::parse(c.text, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// This map marks bytes 1000 to 1024 and 2048 to 2560 as unread and ends at 3072.
TEST(RescueMap, FirstUnreadByte) {
    std::string error;
    const auto map = RescueMap::parse("0 +\n0 1000 +\n1000 24 -\n1024 1024 +\n2048 512 ?\n2560 512 +\n", error);
    ASSERT_TRUE(map) << error;
    struct Case { std::uint64_t from, to; std::optional<std::uint64_t> first; };
    // The range is [from, to): {0, 1000} stops just before the unread byte 1000, while {0, 1001}
    // reaches it. A start inside an unread block returns the start itself, as with 1010. Anything
    // at or past the map's end, such as 3072 or 5000, counts as unread.
    const Case cases[] = {
        {0, 1000, std::nullopt}, {0, 1001, 1000}, {1010, 1020, 1010}, {1024, 2048, std::nullopt},
        {1500, 3000, 2048},      {2600, 3072, std::nullopt}, {3000, 4000, 3072}, {5000, 6000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
        EXPECT_EQ(map->firstUnread(c.from, c.to), c.first);
    }
}

// What the map does not mark finished reads as a failing disk's sector does:
// a read stops before it, a sector read of it delivers nothing, and the
// volume window reports exactly those bytes.
TEST(RescueMap, UnreadBlocksReadAsUnreadable) {
    // In this map, 0x000 to 0x600 is finished, 0x600 to 0x800 is '-', 0x800 to 0x1800 is finished,
    // and 0x1800 to 0x2000 is '?'. 0x2000 is 8192, the image's size.
    ScratchDir dir;
    const auto bytes = pattern(8192);
    writeFile(dir.path() / "disk.img", bytes);
    writeText(dir.path() / "disk.map", "# made by hand\n0x1000 +\n0 0x600 +\n0x600 0x200 -\n0x800 0x1000 +\n0x1800 0x800 ?\n");
    // The guards record both files so the test can check at the end that reading changed neither
    // of them.
    const SourceGuard image(dir.path() / "disk.img"), map(dir.path() / "disk.map");
    FileReadSeek reader;
    // The map is named before open, because open is where it is parsed and can refuse (see the
    // next test).
    reader.useMap((dir.path() / "disk.map").string());
    ASSERT_TRUE(reader.open((dir.path() / "disk.img").string())) << reader.openError();
    EXPECT_EQ(reader.sizeBytes(), 8192u);

    // Filled with 0xCC, so the test can see that the reader zeroed every byte it did not deliver.
    std::vector<std::uint8_t> dest(4096, 0xCC);
    // A plain read from 0 stops at the first unread byte, 0x600, and returns that count.
    ASSERT_EQ(reader.readAt(0, dest), 0x600u);
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + 0x600, bytes.begin()));
    EXPECT_TRUE(std::all_of(dest.begin() + 0x600, dest.end(), [](std::uint8_t b) { return b == 0; }));

    struct Sector { std::uint64_t at; std::size_t got; };
    // Whole-sector reads are all or nothing. 0x400 to 0x600 lies wholly in finished bytes, so it
    // gives 512, while sectors starting in an unread block give 0.
    for (const Sector s : {Sector{0x400, 512}, Sector{0x600, 0}, Sector{0x800, 512}, Sector{0x1800, 0}}) {
        SCOPED_TRACE(s.at);
        std::vector<std::uint8_t> sector(512, 0xCC);
        EXPECT_EQ(reader.readSector(s.at, sector), s.got);
    }

    VolumeWindow window(reader, 0, 0);
    std::vector<std::uint8_t> all(8192);
    std::vector<ByteRange> unreadable;
    // The window reads past the gaps instead of stopping at them: 8192 - 512 - 2048 = 5632 bytes
    // are delivered, and the two unread blocks come back as ranges.
    EXPECT_EQ(window.readAt(0, all, &unreadable), 8192u - 0x200 - 0x800);
    EXPECT_EQ(unreadable, (std::vector<ByteRange>{{0x600, 0x200}, {0x1800, 0x800}}));
    EXPECT_TRUE(image.unchanged());
    EXPECT_TRUE(map.unchanged());
}

TEST(RescueMap, AMapThatDoesNotParseIsRefusedAtOpen) {
    ScratchDir dir;
    writeFile(dir.path() / "disk.img", pattern(4096));
    writeText(dir.path() / "bad.map", "0 +\n0 0x800 +\n0x900 0x100 -\n");
    struct Case { std::string map; std::string error; };
    const Case cases[] = {
        {(dir.path() / "bad.map").string(), "map " + (dir.path() / "bad.map").string() + ": line 3: the block at 2304"},
        {(dir.path() / "none.map").string(), "map " + (dir.path() / "none.map").string() + ": No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        FileReadSeek reader;
        reader.useMap(c.map);
        EXPECT_FALSE(reader.open((dir.path() / "disk.img").string()));
        // rfind(prefix, 0) == 0 is a starts-with test: the error must begin with "map <path>: "
        // and then the parse or open reason.
        EXPECT_EQ(reader.openError().rfind(c.error, 0), 0u) << reader.openError();
        // A refused map leaves the reader closed even though the image file itself is readable.
        EXPECT_FALSE(reader.isOpen());
    }
}

// Pieces of 1000 bytes (cut mid-sector, as `split -b 1000` cuts) read as
// the one disk they were cut from, whichever naming scheme they follow.
TEST(SplitRaw, PiecesReadAsOneDisk) {
    // 5500 bytes cut into 1000-byte pieces gives five full pieces and a last piece of 500 bytes.
    const auto bytes = pattern(5500);
    struct Case { std::vector<std::string> names; };
    // Four naming schemes: numbers from 001, numbers from 000, two letters from aa, and a
    // two-digit suffix after the full name.
    const Case cases[] = {
        {{"d.001", "d.002", "d.003", "d.004", "d.005", "d.006"}},
        {{"d.000", "d.001", "d.002", "d.003", "d.004", "d.005"}},
        {{"d.aa", "d.ab", "d.ac", "d.ad", "d.ae", "d.af"}},
        {{"disk.img.01", "disk.img.02", "disk.img.03", "disk.img.04", "disk.img.05", "disk.img.06"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        ScratchDir dir;
        // The size is min(1000, 5500 - i * 1000); for i = 5 that is 500.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            writeFile(dir.path() / c.names[i],
                      std::span(bytes).subspan(i * 1000, std::min<std::size_t>(1000, bytes.size() - i * 1000)));
        FileReadSeek reader;
        ASSERT_TRUE(reader.open((dir.path() / c.names[0]).string())) << reader.openError();
        EXPECT_EQ(reader.format(), ImageFormat::splitRaw);
        EXPECT_EQ(reader.sizeBytes(), bytes.size());
        // The buffer is larger than the disk, so the read must stop at 5500.
        std::vector<std::uint8_t> all(6000, 0xCC);
        EXPECT_EQ(reader.readAt(0, all), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin()));
        // Offset 999 crosses from the first piece into the second, 2500 lies inside a piece, and
        // 4990 leaves only 510 bytes, which must be a short read.
        for (std::uint64_t at : {0ull, 999ull, 1000ull, 2500ull, 4990ull}) {
            std::vector<std::uint8_t> piece(512);
            const std::size_t got = reader.readAt(at, piece);
            EXPECT_EQ(got, std::min<std::size_t>(512, bytes.size() - at)) << at;
            for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(piece[i], bytes[at + i]) << at + i;
        }
        // A later piece named alone is just a file.
        FileReadSeek second;
        ASSERT_TRUE(second.open((dir.path() / c.names[2]).string()));
        EXPECT_EQ(second.format(), ImageFormat::raw);
        EXPECT_EQ(second.sizeBytes(), 1000u);
    }
}

TEST(SplitRaw, ASetWithAPieceMissingOrCutShortIsRefused) {
    // Each piece is the first `size` bytes of the pattern; only its length matters here, not its
    // content.
    const auto bytes = pattern(4000);
    struct Case { const char* what; std::vector<std::pair<std::string, std::size_t>> pieces; std::string error; };
    const Case cases[] = {
        {"a gap", {{"d.001", 1000}, {"d.002", 1000}, {"d.004", 1000}}, "split raw image: d.003 is missing (d.004 is there)"},
        {"a middle piece cut short", {{"d.001", 1000}, {"d.002", 600}, {"d.003", 1000}},
         "split raw image: d.002 holds 600 bytes where d.001 holds 1000: it is truncated"},
        {"a last piece longer than the rest", {{"d.aa", 1000}, {"d.ab", 1500}}, "split raw image: d.ab is longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, size] : c.pieces) writeFile(dir.path() / name, std::span(bytes).first(size));
        FileReadSeek reader;
        EXPECT_FALSE(reader.open((dir.path() / c.pieces[0].first).string()));
        EXPECT_EQ(reader.openError().rfind(c.error, 0), 0u) << reader.openError();
    }
}

namespace {

// Reads `bytes` bytes at `at` as a big-endian number: {0x00, 0x00, 0x02, 0x00} read as 4 bytes
// gives 512.
std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Writes the lowest byte last, shifting v right at each step; any bits above `bytes` bytes are
// dropped.
void putBe(std::vector<std::uint8_t>& b, std::size_t at, int bytes, std::uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

}  // namespace

// A dynamic VHD is read through its own block table: damage to the header or
// the table is refused with why; a block the table points past the file's
// end reads as unreadable, the rest as it was.
TEST(DynamicVhd, DamageIsRefusedOrReadAsUnreadable) {
    const std::vector<std::uint8_t> original = readFileBytes(fixtureImage("img_exfat_part.vhd"));
    ASSERT_GT(original.size(), 2048u);
    const std::size_t footer = original.size() - 512;
    // The VHD footer is the file's last 512 bytes, and its disk type at 0x3C is 3 for a dynamic
    // disk.
    ASSERT_EQ(be(original, footer + 0x3C, 4), 3u) << "the fixture is a dynamic disk";
    // The footer's field at 0x10 gives the dynamic header's offset. That header gives the block
    // table's offset at 0x10, its entry count at 0x1C, and the block size at 0x20.
    const auto header = static_cast<std::size_t>(be(original, footer + 0x10, 8));
    const auto table = static_cast<std::size_t>(be(original, header + 0x10, 8));
    const auto blockSize = be(original, header + 0x20, 4);
    // Table entries of 0xFFFFFFFF mark blocks with no data. The first entry that is not one is the
    // block the last case damages.
    std::size_t firstUsed = 0;
    while (be(original, table + firstUsed * 4, 4) == 0xFFFFFFFFu) ++firstUsed;

    // The undamaged fixture, read once, gives the bytes each surviving block must still hold.
    FileReadSeek reference;
    ASSERT_TRUE(reference.open(fixtureImage("img_exfat_part.vhd").string())) << reference.openError();
    std::vector<std::uint8_t> whole(reference.sizeBytes());
    ASSERT_EQ(reference.readAt(0, whole), whole.size());

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* refusal;  // empty: opens
    };
    const Case cases[] = {
        {"header cookie", [&](auto& b) { b[header] = 'X'; }, "dynamic disk header is damaged"},
        {"block size not a power of two", [&](auto& b) { putBe(b, header + 0x20, 4, 3000); }, "dynamic disk header is damaged"},
        {"table past the end", [&](auto& b) { putBe(b, header + 0x10, 8, b.size() + 4096); }, "lies past the end of the file"},
        {"table too small", [&](auto& b) { putBe(b, header + 0x1C, 4, 1); }, "smaller than the disk"},
        {"header past the end", [&](auto& b) { putBe(b, footer + 0x10, 8, b.size() * 2); }, "past the end of the file"},
        {"a block past the end", [&](auto& b) { putBe(b, table + firstUsed * 4, 4, 0x7FFFFFF0); }, ""},
    };
    // One scratch directory is shared, and each case overwrites damaged.vhd with its own copy of
    // the original.
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = original;
        c.damage(bytes);
        const fs::path path = dir.path() / "damaged.vhd";
        writeFile(path, bytes);
        FileReadSeek reader;
        const bool opened = reader.open(path.string());
        // An empty refusal text means the case must open, so only its first character is tested.
        if (*c.refusal) {
            EXPECT_FALSE(opened);
            EXPECT_NE(reader.openError().find(c.refusal), std::string::npos) << reader.openError();
            continue;
        }
        ASSERT_TRUE(opened) << reader.openError();
        ASSERT_EQ(reader.sizeBytes(), whole.size());
        // The damaged block's byte offset is its table index times the block size; for example,
        // index 2 with 2 MiB blocks is 4 MiB.
        const std::uint64_t lost = firstUsed * blockSize;
        std::vector<std::uint8_t> piece(4096);
        // The entry now points far past the file's end, so a read at that block delivers nothing.
        EXPECT_EQ(reader.readAt(lost, piece), 0u);
        // Every other block reads as before.
        for (std::uint64_t at = 0; at < whole.size(); at += blockSize) {
            if (at == lost) continue;
            // Only the first 4096 bytes of each block are compared, stepping one block at a time.
            ASSERT_EQ(reader.readAt(at, piece), piece.size());
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(at))) << at;
        }
    }
}
