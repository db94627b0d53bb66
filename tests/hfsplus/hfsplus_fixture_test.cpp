// HFS+ volumes made by xorriso and the Linux hfsplus driver: every live
// file saved byte-exact with its times at its path (names as stored, in
// their decomposed form), the live tree as The Sleuth Kit has it, deleted
// files from the catalog's free space, a volume on a GPT disk, and the deep
// mode's rebuild of a volume whose two headers are gone.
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

struct Fixture {
    const char* name;
    std::vector<std::string> volume;  // how the command line picks the HFS+ volume
    std::vector<std::string> mode;
};
const Fixture kBasic{"hfsplus_basic", {}, {}};
const Fixture kDeep{"hfsplus_deep", {}, {}};
const Fixture kGpt{"hfsplus_gpt", {"--gpt", "--volume", "1"}, {}};
const Fixture kNoHeader{"hfsplus_noheader", {"--start-sector", "0", "--size-mb", "32", "--fs", "HFS+"}, {"--mode", "deep"}};

fs::path imageOf(const Fixture& f) { return test::fixtureImage(std::string(f.name) + ".img"); }
nlohmann::json manifestOf(const Fixture& f) {
    return test::readJsonFile(test::fixtureSource(std::string(f.name) + ".manifest.json"));
}

// The path an entry has in the listing: each part as the catalog stores it
// (decomposed, with the ':' the catalog keeps as '/').
std::map<std::string, std::string> storedPaths(const nlohmann::json& manifest) {
    std::map<std::string, std::string> storedName;
    for (const auto& e : manifest["entries"])
        if (e.contains("storedName")) storedName[e["path"]] = e["storedName"];
    std::map<std::string, std::string> paths;
    for (const auto& e : manifest["entries"]) {
        const std::string path = e["path"];
        std::string stored = "ROOT";
        for (std::size_t at = path.find('/'); at != std::string::npos;) {
            const std::size_t next = path.find('/', at + 1);
            const std::string prefix = path.substr(0, next);
            std::string part = storedName.count(prefix) ? storedName[prefix] : prefix.substr(at + 1);
            for (char& c : part)
                if (c == '/') c = ':';
            stored += "/" + part;
            at = next;
        }
        paths[path] = stored;
    }
    return paths;
}

// `command IMAGE options... volume... mode...`
std::vector<std::string> args(const std::string& command, const Fixture& f, std::vector<std::string> options = {}) {
    std::vector<std::string> a{command, imageOf(f).string()};
    a.insert(a.end(), options.begin(), options.end());
    a.insert(a.end(), f.volume.begin(), f.volume.end());
    a.insert(a.end(), f.mode.begin(), f.mode.end());
    return a;
}

// Where the save put each entry path it reports renamed ("renamed: PATH:
// saved as NAME"): a name the output folder's file system cannot hold.
std::map<std::string, std::string> renames(const std::string& err) {
    std::map<std::string, std::string> renamed;
    const std::string tag = "renamed: ", as = ": saved as ";
    for (std::size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1)) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at + tag.size(), end - at - tag.size());
        const std::size_t split = line.rfind(as);
        if (split != std::string::npos) renamed[line.substr(0, split)] = line.substr(split + as.size());
    }
    return renamed;
}

// The file a stored entry path was saved as below the output folder.
fs::path savedAs(const fs::path& out, const std::string& storedPath, const std::map<std::string, std::string>& renamed) {
    fs::path saved = out;
    for (std::size_t at = storedPath.find('/'); at != std::string::npos;) {
        const std::size_t next = storedPath.find('/', at + 1);
        const std::string prefix = storedPath.substr(0, next);
        const auto it = renamed.find(prefix);
        saved /= it != renamed.end() ? it->second : prefix.substr(at + 1);
        at = next;
    }
    return saved;
}

// The Sleuth Kit shows control characters (the private folder's NULs) as '^'.
std::string asFlsShows(std::string path) {
    for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x20) c = '^';
    return path;
}

nlohmann::json listing(const Fixture& f) {
    const test::CommandResult r = test::runVantor(args("ls", f, {"-r", "--json"}));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.exitStatus == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

TEST(HfsPlusFixtures, EveryLiveFileIsSavedByteExactWithItsTimesAtItsPath) {
    for (const Fixture& f : {kBasic, kDeep, kGpt, kNoHeader}) {
        SCOPED_TRACE(f.name);
        const test::SourceGuard guard(imageOf(f));
        test::ScratchDir out;
        const test::CommandResult r = test::runVantor(args("save", f, {"--out", out.path().string()}));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const nlohmann::json manifest = manifestOf(f);
        const auto paths = storedPaths(manifest);
        const auto renamed = renames(r.err);
        std::size_t checked = 0;
        for (const auto& e : manifest["entries"]) {
            if (e["type"] != "file" || e.value("deleted", false)) continue;
            const std::string path = e["path"];
            const fs::path saved = savedAs(out.path(), paths.at(path), renamed);
            // The times first: reading the file moves its access time.
            struct stat st {};
            ASSERT_EQ(::stat(saved.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mtim.tv_sec, e["mtime"].get<std::int64_t>()) << path;
            EXPECT_EQ(st.st_atim.tv_sec, e["atime"].get<std::int64_t>()) << path;
            EXPECT_EQ(test::sha256File(saved), e["sha256"].get<std::string>()) << path;
            ++checked;
        }
        EXPECT_GT(checked, 5u);
        EXPECT_TRUE(guard.unchanged());
    }
}

TEST(HfsPlusFixtures, LiveTreeIsTheManifestsAndHoldsAllTheSleuthKitLists) {
    const bool fls = test::onPath("fls");
    for (const Fixture& f : {kBasic, kDeep, kGpt}) {
        SCOPED_TRACE(f.name);
        const nlohmann::json manifest = manifestOf(f);
        const auto paths = storedPaths(manifest);
        std::set<std::string> expected;
        for (const auto& e : manifest["entries"])
            if (!e.value("deleted", false)) expected.insert((e["type"] == "folder" ? "d " : "r ") + paths.at(e["path"]));
        const nlohmann::json list = listing(f);
        std::set<std::string> ours;
        for (const auto& e : list["entries"]) {
            if (e["deleted"].get<bool>()) continue;
            const std::string path = e["path"];
            // The private folder of hard links' files is shown, with its name as stored.
            if (path.find("HFS+ Private Data") != std::string::npos) continue;
            ours.insert((e["folder"].get<bool>() ? "d " : "r ") + path);
        }
        EXPECT_EQ(ours, expected);
        if (!fls) continue;
        // fls passes over some folders and every hard link: what it lists, we list.
        std::set<std::string> shown;
        for (const auto& e : list["entries"])
            if (!e["deleted"].get<bool>()) shown.insert((e["folder"].get<bool>() ? "d " : "r ") + asFlsShows(e["path"]));
        const std::int64_t start = f.volume.empty() ? 0 : manifest["volume"].value("startSector", 0);
        for (const std::string& p : test::flsLiveTree(imageOf(f), start)) {
            if (p.rfind("r ROOT/$", 0) == 0) continue;  // the volume's own files, as fls names them
            EXPECT_TRUE(shown.count(p)) << "fls lists " << p;
        }
    }
}

TEST(HfsPlusFixtures, DeletedFilesComeBackFromTheCatalogsFreeSpace) {
    const nlohmann::json manifest = manifestOf(kBasic);
    const auto paths = storedPaths(manifest);
    const nlohmann::json list = listing(kBasic);
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : list["entries"]) listed[e["path"]] = e;
    std::size_t found = 0, whole = 0;
    test::ScratchDir out;
    for (const auto& e : manifest["entries"]) {
        if (!e.value("deleted", false)) continue;
        const auto it = listed.find(paths.at(e["path"]));
        if (it == listed.end()) continue;
        ++found;
        EXPECT_TRUE(it->second["deleted"].get<bool>()) << e["path"];
        if (e["type"] != "file" || it->second["size"] != e["size"] || e.value("blocksReused", true)) continue;
        // A copy of its record from after its data was written: the content comes back.
        const test::CommandResult r = test::runVantor(
            {"save", imageOf(kBasic).string(), "--path", it->first, "--out", out.path().string()});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const fs::path saved = out.path() / fs::path(it->first).filename();
        EXPECT_EQ(test::sha256File(saved), e["sha256"].get<std::string>()) << e["path"];
        ++whole;
    }
    // Eight deleted files and three folders: the records of all but two
    // files survive; only one from after its data was written.
    EXPECT_GE(found, 9u);
    EXPECT_GE(whole, 1u);
}

TEST(HfsPlusFixtures, TheDeepModeListsTheLiveTreeOfAnIntactVolume) {
    const auto tree = [](const nlohmann::json& list) {
        std::set<std::string> live;
        for (const auto& e : list["entries"])
            if (!e["deleted"].get<bool>()) live.insert(e["path"].get<std::string>());
        return live;
    };
    Fixture deep = kBasic;
    deep.mode = {"--mode", "deep"};
    EXPECT_EQ(tree(listing(deep)), tree(listing(kBasic)));
}

TEST(HfsPlusFixtures, AVolumeWithoutHeadersIsNotReadByTheStandardMode) {
    Fixture standard = kNoHeader;
    standard.mode.clear();
    const test::CommandResult r = test::runVantor(args("ls", standard));
    EXPECT_EQ(r.exitStatus, 1) << r.out;
}

TEST(HfsPlusFixtures, TheGptDiskListsItsHfsPlusPartition) {
    const test::CommandResult r = test::runVantor({"partitions", imageOf(kGpt).string(), "--gpt", "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["fileSystem"], "HFS+");
    EXPECT_EQ(rows[1]["startSector"], 10240);
}

}  // namespace
}  // namespace vantor
