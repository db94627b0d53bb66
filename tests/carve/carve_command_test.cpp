// vantor carve on raw bytes with no file system (the carve_mixed fixture:
// real files made by their own tools in seeded noise): every complete file
// comes back byte-exact under its category, named by its start sector; a
// file whose tail was overwritten is saved as far as it holds and flagged;
// a photo split in two with another file between comes back whole; decoy
// headers give nothing; the report beside the files says the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/mounts.h"
#include "support/support.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

TEST(CarveCommand, CompleteFilesByteExactTruncatedFlaggedDecoysNothing) {
    const fs::path image = test::fixtureImage("carve_mixed.img");
    const test::SourceGuard guard(image);
    const nlohmann::json manifest = test::readJsonFile(test::fixtureSource("carve_mixed.manifest.json"));
    test::ScratchDir out;
    const test::CommandResult r = test::runVantor(
        {"carve", image.string(), "--start-sector", "0", "--fs", "RAW", "--out", out.path().string(), "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::uint8_t> imageBytes = test::readFileBytes(image);
    std::map<std::uint64_t, nlohmann::json> byPosition;
    const nlohmann::json printed = nlohmann::json::parse(r.out);
    for (const auto& f : printed["files"]) byPosition[f["position"].get<std::uint64_t>()] = f;

    for (const auto& o : manifest["objects"]) {
        const std::string name = o["name"].get<std::string>();
        SCOPED_TRACE(name);
        const auto at = o["offset"].get<std::uint64_t>();
        const auto found = byPosition.find(at);
        if (o["expect"] == "decoy") {
            EXPECT_EQ(found, byPosition.end());
            continue;
        }
        if (o["expect"] == "fragmented") {
            // Put back together from its two pieces, whatever lies between.
            ASSERT_NE(found, byPosition.end());
            EXPECT_EQ(found->second["pieces"], o["pieces"]);
            EXPECT_EQ(test::sha256File(found->second["savedAs"].get<std::string>()), o["sha256"].get<std::string>());
        } else if (o["expect"] == "complete") {
            ASSERT_NE(found, byPosition.end());
            const fs::path saved = found->second["savedAs"].get<std::string>();
            EXPECT_EQ(saved.filename().string(), "f" + std::to_string(at / 512) + "." + o["type"].get<std::string>());
            ASSERT_TRUE(fs::exists(saved)) << saved;
            EXPECT_EQ(test::sha256File(saved), o["sha256"].get<std::string>());
            EXPECT_EQ(found->second["structure"], "complete");
        } else if (o["expect"] == "truncated") {
            ASSERT_NE(found, byPosition.end());
            EXPECT_EQ(found->second["structure"], "truncated");
            const fs::path saved = found->second["savedAs"].get<std::string>();
            const std::vector<std::uint8_t> kept = test::readFileBytes(saved);
            // The file as far as its structure held: the image's bytes from its
            // start, less than its whole size, its intact part first.
            EXPECT_LT(kept.size(), o["size"].get<std::size_t>());
            EXPECT_GE(kept.size(), o["intactBytes"].get<std::size_t>() / 2);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), imageBytes.begin() + static_cast<std::ptrdiff_t>(at)));
        }
    }
    // The report beside the files lists what --json printed.
    const nlohmann::json report = test::readJsonFile(out.path() / "report.json");
    EXPECT_EQ(report["files"], printed["files"]);
    EXPECT_TRUE(guard.unchanged());
}

// The bytes `--unallocated` says it carves.
std::uint64_t freeBytesCarved(const test::CommandResult& r) {
    const std::string said = "carving the volume's free space: ";
    const std::size_t at = r.err.find(said);
    return at == std::string::npos ? 0 : std::stoull(r.err.substr(at + said.size()));
}

