// The advanced mode on exFAT volumes whose boot region is lost or that were
// formatted again: the candidate searches give back the geometry mkfs.exfat
// wrote, and a scan with those picks lists the live tree as it was and
// rebuilds the old volume's folders whose entries survive, byte-exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/bytes_builder.h"
#include "support/support.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Options added to every command here: the volume starts at sector 0 of the image and is read as
// exFAT.
const std::vector<std::string> kWholeImage{"--start-sector", "0", "--fs", "exFAT"};

// Expected geometry and entries come from the JSON manifest beside the fixture's source, named
// after the fixture.
nlohmann::json manifestOf(const std::string& name) {
    return test::readJsonFile(test::fixtureSource(name + ".manifest.json"));
}

// A scratch copy of a fixture image, for the tests that damage it.
fs::path copyOf(const std::string& name, const test::ScratchDir& dir) {
    // The copy lands in a fresh scratch directory. With default options copy_file fails if the
    // target already exists, so each test needs its own directory.
    const fs::path copy = dir.path() / (name + ".img");
    fs::copy_file(test::fixtureImage(name + ".img"), copy);
    return copy;
}

// Reads n bytes at byte offset at. If the read comes up short, the tail of the buffer stays zero
// because the vector starts zeroed.
std::vector<std::uint8_t> readAt(const fs::path& image, std::uint64_t at, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    return bytes;
}

