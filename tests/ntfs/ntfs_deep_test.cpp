// The NTFS deep and advanced modes on volumes made by mkntfs and ntfs-3g:
// an MFT whose first records and mirror are zeroed rebuilt at its real
// paths, a disk holding a volume formatted over an older one (each found
// with its own origin and cluster size), 4096-byte records, and an NTFS
// volume made over an older FAT32 one whose FAT copy still serves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/support.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Fixture images and manifests are looked up by one base name, so each pair is addressed as
// "<name>.img" and "<name>.manifest.json".
fs::path image(const std::string& name) { return test::fixtureImage(name + ".img"); }
nlohmann::json manifest(const std::string& name) { return test::readJsonFile(test::fixtureSource(name + ".manifest.json")); }

// Every call lists recursively as JSON, with the caller's image and options appended after "ls -r
// --json".
nlohmann::json listing(const std::vector<std::string>& args) {
    std::vector<std::string> all{"ls", "-r", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    const test::CommandResult r = test::runVantor(all);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Output is parsed only on exit status 0, so a failed run yields an empty object instead of a
    // parse of error text.
    return r.exitStatus == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

// Saves everything and checks every file of `entries` that should have
// come back whole: at `prefix` + its path below ROOT, byte-exact, with its
// modification time.
std::size_t expectSavedWhole(const std::vector<std::string>& args, const nlohmann::json& entries,
                             const std::string& prefix, bool (*wanted)(const nlohmann::json&)) {
    // Each call gets its own scratch directory, so the two saves of one image in
    // AWholeDiskShowsEachVolumeItsMftsDescribe never see each other's files.
    test::ScratchDir out;
    std::vector<std::string> all{"save"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--out", out.path().string()});
    const test::CommandResult r = test::runVantor(all);
    // Only exit status 2 fails here; any other status still goes on to the file-by-file checks
    // below.
    EXPECT_NE(r.exitStatus, 2) << r.err;
    std::size_t checked = 0;
    for (const auto& e : entries) {
        if (e["type"] != "file" || !wanted(e)) continue;
        const std::string path = e["path"];
        // Manifest paths must begin with "ROOT/"; substr(5) drops those five characters. For
        // example, "ROOT/a/b.txt" with prefix "NTFS_AT_SECTOR_2048/" is looked for at
        // out/NTFS_AT_SECTOR_2048/a/b.txt.
        const fs::path saved = out.path() / (prefix + path.substr(5));
        struct stat st {};
        EXPECT_EQ(::stat(saved.c_str(), &st), 0) << path;
        // Only whole seconds are compared, since the manifest's mtime is an integer.
        EXPECT_EQ(st.st_mtim.tv_sec, e["mtime"].get<std::int64_t>()) << path;
        EXPECT_EQ(test::sha256File(saved), e["sha256"].get<std::string>()) << path;
        ++checked;
    }
    // The count lets each test demand a floor, so a run where almost nothing matched `wanted`
    // cannot pass vacuously.
    return checked;
}

TEST(NtfsDeepMode, RebuildsTheFoldersOfAnMftWhoseStartAndRootAreGone) {
    // The guard records the image before the scans, and unchanged() at the end proves that deep
    // mode never wrote to it.
    const test::SourceGuard guard(image("ntfs_nomft"));
    const std::vector<std::string> args{image("ntfs_nomft").string(), "--mode", "deep"};
    const nlohmann::json m = manifest("ntfs_nomft");
    const nlohmann::json list = listing(args);
    std::map<std::string, nlohmann::json> listed;
    // Entries are keyed by path; if a path were listed twice, only the later entry would be kept.
    for (const auto& e : list["entries"]) listed[e["path"]] = e;
    for (const auto& e : m["entries"]) {
        const auto it = listed.find(e["path"]);
        ASSERT_NE(it, listed.end()) << e["path"];
        EXPECT_EQ(it->second["deleted"].get<bool>(), e["deleted"].get<bool>()) << e["path"];
        // A rebuilt entry must keep its MFT record number as its id, not merely its path.
        EXPECT_EQ(it->second["id"].get<std::uint64_t>(), e["record"].get<std::uint64_t>()) << e["path"];
    }
    // Only what lived in the zeroed records' folders has lost its place:
    // $Extend's files.
    for (const auto& [path, e] : listed) {
        // The orphan folder itself is allowed. Any other orphan must sit under
        // "ROOT/ORPHAN_ENTRY/$", so "ROOT/ORPHAN_ENTRY/$Quota" passes and "ROOT/ORPHAN_ENTRY/docs"
        // fails.
        if (e["orphan"].get<bool>() && path != "ROOT/ORPHAN_ENTRY") {
            EXPECT_EQ(path.rfind("ROOT/ORPHAN_ENTRY/$", 0), 0u) << path;
        }
    }
    const std::size_t saved = expectSavedWhole(args, m["entries"], "", [](const nlohmann::json& e) {
        return !e["deleted"].get<bool>();
    });
    // The floor of 50 shows that files beyond $Extend came back from the rebuilt folders.
    EXPECT_GE(saved, 50u);
    EXPECT_TRUE(guard.unchanged());
}

TEST(NtfsDeepMode, RecordsOfFourKilobytesAreReadAtTheirOwnSize) {
    const nlohmann::json m = manifest("ntfs_4krecords");
    // Both modes run on the same image and must both read the 4096-byte records.
    for (const char* mode : {"standard", "deep"}) {
        SCOPED_TRACE(mode);
        const std::size_t saved = expectSavedWhole({image("ntfs_4krecords").string(), "--mode", mode}, m["entries"], "",
                                                   [](const nlohmann::json& e) { return !e["deleted"].get<bool>(); });
        EXPECT_GE(saved, 25u);
    }
}

// A former file counts only if it was live on the older volume and the manifest says none of it
// was overwritten.
bool intactFormerFile(const nlohmann::json& e) { return !e["deleted"].get<bool>() && e["overwritten"] == "none"; }

TEST(NtfsDeepMode, AWholeDiskShowsEachVolumeItsMftsDescribe) {
    const nlohmann::json m = manifest("ntfs_reformatted");
    const std::vector<std::string> args{image("ntfs_reformatted").string(), "--start-sector", "0", "--fs", "NTFS",
                                        "--mode", "deep"};
    // Scanning the whole disk from sector 0 saves each volume under a folder named after its
    // origin sector. 2048 is the older volume and 6144 the newer one, matching the candidates
    // expected below.
    std::size_t saved = expectSavedWhole(args, m["formerEntries"], "NTFS_AT_SECTOR_2048/", intactFormerFile);
    EXPECT_GE(saved, 10u);
    saved = expectSavedWhole(args, m["entries"], "NTFS_AT_SECTOR_6144/",
                             [](const nlohmann::json& e) { return !e["deleted"].get<bool>(); });
    EXPECT_GE(saved, 4u);
}

TEST(NtfsCandidates, EveryOlderVolumeIsListedWithItsOriginAndClusterSize) {
    const test::CommandResult r = test::runVantor({"candidates", image("ntfs_reformatted").string(), "--start-sector", "0",
                                                   "--fs", "NTFS", "--max", "5", "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out);
    // A set ignores the order of candidates, and a candidate reported twice collapses into one
    // tuple.
    std::set<std::tuple<std::int64_t, std::uint64_t, std::string>> found;
    for (const auto& c : out["candidates"])
        found.insert({c["originSector"].get<std::int64_t>(), c["clusterBytes"].get<std::uint64_t>(), c["volumeLabel"]});
    const std::set<std::tuple<std::int64_t, std::uint64_t, std::string>> expected{{2048, 4096, "OLDVOL"},
                                                                                  {6144, 8192, "NEWVOL"}};
    EXPECT_EQ(found, expected);

    // A pick is scanned from its own origin: the older volume's files come back.
    std::int64_t olderMft = -1;
    for (const auto& c : out["candidates"])
        if (c["originSector"] == 2048) olderMft = c["sector"];
    const nlohmann::json m = manifest("ntfs_reformatted");
    // With one picked candidate, files land directly under the output directory, hence the empty
    // prefix.
    const std::size_t saved =
        expectSavedWhole({image("ntfs_reformatted").string(), "--start-sector", "0", "--fs", "NTFS", "--mode", "advanced",
                          "--candidate", std::to_string(olderMft)},
                         m["formerEntries"], "", intactFormerFile);
    EXPECT_GE(saved, 10u);
}

TEST(NtfsCandidates, TheMirrorsCopyIsNoCandidate) {
    // 8 KiB clusters: $MFTMirr holds eight records, $Boot's copy among them.
    for (const char* name : {"ntfs_basic", "ntfs_8k", "ntfs_4krecords"}) {
        SCOPED_TRACE(name);
        // No start sector or file system is given here, so detection runs on its own.
        const test::CommandResult r = test::runVantor({"candidates", image(name).string(), "--max", "5", "--json"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const nlohmann::json out = nlohmann::json::parse(r.out);
        ASSERT_EQ(out["candidates"].size(), 1u) << r.out;
        EXPECT_EQ(out["candidates"][0]["originSector"], 0);
        EXPECT_EQ(out["candidates"][0]["foundBy"], "boot sector");
    }
}

TEST(FatCandidates, AnOlderFat32UnderNtfsComesBackFromItsSecondFat) {
    const nlohmann::json m = manifest("ntfs_over_fat32");
    const std::vector<std::string> volume{"--start-sector", "2048", "--fs", "FAT32"};
    std::vector<std::string> args{"candidates", image("ntfs_over_fat32").string(), "--json"};
    args.insert(args.end(), volume.begin(), volume.end());
    const test::CommandResult r = test::runVantor(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out);
    // The second FAT begins right after the first. For example, a start of 32 with 1000 FAT
    // sectors puts it at 1032.
    const std::int64_t secondFat = m["formerVolume"]["fatStartSector"].get<std::int64_t>() +
                                   m["formerVolume"]["fatSectors"].get<std::int64_t>();
    ASSERT_FALSE(out["candidates"].empty());
    // The second FAT must be ranked first among the candidates, since the NTFS format may have
    // overwritten the first.
    EXPECT_EQ(out["candidates"][0]["sector"], secondFat);
    // Every legal cluster size is offered.
    std::set<std::uint32_t> sizes(out["sectorsPerCluster"].begin(), out["sectorsPerCluster"].end());
    // These are the powers of two from 1 to 128 sectors per cluster.
    EXPECT_EQ(sizes, (std::set<std::uint32_t>{1, 2, 4, 8, 16, 32, 64, 128}));

    // The scan starts from the second FAT with 8 sectors per cluster picked.
    std::vector<std::string> scan{image("ntfs_over_fat32").string(), "--mode", "advanced", "--candidate",
                                  std::to_string(secondFat), "--spc", "8"};
    scan.insert(scan.end(), volume.begin(), volume.end());
    const std::size_t saved = expectSavedWhole(scan, m["formerEntries"], "", [](const nlohmann::json& e) {
        // A missing "deleted" counts as live. The defaults 0 and -1 differ, so an entry lacking
        // either cluster count is never checked; only files whose clusters are all intact are.
        return !e.value("deleted", false) && e.value("clustersIntact", 0) == e.value("clusters", -1);
    });
    EXPECT_GE(saved, 20u);
}

}  // namespace
}  // namespace vantor