TEST(CarveCommand, TheFreeSpaceAloneLeavesLiveFilesUncarved) {
    const fs::path disk = test::fixtureImage("sample-disk.img");
    const test::SourceGuard guard(disk);
    for (const char* volume : {"0", "1"}) {
        SCOPED_TRACE(volume);
        test::ScratchDir whole, free;
        const auto all = test::runVantor({"carve", disk.string(), "--volume", volume, "--out", whole.path().string(), "--json"});
        ASSERT_EQ(all.exitStatus, 0) << all.err;
        EXPECT_FALSE(nlohmann::json::parse(all.out)["files"].empty());  // its live photo at least
        const auto unallocated = test::runVantor(
            {"carve", disk.string(), "--volume", volume, "--out", free.path().string(), "--json", "--unallocated"});
        ASSERT_EQ(unallocated.exitStatus, 0) << unallocated.err;
        EXPECT_TRUE(nlohmann::json::parse(unallocated.out)["files"].empty()) << unallocated.out;
        EXPECT_GT(freeBytesCarved(unallocated), 0u);
    }
    // A range of no known file system has no known free space.
    test::ScratchDir out;
    const auto raw = test::runVantor({"carve", disk.string(), "--start-sector", "0", "--fs", "RAW", "--out",
                                      out.path().string(), "--unallocated"});
    EXPECT_EQ(raw.exitStatus, 1);
    EXPECT_NE(raw.err.find("free space"), std::string::npos) << raw.err;
    EXPECT_TRUE(guard.unchanged());
}

TEST(CarveCommand, FreeSpaceIsWhatTheFileSystemCountsFree) {
    test::ScratchDir out;
    // exFAT: the free clusters dump.exfat counted when the fixture was made.
    const nlohmann::json exfat = test::readJsonFile(test::fixtureSource("exfat_basic.manifest.json"))["volume"];
    const auto e = test::runVantor({"carve", test::fixtureImage("exfat_basic.img").string(), "--start-sector", "0",
                                    "--fs", "exFAT", "--out", (out.path() / "exfat").string(), "--unallocated"});
    EXPECT_EQ(freeBytesCarved(e), exfat["freeClusters"].get<std::uint64_t>() * exfat["clusterSize"].get<std::uint64_t>())
        << e.err;
    // NTFS: the clear bits of $Bitmap, as The Sleuth Kit reads it (icat of
    // record 6), over the clusters fsstat counts.
    if (test::onPath("icat") && test::onPath("fsstat")) {
        const fs::path ntfs = test::fixtureImage("ntfs_basic.img");
        const test::ToolOutput stat = test::runTool({"fsstat", ntfs.string()});
        const auto number = [&](const std::string& after) {
            const std::size_t at = stat.text.find(after);
            return at == std::string::npos ? 0 : std::stoull(stat.text.substr(at + after.size()));
        };
        const std::uint64_t clusterSize = number("Cluster Size: ");
        const std::uint64_t clusters = number("Total Cluster Range: 0 - ") + 1;
        const std::string bitmap = test::runTool({"icat", ntfs.string(), "6"}).text;
        std::uint64_t clear = 0;
        for (std::uint64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
            clear += ((static_cast<unsigned char>(bitmap[c / 8]) >> (c % 8)) & 1) == 0;
        const auto n = test::runVantor({"carve", ntfs.string(), "--start-sector", "0", "--fs", "NTFS", "--out",
                                        (out.path() / "ntfs").string(), "--unallocated"});
        EXPECT_GT(clear, 0u);
        EXPECT_EQ(freeBytesCarved(n), clear * clusterSize) << n.err;
    }
    // ext: the free blocks of the superblock, as dumpe2fs reads them.
    if (!test::onPath("dumpe2fs")) GTEST_SKIP() << "dumpe2fs (e2fsprogs) is not installed";
    const fs::path ext = test::fixtureImage("ext4_default.img");
    const test::ToolOutput dump = test::runTool({"dumpe2fs", "-h", ext.string()});
    const auto field = [&](const std::string& name) {
        const std::size_t at = dump.text.find("\n" + name + ":");
        return at == std::string::npos ? 0 : std::stoull(dump.text.substr(at + name.size() + 2));
    };
    const auto x = test::runVantor({"carve", ext.string(), "--start-sector", "0", "--fs", "extX", "--out",
                                    (out.path() / "ext").string(), "--unallocated"});
    EXPECT_EQ(freeBytesCarved(x), field("Free blocks") * field("Block size")) << x.err;
}

TEST(CarveCommand, NothingToLookForIsAWrongCommandLine) {
    test::ScratchDir out;
    const test::CommandResult r = test::runVantor({"carve", test::fixtureImage("carve_mixed.img").string(), "--start-sector",
                                                   "0", "--fs", "RAW", "--out", out.path().string(), "--no-defaults"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--signatures"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantor
