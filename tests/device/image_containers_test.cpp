// Disk images as people bring them, end to end through the vantor command:
// every container fixture (E01, VHD, VHDX, VMDK, qcow2, split raw; made by
// ewfacquire, qemu-img and split from the raw fixtures) lists the same
// volumes and the same entries, and saves the same bytes with the same times,
// as its raw original; a ddrescue map marks exactly the files its unread
// blocks hit; a damaged E01 chunk costs that chunk; an incomplete image says
// why. Every image is byte-identical afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "device/FileReadSeek.h"
#include "source_copy.h"
#include "support/support.h"

using namespace vantor;
using namespace vantor::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Container {
    std::string image, format, original;
    std::vector<std::string> others;
};

std::vector<Container> containers() {
    std::vector<Container> list;
    const json manifest = readJsonFile(fixtureSource("img_containers.manifest.json"));
    for (const json& i : manifest.at("images"))
        list.push_back({i.at("image"), i.at("format"), i.at("original"), i.at("others").get<std::vector<std::string>>()});
    return list;
}

// A saved tree: every path, and for files their hash and modification time.
std::map<std::string, std::string> savedTree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const std::string& rel : pathsBelow(dir)) {
        if (rel.back() == '/') {
            tree[rel] = "folder";
            continue;
        }
        struct stat st{};
        ::lstat((dir / rel).c_str(), &st);
        tree[rel] = sha256File(dir / rel) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    }
    return tree;
}

// What a source shows: the volume list, and per volume its full listing and saved tree.
struct Seen {
    std::string partitions;
    std::vector<std::string> listings;
    std::vector<std::map<std::string, std::string>> trees;
};

Seen seenThrough(const fs::path& source, std::vector<std::string> extra = {}) {
    Seen seen;
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("--quiet");
        return a;
    };
    const auto parts = runVantor(args({"partitions", source.string(), "--json"}));
    EXPECT_EQ(parts.exitStatus, 0) << parts.err;
    seen.partitions = parts.out;
    const std::size_t volumes = json::parse(parts.out).size();
    for (std::size_t v = 0; v < volumes; ++v) {
        const std::string n = std::to_string(v);
        const auto ls = runVantor(args({"ls", source.string(), "--volume", n, "-r", "--json"}));
        EXPECT_EQ(ls.exitStatus, 0) << ls.err;
        seen.listings.push_back(ls.out);
        ScratchDir out;
        const auto save = runVantor(args({"save", source.string(), "--volume", n, "--out", (out.path() / "o").string()}));
        EXPECT_EQ(save.exitStatus, 0) << save.err;
        seen.trees.push_back(savedTree(out.path() / "o"));
    }
    return seen;
}

// "saved damaged: PATH: WHY: bytes A-B, written as zeros[; ...]" lines, by path
// (WHY is "unreadable", or for a compressed file "damaged compression unit").
std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> damagedRanges(const std::string& err) {
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> found;
    static const std::regex line(R"(saved damaged: (ROOT/[^:]*): (.*))");
    static const std::regex range(R"(bytes (\d+)-(\d+), written as zeros)");
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        auto& ranges = found[m[1]];
        const std::string list = m[2];
        for (auto it = std::sregex_iterator(list.begin(), list.end(), range); it != std::sregex_iterator(); ++it)
            ranges.emplace_back(std::stoull((*it)[1]), std::stoull((*it)[2]));
    }
    return found;
}

void copyFixture(const std::string& name, const fs::path& to) { fs::copy_file(fixtureImage(name), to); }

}  // namespace

TEST(ImageContainers, EveryContainerReadsAsItsRawOriginal) {
    std::map<std::string, Seen> originals;
    const auto list = containers();
    ASSERT_FALSE(list.empty());
    for (const Container& c : list) {
        SCOPED_TRACE(c.image);
        std::vector<std::unique_ptr<SourceCopy>> guards;
        guards.push_back(std::make_unique<SourceCopy>(fixtureImage(c.image)));
        for (const std::string& o : c.others) guards.push_back(std::make_unique<SourceCopy>(fixtureImage(o)));
        FileReadSeek reader;
        ASSERT_TRUE(reader.open(fixtureImage(c.image).string())) << reader.openError();
        EXPECT_EQ(imageFormatName(reader.format()), c.format);

        if (!originals.count(c.original)) originals[c.original] = seenThrough(fixtureImage(c.original));
        const Seen& want = originals[c.original];
        const Seen got = seenThrough(fixtureImage(c.image));
        EXPECT_EQ(got.partitions, want.partitions);
        ASSERT_EQ(got.listings.size(), want.listings.size());
        std::size_t saved = 0;
        for (std::size_t v = 0; v < want.listings.size(); ++v) {
            SCOPED_TRACE("volume " + std::to_string(v));
            EXPECT_EQ(got.listings[v], want.listings[v]);
            EXPECT_EQ(got.trees[v], want.trees[v]);
            saved += want.trees[v].size();
        }
        // parts-mbr's file systems are empty; the others hold files.
        if (c.original != "parts-mbr.img") {
            EXPECT_GT(saved, 0u);
        }
        for (const auto& g : guards) EXPECT_TRUE(g->unchanged());
    }
}