// Opening with in|out keeps the file's length and contents, so only the bytes written are replaced
// in place.
void writeAt(const fs::path& image, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The defaults, -1 for the sectors and 0 for spc, mean no candidate was offered. advancedArgs
// passes them on unchanged.
struct Picks {
    std::int64_t fat = -1, heap = -1;
    std::uint32_t spc = 0;
};

// The first FAT and heap candidates `vantor candidates` offers.
Picks firstCandidates(const fs::path& image) {
    std::vector<std::string> args{"candidates", image.string(), "--json"};
    args.insert(args.end(), kWholeImage.begin(), kWholeImage.end());
    // The candidate search must succeed. Its JSON output holds a "candidates" list of FAT sectors
    // and a "heapCandidates" list of heap sectors with their cluster sizes in sectors.
    const test::CommandResult r = test::runVantor(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json list = nlohmann::json::parse(r.out);
    Picks p;
    // Only the first entry of each list is taken. An empty list leaves that pick at its default.
    if (!list["candidates"].empty()) p.fat = list["candidates"][0]["sector"].get<std::int64_t>();
    if (!list["heapCandidates"].empty()) {
        p.heap = list["heapCandidates"][0]["sector"].get<std::int64_t>();
        p.spc = list["heapCandidates"][0]["sectorsPerCluster"].get<std::uint32_t>();
    }
    return p;
}

// The image must stay at index 1, right after the command, because listing inserts its flags at
// index 2.
std::vector<std::string> advancedArgs(const std::string& command, const fs::path& image, const Picks& p) {
    std::vector<std::string> args{command, image.string()};
    args.insert(args.end(), kWholeImage.begin(), kWholeImage.end());
    // Every advanced scan here names the FAT sector, the heap sector and the sectors per cluster
    // explicitly.
    args.insert(args.end(), {"--mode", "advanced", "--candidate", std::to_string(p.fat), "--heap",
                             std::to_string(p.heap), "--spc", std::to_string(p.spc)});
    return args;
}

// path -> entry of an `ls -r --json` listing.
std::map<std::string, nlohmann::json> listing(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    // The flags go in after the command and the image. For example {"ls", "x.img",
    // "--start-sector", ...} becomes {"ls", "x.img", "-r", "--json", "--start-sector", ...}.
    all.insert(all.begin() + 2, {"-r", "--json"});
    const test::CommandResult r = test::runVantor(all);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, nlohmann::json> entries;
    const nlohmann::json list = nlohmann::json::parse(r.out);
    // Entries are keyed by path. If two entries share a path, the later one wins.
    for (const auto& e : list["entries"]) entries[e["path"].get<std::string>()] = e;
    return entries;
}

TEST(ExfatAdvanced, CandidatesGiveTheFormattersGeometryWithOrWithoutTheBootRegion) {
    struct Case {
        const char* what;
        const char* fixture;
        std::uint64_t zeroedBytes;  // from the volume's start
    };
    const Case cases[] = {
        {"reformatted, boot region intact", "exfat_reformatted", 0},
        {"main boot region gone: the backup's geometry", "exfat_basic", 12 * 512},
        {"both boot regions gone: from the root's own entries", "exfat_basic", 24 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path image = copyOf(c.fixture, dir);
        // Zeroing 12 sectors wipes the main boot region only. Zeroing 24 sectors also wipes the
        // backup region that follows it, as the case names state.
        if (c.zeroedBytes) writeAt(image, 0, std::vector<std::uint8_t>(c.zeroedBytes, 0));
        // The guard is taken after the damage, so it checks that the candidate search itself
        // writes nothing to the image.
        const test::SourceGuard guard(image);
        const nlohmann::json volume = manifestOf(c.fixture)["volume"];
        const Picks p = firstCandidates(image);
        EXPECT_EQ(p.fat, volume["fatOffset"].get<std::int64_t>());
        EXPECT_EQ(p.heap, volume["clusterHeapOffset"].get<std::int64_t>());
        EXPECT_EQ(p.spc, volume["sectorsPerCluster"].get<std::uint32_t>());
        EXPECT_TRUE(guard.unchanged());
    }
}

TEST(ExfatAdvanced, WithoutItsBootRegionTheVolumeListsAsTheStandardScanDoes) {
    test::ScratchDir dir;
    const fs::path image = copyOf("exfat_basic", dir);
    std::vector<std::string> standard{"ls", image.string()};
    standard.insert(standard.end(), kWholeImage.begin(), kWholeImage.end());
    // The listing is taken in standard mode while the boot regions are still intact. This is the
    // reference for the advanced scan.
    const auto before = listing(standard);
    // Both boot regions are zeroed, so the advanced scan has only the picks to go on.
    writeAt(image, 0, std::vector<std::uint8_t>(24 * 512, 0));
    const auto after = listing(advancedArgs("ls", image, firstCandidates(image)));
    // The same entries, deleted ones included, with the same sizes, times
    // and ids; the orphan node besides, with nothing in it.
    auto rest = after;
    // The erase returns 1 only if the orphan node was listed. Removing it leaves exactly the
    // entries to compare.
    ASSERT_EQ(rest.erase("ROOT/ORPHAN ENTRY"), 1u);
    EXPECT_EQ(rest, before);
}

TEST(ExfatAdvanced, TheReformattedVolumesOldFoldersComeBackByteExact) {
    const fs::path image = test::fixtureImage("exfat_reformatted.img");
    const test::SourceGuard guard(image);
    const nlohmann::json manifest = manifestOf("exfat_reformatted");
    test::ScratchDir out;
    std::vector<std::string> args = advancedArgs("save", image, firstCandidates(image));
    args.insert(args.end(), {"--out", out.path().string()});
    const test::CommandResult r = test::runVantor(args);
    // The save must succeed. It writes the advanced scan's files under out, where the checks below
    // look for them.
    EXPECT_EQ(r.exitStatus, 0) << r.err;

    // The old root was written over by the format: its folders' own entries
    // are gone, so each stands in under the orphans by its first cluster.
    std::map<std::string, std::int64_t> oldFolders;
    for (const auto& e : manifest["formerEntries"]) {
        const std::string path = e["path"].get<std::string>();
        // Every path begins "ROOT/", which is five characters, so searching from index 5 finds a
        // slash only in nested paths. "ROOT/docs" gives npos and counts as a top-level folder;
        // "ROOT/docs/a.txt" gives 9.
        if (e["type"] == "folder" && path.find('/', 5) == std::string::npos)
            oldFolders[path] = e["firstCluster"].get<std::int64_t>();
    }
    std::size_t checked = 0;
    for (const auto& e : manifest["formerEntries"]) {
        const std::string path = e["path"].get<std::string>();
        const std::size_t slash = path.find('/', 5);
        // Besides folders, top-level files are skipped, because their entries lived in the
        // overwritten root.
        if (e["type"] != "file" || slash == std::string::npos) continue;  // a root file's entry is lost
        const std::string top = path.substr(0, slash);
        const fs::path saved =
            out.path() / "ORPHAN ENTRY" / ("FOLDER_" + std::to_string(oldFolders.at(top))) / path.substr(slash + 1);
        ASSERT_TRUE(fs::exists(saved)) << path;
        EXPECT_EQ(test::sha256File(saved), e["sha256"].get<std::string>()) << path;
        struct stat st {};
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        // Only whole seconds of the modification time are compared.
        EXPECT_EQ(st.st_mtim.tv_sec, e["mtime"].get<std::int64_t>()) << path;
        ++checked;
    }
    // At least nine former files must have been checked, so the loop cannot pass vacuously.
    EXPECT_GE(checked, 9u);
    // The new volume's own files stay where they are.
    for (const auto& e : manifest["entries"]) {
        if (e["type"] != "file") continue;
        // substr(5) strips "ROOT/", so a live file is saved at its path below out.
        const fs::path saved = out.path() / e["path"].get<std::string>().substr(5);
        ASSERT_TRUE(fs::exists(saved)) << saved;
        EXPECT_EQ(test::sha256File(saved), e["sha256"].get<std::string>());
    }
    EXPECT_TRUE(guard.unchanged());
}

// The old "olddir" folder's cluster and the set of its subfolder "sub".
struct OldDir {
    std::uint64_t heap = 0, clusterBytes = 0;
    std::uint32_t cluster = 0, subCluster = 0;
    // exFAT cluster numbers start at 2. With a heap at 2097152 bytes and 4096-byte clusters,
    // cluster 5 lies at 2097152 + 3 * 4096 = 2109440.
    std::uint64_t offset() const { return heap + (cluster - 2) * clusterBytes; }
};

OldDir oldDirOf(const nlohmann::json& manifest) {
    OldDir d;
    const nlohmann::json& v = manifest["formerVolume"];
    // The manifest gives the heap offset in 512-byte sectors, so it is converted to bytes here.
    // clusterSize is already in bytes.
    d.heap = v["clusterHeapOffset"].get<std::uint64_t>() * 512;
    d.clusterBytes = v["clusterSize"].get<std::uint64_t>();
    for (const auto& e : manifest["formerEntries"]) {
        if (e["path"] == "ROOT/olddir") d.cluster = e["firstCluster"].get<std::uint32_t>();
        if (e["path"] == "ROOT/olddir/sub") d.subCluster = e["firstCluster"].get<std::uint32_t>();
    }
    return d;
}

TEST(ExfatAdvanced, AFolderFoundBeforeItsParentStillLandsUnderIt) {
    test::ScratchDir dir;
    const fs::path image = copyOf("exfat_reformatted", dir);
    const OldDir old = oldDirOf(manifestOf("exfat_reformatted"));
    // The premise of the test is that olddir's cluster comes before sub's. Moving olddir to 7000
    // puts it after sub, so sub is met first.
    ASSERT_LT(old.cluster, old.subCluster);
    // Move olddir's cluster to a free one far beyond its subfolder's.
    const std::uint32_t moved = 7000;
    const auto bytes = readAt(image, old.offset(), old.clusterBytes);
    // Copy olddir's cluster to cluster 7000, then zero the original so that only the moved copy
    // names sub.
    writeAt(image, old.heap + (moved - 2) * old.clusterBytes, bytes);
    writeAt(image, old.offset(), std::vector<std::uint8_t>(bytes.size(), 0));
    const auto entries = listing(advancedArgs("ls", image, firstCandidates(image)));
    const std::string folder = "ROOT/ORPHAN ENTRY/FOLDER_" + std::to_string(moved);
    EXPECT_TRUE(entries.count(folder + "/sub/gamma.txt"));
    // sub must be placed under its moved parent and not listed as an orphan of its own.
    EXPECT_FALSE(entries.count("ROOT/ORPHAN ENTRY/FOLDER_" + std::to_string(old.subCluster)));
}

TEST(ExfatAdvanced, AFolderNamingItsOwnClusterIsWalkedOnce) {
    test::ScratchDir dir;
    const fs::path image = copyOf("exfat_reformatted", dir);
    const OldDir old = oldDirOf(manifestOf("exfat_reformatted"));
    // Point "sub"'s stream at the cluster that holds its own entry.
    auto bytes = readAt(image, old.offset(), old.clusterBytes);
    bool patched = false;
    // The scan steps through 32-byte slots. Each candidate needs 96 bytes: the file entry, the
    // stream entry and the first name entry.
    for (std::size_t at = 0; at + 96 <= bytes.size() && !patched; at += 32) {
        // The set must start with a live file entry (0x85) followed by a live stream entry (0xC0)
        // whose name length, at stream byte 3, is 3.
        if (bytes[at] != 0x85 || bytes[at + 32] != 0xC0 || bytes[at + 35] != 3) continue;
        // Name characters are UTF-16 starting at byte 2 of the name entry, which is the third
        // slot, so they sit at +66, +68 and +70.
        if (bytes[at + 66] != 's' || bytes[at + 68] != 'u' || bytes[at + 70] != 'b') continue;
        // FirstCluster is at stream byte 20. Setting it to olddir's own cluster makes sub point at
        // the directory that holds sub's entry.
        test::putLe(bytes, at + 32 + 20, old.cluster, 4);
        // The set changed, so its checksum is written again. Without this the scan would see a
        // mismatched set.
        test::sealExfatSet(std::span(bytes).subspan(at));
        patched = true;
    }
    ASSERT_TRUE(patched);
    writeAt(image, old.offset(), bytes);
    const auto entries = listing(advancedArgs("ls", image, firstCandidates(image)));
    const std::string folder = "ROOT/ORPHAN ENTRY/FOLDER_" + std::to_string(old.cluster);
    EXPECT_TRUE(entries.count(folder + "/sub"));
    EXPECT_TRUE(entries.count(folder + "/alpha.txt"));
    // Nothing is listed below sub, which shows that the loop back into olddir's cluster is not
    // followed.
    for (const auto& [path, e] : entries) EXPECT_EQ(path.find(folder + "/sub/"), std::string::npos) << path;
    // The subfolder's own cluster, no longer named, stands in for it.
    EXPECT_TRUE(entries.count("ROOT/ORPHAN ENTRY/FOLDER_" + std::to_string(old.subCluster) + "/gamma.txt"));
}

TEST(ExfatAdvanced, WithoutAHeapPickTheScanSaysWhatIsMissing) {
    const fs::path image = test::fixtureImage("exfat_reformatted.img");
    std::vector<std::string> args{"ls", image.string()};
    args.insert(args.end(), kWholeImage.begin(), kWholeImage.end());
    // Only --candidate and --spc are given, with no --heap.
    args.insert(args.end(), {"--mode", "advanced", "--candidate", "2048", "--spc", "8"});
    const test::CommandResult r = test::runVantor(args);
    EXPECT_NE(r.exitStatus, 0);
    // The missing pick must be reported as exit status 2, with a message naming the absent option.
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("needs --heap SECTOR"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantor
