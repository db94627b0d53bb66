/*
 * Checks the core decoding helpers against fixed answers: field readers and slices that must never
 * read past their buffer, UTF-16 decoding in both byte orders, code page 1252 in both directions,
 * the fallback that turns bytes of unknown encoding into UTF-8, blank trimming, and Adler-32
 * against zlib's own. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/adler32.h"
#include "core/bytes.h"
#include "core/text.h"

using namespace vantor;

TEST(Bytes, FieldsOutsideTheBufferReadAsZero) {
    const std::vector<std::uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(le32(b, 0), 0x04030201u);
    EXPECT_EQ(be32(b, 1), 0x02030405u);
    // Bytes 2 to 5 are asked for and only 2 to 4 exist, so the whole field reads as zero, not as
    // the three bytes that are there.
    EXPECT_EQ(le32(b, 2), 0u);            // runs one byte past the end
    EXPECT_EQ(le64(b, SIZE_MAX - 2), 0u);  // offset + length would wrap
    EXPECT_EQ(u8(b, 5), 0);
    // A slice that ends exactly at the buffer's end is present, even with length zero; one byte
    // past the end, or an offset whose sum with the length wraps, gives no slice at all.
    EXPECT_FALSE(slice(b, 4, 2));
    EXPECT_FALSE(slice(b, SIZE_MAX, 2));
    ASSERT_TRUE(slice(b, 5, 0));
    EXPECT_TRUE(slice(b, 5, 0)->empty());
    EXPECT_TRUE(hasText(std::vector<std::uint8_t>{'N', 'T', 'F', 'S'}, 0, "NTFS"));
    EXPECT_FALSE(hasText(std::vector<std::uint8_t>{'N', 'T'}, 0, "NTFS"));
}

TEST(Text, Utf16PairsAndBrokenSurrogates) {
    struct Case { const char* what; std::vector<std::uint8_t> le; bool stopAtNul; std::string utf8; };
    // Lone surrogates become U+FFFD (EF BF BD). The pair D83D, DE00 gives ((0x3D << 10) | 0x200) +
    // 0x10000 = 0x1F600.
    const Case cases[] = {
        {"ascii", {'a', 0, 'b', 0}, false, "ab"},
        {"e acute", {0xE9, 0x00}, false, "\xC3\xA9"},
        {"surrogate pair (U+1F600)", {0x3D, 0xD8, 0x00, 0xDE}, false, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0x3D, 0xD8, 'x', 0}, false, "\xEF\xBF\xBDx"},
        {"lone low surrogate", {0x00, 0xDE}, false, "\xEF\xBF\xBD"},
        {"stops at NUL", {'a', 0, 0, 0, 'b', 0}, true, "a"},
        {"keeps NUL when asked", {'a', 0, 0, 0}, false, std::string("a\0", 2)},
        {"odd trailing byte ignored", {'a', 0, 'b'}, false, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16leToUtf8(c.le, c.stopAtNul), c.utf8);
        std::vector<std::uint8_t> be(c.le);
        // Swapping each byte pair turns every little-endian case into its big-endian twin, so both
        // decoders are held to one expected text; an odd last byte is left where it is.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        EXPECT_EQ(utf16beToUtf8(be, c.stopAtNul), c.utf8);
    }
}

TEST(Text, CodePage1252BothWays) {
    EXPECT_EQ(cp1252ToUtf8("\x80"), "\xE2\x82\xAC");   // euro sign
    EXPECT_EQ(cp1252ToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(cp1252ToUtf8("\x81"), "\xC2\x81");       // undefined: passed through as C1
    EXPECT_EQ(utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
    EXPECT_EQ(utf8ToCp1252("\xE4\xB8\xAD"), "?");      // not in the code page
}

TEST(Text, BytesOfUnknownEncodingBecomeValidUtf8) {
    EXPECT_EQ(bytesToUtf8("plain"), "plain");
    EXPECT_EQ(bytesToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");  // already UTF-8
    EXPECT_EQ(bytesToUtf8("caf\xE9"), "caf\xC3\xA9");      // a Latin-1 name
    EXPECT_EQ(bytesToUtf8("\xC3"), "\xC3\x83");            // truncated sequence
    // Once the whole text fails as UTF-8, each byte is read as code page 1252: ED gives C3 AD, A0
    // gives C2 A0, and 80 gives the euro sign.
    EXPECT_EQ(bytesToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");  // encoded surrogate is not UTF-8
}

TEST(Text, Trimming) {
    EXPECT_EQ(trimBlanks("  a b  "), "a b");
    EXPECT_EQ(trimBlanks("   "), "");
    EXPECT_EQ(trimTrailingBlanks("  a  "), "  a");
}

// Adler-32 against zlib's, over lengths around the block and batch sizes,
// the all-0xFF input that makes the sums largest, and a checksum continued
// across pieces; the portable loop the same as the vector one.
TEST(Adler32, MatchesZlibForEveryLengthAndContinuation) {
    // The odd length checks a tail beyond any round batch; the LCG below fills it the same way on
    // every run.
    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 77);
    std::uint32_t state = 12345;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::vector<std::uint8_t> ones(9 * 1024 * 1024, 0xFF);
    // An Adler-32 starts from 1; the start argument lets zlib continue a checksum.
    const auto zlibOf = [](std::span<const std::uint8_t> b, uLong start = 1) {
        return static_cast<std::uint32_t>(::adler32(start, b.data(), static_cast<uInt>(b.size())));
    };
    // Lengths sit on both sides of 5552, the most bytes whose sums fit 32 bits before a modulo,
    // and of powers of two.
    const std::size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 5551, 5552, 5553, 16383, 16384, 16385, 32768,
                                   32772, 65536 + 3, 1 << 20, bytes.size()};
    for (const std::vector<std::uint8_t>* input : {&std::as_const(bytes), &ones}) {
        for (const std::size_t n : lengths) {
            if (n > input->size()) continue;
            SCOPED_TRACE(n);
            const std::span<const std::uint8_t> piece(input->data(), n);
            EXPECT_EQ(adler32Of(piece), zlibOf(piece));
            EXPECT_EQ(adler32Portable(piece), zlibOf(piece));
        }
        // Unaligned starts.
        for (std::size_t skip = 1; skip < 40; skip += 7) {
            // The starts 1, 8, 15, 22, 29 and 36 put the first byte at differing alignments.
            const std::span<const std::uint8_t> piece(input->data() + skip, 100000);
            EXPECT_EQ(adler32Of(piece), zlibOf(piece));
        }
    }
    EXPECT_EQ(adler32Of(ones), zlibOf(ones));
    // Continued: the checksum of the whole from the checksum of a first part.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{777}, std::size_t{32768}, bytes.size() - 5}) {
        SCOPED_TRACE(cut);
        const std::span<const std::uint8_t> all(bytes);
        // The checksum of the first `cut` bytes is passed as the start of the rest; a cut of size
        // - 5 leaves a 5-byte tail.
        EXPECT_EQ(adler32Of(all.subspan(cut), adler32Of(all.first(cut))), zlibOf(all));
    }
}
