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

TEST(CarveCommand, NothingToLookForIsAWrongCommandLine) {
    test::ScratchDir out;
    const test::CommandResult r = test::runVantor({"carve", test::fixtureImage("carve_mixed.img").string(), "--start-sector",
                                                   "0", "--fs", "RAW", "--out", out.path().string(), "--no-defaults"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--signatures"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantor
