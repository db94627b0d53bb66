// The carving engine on hand-built volumes with the user's signatures alone:
// where a file ends (its end bytes, its size field, the next start), starts
// and ends across 1 MiB block boundaries, the volume's last partial block,
// and what is never recorded.
#include <gtest/gtest.h>

#include "carve/myJpg.h"
#include "device/FileReadSeek.h"
#include "support/faulty_reader.h"

namespace vantor {
namespace {

using namespace carve;

// Empty end bytes mean the engine has to end the file by its size field, the next start, its
// approximate size or the volume's end.
SignatureRecord signature(std::vector<std::uint8_t> start, std::vector<std::uint8_t> end = {}) {
    SignatureRecord r;
    r.extension = "bin";
    r.start = std::move(start);
    r.end = std::move(end);
    r.category = "Found";
    return r;
}

struct Placed {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
};

// Only these three fields are compared. The stream operator lets a failed EXPECT_EQ print both
// lists readably.
struct Carved {
    std::uint64_t position, size;
    bool endGuessed;
    bool operator==(const Carved&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Carved& c) {
    return os << "{" << c.position << ", " << c.size << (c.endGuessed ? ", guessed}" : "}");
}

// A volume of `size` bytes of 0x11 with the given bytes placed in it.
std::vector<Carved> carveVolume(std::uint64_t size, const std::vector<Placed>& placed,
                                std::vector<SignatureRecord> signatures) {
    // The 0x11 fill matches no signature byte used here, so every start and end the engine sees is
    // a placed one. Each placed run must fit inside `size`.
    std::vector<std::uint8_t> bytes(size, 0x11);
    for (const Placed& p : placed) std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.at));
    MemoryReader source(std::move(bytes));
    AppState state;
    VolumeRecord volume{"RAW", "", "0", "", 0, size};
    CarveSettings settings;
    // With defaults off, only the given signatures are searched, so the expected lists hold
    // nothing else.
    settings.useDefaults = false;
    settings.signatures = std::move(signatures);
    myJpg engine(ReaderContext{source, volume, state}, settings);
    engine.scan(ScanMode::standard);
    std::vector<Carved> found;
    for (const auto& f : engine.foundFiles()) found.push_back({f.position, f.size, f.endGuessed});
    return found;
}

constexpr std::uint64_t MiB = 1 << 20;

TEST(CarveEngine, WhereAFileEnds) {
    struct Case {
        const char* what;
        std::uint64_t size;
        std::vector<Placed> placed;
        std::vector<SignatureRecord> signatures;
        std::vector<Carved> expected;
    };
    // The 4-byte field at offset 4 is read little-endian: 00 10 00 00 gives 4096, and adding the
    // 16 header bytes makes the expected 4112.
    SignatureRecord sized = signature({0xAB, 0xCD});
    sized.sizeOffset = 4;
    sized.sizeBytes = 4;
    sized.headerSize = 16;  // the field leaves the header out
    // With no end bytes and no size field, a file runs to the next start but no further than 3000
    // bytes. The start at 2048 has no next start, so it gets 3000, flagged as guessed.
    SignatureRecord withApprox = signature({0xAB, 0xCD});
    withApprox.approxSize = 3000;
    // Sizes include the end bytes. End bytes at 4096 after a start at 0 give 4098, and end bytes
    // at MiB - 1 after a start at MiB - 1024 give 1025. 0x2A in a signature is the wildcard, so
    // 5000 - 4096 + 2 = 906. An end taken from the next start, such as 8192 for the first of two
    // starts, is flagged as guessed.
    const Case cases[] = {
        {"end bytes: the file ends with them, no byte more",
         4 * MiB, {{0, {0xFF, 0xD8}}, {4096, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})},
         {{0, 4098, false}}},
        {"end bytes found at any byte, not only at sector starts",
         MiB, {{512, {0xFF, 0xD8}}, {1000, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})},
         {{512, 490, false}}},
        {"two starts then one end: the first ends where the second starts",
         MiB, {{0, {0xFF, 0xD8}}, {8192, {0xFF, 0xD8}}, {10240, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})},
         {{0, 8192, true}, {8192, 2050, false}}},
        {"a start and an end across a block boundary",
         3 * MiB, {{MiB - 512, {0xFF, 0xD8}}, {MiB + 100, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})},
         {{MiB - 512, 614, false}}},
        {"end bytes straddling a block boundary",
         3 * MiB, {{MiB - 1024, {0xFF, 0xD8}}, {MiB - 1, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})},
         {{MiB - 1024, 1025, false}}},
        {"a start in the last partial block",
         3 * MiB + 4096, {{3 * MiB + 1024, {0xFF, 0xD8}}, {3 * MiB + 2000, {0xFF, 0xD9}}},
         {signature({0xFF, 0xD8}, {0xFF, 0xD9})}, {{3 * MiB + 1024, 978, false}}},
        {"the size field plus the header it leaves out",
         MiB, {{1024, {0xAB, 0xCD, 0, 0, 0x00, 0x10, 0, 0}}}, {sized}, {{1024, 4096 + 16, false}}},
        {"a size field larger than the volume is no size: to the next start",
         MiB, {{1024, {0xAB, 0xCD, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}}, {8192, {0xAB, 0xCD, 0, 0, 0x10, 0, 0, 0}}}, {sized},
         {{1024, 8192 - 1024, true}, {8192, 32, false}}},
        {"no end known: to the next start, at most its approximate size",
         MiB, {{0, {0xAB, 0xCD}}, {2048, {0xAB, 0xCD}}}, {withApprox}, {{0, 2048, true}, {2048, 3000, true}}},
        {"a wildcard matches any byte",
         MiB, {{4096, {0xFF, 0x00, 0xEE}}, {5000, {0xFF, 0xD9}}}, {signature({0xFF, 0x2A, 0xEE}, {0xFF, 0xD9})},
         {{4096, 906, false}}},
        {"the end of the volume ends a file without an end",
         8192, {{4096, {0xAB, 0xCD}}}, {signature({0xAB, 0xCD})}, {{4096, 4096, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(carveVolume(c.size, c.placed, c.signatures), c.expected);
    }
}

// A start at byte 100 is not at a multiple of 512 and is skipped. At 512, the two start bytes and
// two end bytes give a size of 4, not 0.
TEST(CarveEngine, OnlySectorStartsStartFilesAndNothingEmptyIsRecorded) {
    // A start inside a sector is no start; a start whose end bytes follow at
    // once still has its own bytes.
    EXPECT_TRUE(carveVolume(MiB, {{100, {0xFF, 0xD8}}, {900, {0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})}).empty());
    EXPECT_EQ(carveVolume(MiB, {{512, {0xFF, 0xD8, 0xFF, 0xD9}}}, {signature({0xFF, 0xD8}, {0xFF, 0xD9})}),
              (std::vector<Carved>{{512, 4, false}}));
}

TEST(CarveEngine, UnreadableSectorsAreZerosAndSaid) {
    // Two files; the second's first sector cannot be read. The block they
    // share is read again sector by sector: the first is still found whole.
    std::vector<std::uint8_t> bytes(MiB, 0x11);
    const std::vector<std::uint8_t> file{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    std::copy(file.begin(), file.end(), bytes.begin() + 4096);
    std::copy(file.begin(), file.end(), bytes.begin() + 8192);
    // The file placed at 8192 is the one whose start sector cannot be read; the one at 4096 must
    // still come back with its 6 bytes.
    test::FaultyReader source(std::move(bytes), {{16, 16}});
    AppState state;
    CarveSettings settings;
    settings.useDefaults = false;
    settings.signatures = {signature({0xFF, 0xD8}, {0xFF, 0xD9})};
    myJpg engine(ReaderContext{source, VolumeRecord{"RAW", "", "0", "", 0, MiB}, state}, settings);
    engine.scan(ScanMode::standard);
    // The unreadable sector reads as zeros, so the second file's start is never seen. The scan
    // leaves exactly one warning, counting that sector.
    ASSERT_EQ(engine.foundFiles().size(), 1u);
    EXPECT_EQ(engine.foundFiles()[0].position, 4096u);
    EXPECT_EQ(engine.foundFiles()[0].size, 6u);
    ASSERT_EQ(engine.scanWarnings().size(), 1u);
    EXPECT_NE(engine.scanWarnings()[0].find("1 unreadable sectors"), std::string::npos) << engine.scanWarnings()[0];
}

}  // namespace
}  // namespace vantor