// The name says nothing: each container copied under a raw image's name (or
// another container's) is read by what its bytes are.
TEST(ImageContainers, RecognisedByTheirBytesUnderAnyName) {
    struct Case { const char* fixture; const char* name; const char* format; };
    const Case cases[] = {
        {"img_ntfs_part.E01", "disk.img", "E01"},
        {"img_exfat_part.vhd", "disk.E01", "VHD"},
        {"img_ext4_partitioned.vhdx", "disk.dd", "VHDX"},
        {"img_exfat_part.vmdk", "disk.001", "VMDK"},
        {"img_parts-mbr.qcow2", "disk.vmdk", "qcow"},
        {"img_ext4_fixed.vhd", "disk.raw", "VHD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchDir dir;
        const fs::path copy = dir.path() / c.name;
        copyFixture(c.fixture, copy);
        FileReadSeek reader;
        ASSERT_TRUE(reader.open(copy.string())) << reader.openError();
        EXPECT_EQ(imageFormatName(reader.format()), c.format);
        const auto byName = runVantor({"partitions", copy.string(), "--json", "--quiet"});
        const auto original = runVantor({"partitions", fixtureImage(c.fixture).string(), "--json", "--quiet"});
        EXPECT_EQ(byName.exitStatus, 0) << byName.err;
        EXPECT_EQ(byName.out, original.out);
        // Nothing is written beside an image.
        EXPECT_EQ(pathsBelow(dir.path()), std::set<std::string>{c.name});
    }
}

TEST(ImageContainers, AnIncompleteImageSaysWhyAndFails) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> copies;  // fixture, name in the scratch folder
        std::string open;                                         // the name handed to vantor
        std::function<void(const fs::path&)> damage;
        std::string error;
    };
    const auto truncate = [](const char* name, std::uintmax_t size) {
        return [=](const fs::path& dir) { fs::resize_file(dir / name, size); };
    };
    const Case cases[] = {
        {"E01 without its last segment", {{"img_ntfs_seg.E01", "d.E01"}, {"img_ntfs_seg.E02", "d.E02"}}, "d.E01", {},
         "E01 image: segment file d.E03 is missing"},
        {"E01 whose last segment was cut short",
         {{"img_ntfs_seg.E01", "d.E01"}, {"img_ntfs_seg.E02", "d.E02"}, {"img_ntfs_seg.E03", "d.E03"}}, "d.E01",
         truncate("d.E03", 1000000), "E01 image: segment file d.E03 is truncated"},
        {"one E01 segment renamed", {{"img_ntfs_seg.E01", "disk.img"}}, "disk.img", {},
         "E01 image: the segment file after disk.img is missing"},
        {"a single E01 cut short", {{"img_ntfs_part.E01", "d.E01"}}, "d.E01", truncate("d.E01", 100000),
         "E01 image: segment file d.E01 is truncated"},
        {"split raw with a piece missing",
         {{"img_ntfs_split.001", "d.001"}, {"img_ntfs_split.003", "d.003"}}, "d.001", {},
         "split raw image: d.002 is missing (d.003 is there)"},
        {"dynamic VHD cut short", {{"img_exfat_part.vhd", "d.vhd"}}, "d.vhd", truncate("d.vhd", 2000000),
         "VHD image: the footer at its end is missing: the file is truncated"},
        {"VMDK whose extent file is missing", {{"img_ntfs_flat.vmdk", "img_ntfs_flat.vmdk"}}, "img_ntfs_flat.vmdk", {},
         "VMDK image: extent file img_ntfs_flat-flat.vmdk is missing"},
        {"Ex01 libewf cannot read", {}, "d.Ex01",
         [](const fs::path& dir) {
             std::ofstream(dir / "d.Ex01", std::ios::binary) << std::string("EVF2\x0d\x0a\x81\x00", 8) << std::string(4088, '\0');
         },
         "Ex01 image: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [fixture, name] : c.copies) copyFixture(fixture, dir.path() / name);
        if (c.damage) c.damage(dir.path());
        const fs::path source = dir.path() / c.open;
        const SourceCopy guard(source);
        for (const char* command : {"partitions", "ls"}) {
            const auto run = runVantor({command, source.string(), "--quiet"});
            EXPECT_EQ(run.exitStatus, 1) << command;
            EXPECT_NE(run.err.find("cannot open " + source.string() + ": " + c.error), std::string::npos) << run.err;
        }
        EXPECT_TRUE(guard.unchanged());
    }
}

// A chunk whose checksum fails reads as zeros and is reported like a bad
// sector; every other file is saved byte-exact. The chunk picked holds a
// sector of split.bin (the one img_rescued.manifest.json names first).
TEST(ImageContainers, ADamagedE01ChunkReadsAsUnreadable) {
    const json rescued = readJsonFile(fixtureSource("img_rescued.manifest.json"));
    const std::uint64_t badSector = rescued.at("badSectors")[0][0];
    constexpr std::uint64_t kChunk = 64 * 512;  // ewfacquire's default, 64 sectors
    const std::uint64_t chunkStart = badSector * 512 / kChunk * kChunk;
    const auto raw = readFileBytes(fixtureImage("ntfs_part.img"));

    ScratchDir dir;
    for (const char* e : {"E01", "E02", "E03"}) copyFixture(std::string("img_ntfs_seg.") + e, dir.path() / (std::string("d.") + e));
    // The set is uncompressed: the chunk's bytes stand in a segment as they are.
    bool flipped = false;
    for (const char* e : {"d.E01", "d.E02", "d.E03"}) {
        auto seg = readFileBytes(dir.path() / e);
        const auto at = std::search(seg.begin(), seg.end(), raw.begin() + static_cast<std::ptrdiff_t>(chunkStart),
                                    raw.begin() + static_cast<std::ptrdiff_t>(chunkStart + kChunk));
        if (at == seg.end()) continue;
        at[kChunk / 2] ^= 0xFF;
        std::ofstream(dir.path() / e, std::ios::binary).write(reinterpret_cast<const char*>(seg.data()),
                                                              static_cast<std::streamsize>(seg.size()));
        flipped = true;
        break;
    }
    ASSERT_TRUE(flipped);
    const fs::path source = dir.path() / "d.E01";
    const SourceCopy guard(source);

    FileReadSeek reader;
    ASSERT_TRUE(reader.open(source.string())) << reader.openError();
    std::vector<std::uint8_t> buffer(3 * kChunk, 0xCC);
    EXPECT_EQ(reader.readAt(chunkStart - kChunk, buffer), kChunk);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kChunk, raw.begin() + static_cast<std::ptrdiff_t>(chunkStart - kChunk)));
    EXPECT_TRUE(std::all_of(buffer.begin() + kChunk, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    std::vector<std::uint8_t> sector(512);
    EXPECT_EQ(reader.readSector(chunkStart + 512, sector), 0u);
    EXPECT_EQ(reader.readSector(chunkStart + kChunk, sector), 512u);

    ScratchDir out;
    const auto ref = runVantor({"save", fixtureImage("ntfs_part.img").string(), "--out", (out.path() / "ref").string(), "--quiet"});
    ASSERT_EQ(ref.exitStatus, 0) << ref.err;
    const auto got = runVantor({"save", source.string(), "--out", (out.path() / "got").string(), "--quiet"});
    const auto damaged = damagedRanges(got.err);
    ASSERT_TRUE(damaged.count("ROOT/split.bin")) << got.err;
    // split.bin's sector in the chunk is among its unreadable bytes.
    const std::uint64_t inFile = rescued.at("damagedFiles").at("ROOT/split.bin")[0][0];
    const auto& ranges = damaged.at("ROOT/split.bin");
    EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](auto r) { return r.first <= inFile && inFile < r.second; }));
    // Every file is the original's outside the reported ranges, zeros inside.
    for (const std::string& rel : pathsBelow(out.path() / "ref")) {
        if (rel.back() == '/') continue;
        SCOPED_TRACE(rel);
        auto want = readFileBytes(out.path() / "ref" / rel);
        const auto have = readFileBytes(out.path() / "got" / rel);
        const auto d = damaged.find("ROOT/" + rel);
        if (d != damaged.end())
            for (auto [a, b] : d->second) std::fill(want.begin() + static_cast<std::ptrdiff_t>(a), want.begin() + static_cast<std::ptrdiff_t>(b + 1), 0);
        EXPECT_EQ(have, want);
    }
    EXPECT_TRUE(guard.unchanged());
}

// ddrescue's own map of a rescue from a disk with bad sectors: the files its
// unread blocks hit, and only those, are saved damaged with exactly the byte
// ranges The Sleuth Kit's cluster lists put there; every other file is the
// original's.
TEST(ImageContainers, ADdrescueMapMarksExactlyTheFilesItsUnreadBlocksHit) {
    const json manifest = readJsonFile(fixtureSource("img_rescued.manifest.json"));
    const fs::path image = fixtureImage("img_rescued.img"), map = fixtureSource("img_rescued.map");
    const SourceCopy imageGuard(image), mapGuard(map);
    ScratchDir out;
    const auto ref = runVantor({"save", fixtureImage("ntfs_part.img").string(), "--out", (out.path() / "ref").string(), "--quiet"});
    ASSERT_EQ(ref.exitStatus, 0) << ref.err;
    const auto got = runVantor({"save", image.string(), "--map", map.string(), "--out", (out.path() / "got").string(), "--quiet"});

    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> want;
    for (const auto& [path, ranges] : manifest.at("damagedFiles").items())
        for (const json& r : ranges) want[path].emplace_back(r[0], r[1]);
    EXPECT_EQ(damagedRanges(got.err), want) << got.err;
    for (const std::string& rel : pathsBelow(out.path() / "ref")) {
        if (rel.back() == '/') continue;
        SCOPED_TRACE(rel);
        if (want.count("ROOT/" + rel)) continue;
        EXPECT_EQ(sha256File(out.path() / "got" / rel), sha256File(out.path() / "ref" / rel));
    }
    // Without the map the zeros ddrescue left pass for the disk's bytes.
    const auto blind = runVantor({"save", image.string(), "--out", (out.path() / "blind").string(), "--quiet"});
    EXPECT_EQ(blind.exitStatus, 0) << blind.err;
    EXPECT_TRUE(damagedRanges(blind.err).empty()) << blind.err;
    EXPECT_NE(sha256File(out.path() / "blind/split.bin"), sha256File(out.path() / "ref/split.bin"));

    // Every command that reads a source takes the map.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"partitions"}, {"ls", "-r"}, {"search", "p0"}, {"candidates"}}) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args{command[0], image.string()};
        args.insert(args.end(), command.begin() + 1, command.end());
        args.insert(args.end(), {"--map", map.string(), "--quiet"});
        EXPECT_EQ(runVantor(args).exitStatus, 0);
    }
    EXPECT_TRUE(imageGuard.unchanged());
    EXPECT_TRUE(mapGuard.unchanged());
}

TEST(ImageContainers, AMapThatDoesNotParseIsRefusedWithItsLine) {
    ScratchDir dir;
    const fs::path map = dir.path() / "bad.map";
    std::ofstream(map) << "# Mapfile\n0x00000000 + 1\n0x00000000 0x00100000 +\n0x00100000 0x100 x\n";
    const auto run = runVantor({"ls", fixtureImage("img_rescued.img").string(), "--map", map.string(), "--quiet"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("map " + map.string() + ": line 4: 'x' is not a block status"), std::string::npos) << run.err;
}

// Damage anywhere in the chunks of an E01, compressed or not, never comes
// back as other bytes: each chunk reads as the original's or as unreadable
// (nothing of it delivered). Bytes are flipped at spread places of the
// segment files; the reads go in a scattered order, so chunks are fetched
// out of sequence too.
TEST(ImageContainers, DamagedE01ChunksAreTheOriginalsOrUnreadable) {
    constexpr std::size_t kChunk = 64 * 512;
    const auto raw = readFileBytes(fixtureImage("ntfs_part.img"));
    struct Case {
        const char* what;
        std::vector<std::string> segments;  // fixture names, copied as d.E01, d.E02, ...
    };
    const Case cases[] = {
        {"deflate, one segment", {"img_ntfs_part.E01"}},
        {"uncompressed, three segments", {"img_ntfs_seg.E01", "img_ntfs_seg.E02", "img_ntfs_seg.E03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const fs::path copy = dir.path() / ("d.E0" + std::to_string(i + 1));
            copyFixture(c.segments[i], copy);
            auto bytes = readFileBytes(copy);
            // Past the headers, before the tables at the end: chunk data.
            for (const double at : {0.3, 0.45, 0.6, 0.75}) bytes[static_cast<std::size_t>(at * bytes.size())] ^= 0x5A;
            std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        const fs::path source = dir.path() / "d.E01";
        const SourceCopy guard(source);
        FileReadSeek reader;
        ASSERT_TRUE(reader.open(source.string())) << reader.openError();
        ASSERT_EQ(reader.sizeBytes(), raw.size());
        const std::size_t chunks = raw.size() / kChunk;
        std::size_t unreadable = 0;
        std::vector<std::uint8_t> piece(kChunk);
        for (std::size_t k = 0; k < chunks; ++k) {
            const std::size_t index = (k * 7919) % chunks;  // a scattered order
            const std::size_t got = reader.readAt(index * kChunk, piece);
            if (got == 0) {
                ++unreadable;
                continue;
            }
            ASSERT_EQ(got, kChunk) << "chunk " << index;
            ASSERT_TRUE(std::equal(piece.begin(), piece.end(), raw.begin() + static_cast<std::ptrdiff_t>(index * kChunk)))
                << "chunk " << index << " came back with other bytes";
        }
        EXPECT_GE(unreadable, 1u);  // the damage hit chunks
        EXPECT_LT(unreadable, chunks / 2);
        EXPECT_TRUE(guard.unchanged());
    }
}
